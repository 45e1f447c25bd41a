#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The one table of the command line's commands and options: the parser, --help, the
// manual page and the shell completions are all made from it.

// The commands an option applies to, as bits.
enum CommandSet {
    for_plan = 1,
    for_split = 2,
    for_detect = 4,
    for_verify = 8,
    for_all = for_plan | for_split | for_detect | for_verify,
};

struct CliCommand {
    QString name;     // "split"
    CommandSet bit;
    QString operands; // what follows the options, in the usage line
    QString summary;  // one line
};

// What a value is, for completion.
enum class ValueKind { none, number, list, choice, file, folder };

struct CliOption {
    QStringList names;   // short name first where there is one: {"o", "output"}
    QString value_name;  // empty for a switch
    ValueKind kind = ValueKind::none;
    QStringList choices; // the values a choice takes
    bool mode = false;   // one of the ways to cut
    int commands = for_all;
    QString summary;     // what it does, one line
    QString limits;      // what it accepts, or empty; "\n" between lines
};

struct CliExitStatus {
    int status;
    QString meaning;
};

const QList<CliCommand> &cli_commands();
const QList<CliOption> &cli_options();
const QList<CliExitStatus> &cli_exit_statuses();

// The command named `name`, or null.
const CliCommand *find_command(const QString &name);

// "--every" or "-o, --output".
QString option_names_text(const CliOption &option);

// "--every" (the long name of an option, with its dashes).
QString long_name(const CliOption &option);
