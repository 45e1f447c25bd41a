/*
 * Lays out the help of the whole program and of single commands from the command, option and exit
 * status tables. usage_text and command_help both build on option_section, which picks options by
 * command bits and by whether they are ways to cut, and option_lines, which sets one option in
 * columns. option_synopsis and commands_text also supply wording for other generated text, so a
 * change to them reaches beyond the help.
 */
#include "cli_help.h"

namespace {

constexpr int summary_column = 26;

const QString program = QStringLiteral("xiujian-cli");

// An option in two columns, its limits (and, in the whole help, its commands) below.
QStringList option_lines(const CliOption &option, bool with_commands)
{
    QString first = QStringLiteral("  ") + option_synopsis(option);
    // At least two spaces must part the columns. A synopsis of up to 24 characters, indent
    // included, is padded to 26; at 25 the summary moves to the next line, indented to the same
    // column.
    first = first.size() + 2 > summary_column ? first + QLatin1Char('\n') + QString(summary_column, QLatin1Char(' '))
                                              : first.leftJustified(summary_column);
    QStringList lines = {first + option.summary};
    const QString indent(summary_column, QLatin1Char(' '));
    if (!option.limits.isEmpty()) {
        for (const QString &line : option.limits.split(QLatin1Char('\n')))
            lines << indent + line;
    }
    if (with_commands && option.commands != for_all)
        lines << indent + QStringLiteral("用于 ") + commands_text(option.commands);
    return lines;
}

QStringList option_section(int commands, bool modes, bool with_commands)
{
    QStringList lines;
    for (const CliOption &option : cli_options()) {
        // The option's commands need to share just one bit with the mask, so for_all selects
        // options whatever command they belong to.
        if (option.mode == modes && (option.commands & commands))
            lines << option_lines(option, with_commands);
    }
    return lines;
}

QStringList exit_lines()
{
    QStringList lines = {QStringLiteral("退出状态：")};
    // The padding to seven covers the two leading spaces as well, so the meanings line up for
    // statuses of up to five characters.
    for (const CliExitStatus &exit : cli_exit_statuses())
        lines << QStringLiteral("  %1").arg(exit.status).leftJustified(7) + exit.meaning;
    return lines;
}

} // namespace

QString commands_text(int commands)
{
    QStringList names;
    for (const CliCommand &command : cli_commands()) {
        if (commands & command.bit)
            names << command.name;
    }
    return names.join(QStringLiteral("、"));
}

QString option_synopsis(const CliOption &option)
{
    QString text = option_names_text(option);
    if (option.value_name.isEmpty())
        return text;
    // "--scenes" alone means its middle sensitivity.
    const bool optional = option.names.constLast() == QLatin1String("scenes");
    // The manual and the completions test for the closing "]" to learn that the value is optional;
    // changing the brackets would change their output too.
    return text + (optional ? QStringLiteral(" [%1]") : QStringLiteral(" %1")).arg(option.value_name);
}

QString usage_text()
{
    QStringList lines = {QStringLiteral("用法：%1 <命令> [选项] FILE|FOLDER...").arg(program),
                         QString(),
                         QStringLiteral("岫剪命令行：把本地的视频、音频切成小段，全部在本机完成。"),
                         QString(),
                         QStringLiteral("命令：")};
    for (const CliCommand &command : cli_commands())
        lines << QStringLiteral("  ") + command.name.leftJustified(8) + command.summary;
    lines << QString() << QStringLiteral("分法（plan、split 选一种；detect 只用 --scenes）：")
          << option_section(for_all, true, false);
    // Options that not each command takes are marked with their commands here, as this list mixes
    // them; command_help leaves the mark out, having filtered by command already.
    lines << QString() << QStringLiteral("选项：") << option_section(for_all, false, true);
    lines << QString() << exit_lines() << QString()
          << QStringLiteral("运行 %1 <命令> --help（或 %1 help <命令>）只看这个命令的选项。").arg(program);
    return lines.join(QLatin1Char('\n'));
}

QString command_help(const CliCommand &command)
{
    QStringList lines = {QStringLiteral("用法：%1 %2 [选项] %3").arg(program, command.name, command.operands), QString(),
                         command.summary + QStringLiteral("。")};
    const QStringList modes = option_section(command.bit, true, false);
    // Without this test a command that takes no way to cut would show an empty heading.
    if (!modes.isEmpty())
        lines << QString() << (command.bit == for_detect ? QStringLiteral("分法：") : QStringLiteral("分法（选一种）："))
              << modes;
    lines << QString() << QStringLiteral("选项：") << option_section(command.bit, false, false);
    lines << QString() << exit_lines();
    return lines.join(QLatin1Char('\n'));
}

QString usage_hint(const QString &command)
{
    if (command.isEmpty())
        return QStringLiteral("运行 %1 --help 查看用法").arg(program);
    return QStringLiteral("运行 %1 %2 --help 查看用法").arg(program, command);
}
