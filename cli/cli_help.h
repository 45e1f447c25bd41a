#pragma once

#include "cli_option_table.h"

#include <QString>

// The help of the whole program: commands, every option, exit statuses.
QString usage_text();

// The help of one command: its usage line and only the options it takes.
QString command_help(const CliCommand &command);

// The line after a usage error: "运行 xiujian-cli split --help 查看用法" (without a
// command, the program's own --help).
QString usage_hint(const QString &command);

// "--every SECONDS", "--scenes [SENSITIVITY]" or "-o, --output DIR".
QString option_synopsis(const CliOption &option);

// "plan、split": the commands of an option.
QString commands_text(int commands);
