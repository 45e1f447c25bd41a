/*
 * Parses the command line into a text to print, a usage error or a request, and turns the outcome
 * into the exit code. A request goes to the handler of its command, along with a stop flag that an
 * interrupt raises.
 */
#include "cli_commands.h"
#include "cli_help.h"
#include "cli_options.h"
#include "cli_output.h"
#include "platform/platform.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    platform::use_utf8_console();
    const ParsedCommandLine parsed = parse_cli(QCoreApplication::arguments());
    if (const auto *info = std::get_if<CliInfo>(&parsed)) {
        print_out(info->text);
        return exit_ok;
    }
    if (const auto *error = std::get_if<UsageError>(&parsed)) {
        print_err(QStringLiteral("xiujian-cli: ") + error->message);
        print_err(usage_hint(error->command));
        return exit_usage;
    }
    const CliRequest &request = std::get<CliRequest>(parsed);
    static StopRequest stop;
    platform::raise_on_interrupt(stop.flag());
    if (request.command == QLatin1String("plan"))
        return run_plan(request, stop);
    if (request.command == QLatin1String("split"))
        return run_split(request, stop);
    if (request.command == QLatin1String("detect"))
        return run_detect(request, stop);
    // Whatever is not named above ends up here, so a further command needs its own branch first.
    return run_verify(request, stop);
}
