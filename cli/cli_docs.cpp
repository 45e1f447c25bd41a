/*
 * Writes a troff manual page, a bash completion and a zsh completion as text, from the same
 * command and option tables that the help uses. Each of the three public functions collects lines
 * in a QStringList and joins them with a closing newline. Helpers turn one option into the form
 * its target needs: roff and roff_synopsis for the manual, zsh_spec for zsh. Whether an option's
 * value may be left out is read from the closing bracket of option_synopsis, so that text and
 * these outputs depend on each other.
 */
#include "cli_docs.h"

#include "cli_help.h"
#include "cli_option_table.h"

#include <QStringList>

namespace {

// troff takes "\" as its escape and "-" as a hyphen; a line starting with "." or "'" is a request.
QString roff(const QString &text)
{
    QString escaped = text;
    // Backslashes go first: done second, the ones added for "-" would be escaped again. "a-b"
    // becomes "a\-b".
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\e")).replace(QLatin1Char('-'), QStringLiteral("\\-"));
    // "\&" prints nothing but keeps the dot or quote from being first on the line. It is added
    // after the escaping, which would otherwise turn its backslash into "\e".
    if (escaped.startsWith(QLatin1Char('.')) || escaped.startsWith(QLatin1Char('\'')))
        escaped.prepend(QStringLiteral("\\&"));
    // troff breaks lines only at spaces, which Chinese has none of: "\:" allows a break
    // after each wide character.
    QString broken;
    // From 0x2e80 on lie the CJK blocks and other wide characters. "切成-x", by now "切成\-x", becomes
    // "切\:成\:\-x"; narrower characters pass unchanged.
    for (const QChar c : std::as_const(escaped))
        broken += c.unicode() >= 0x2e80 ? QString(c) + QStringLiteral("\\:") : QString(c);
    return broken;
}

QString roff_synopsis(const CliOption &option)
{
    QStringList names;
    // The font codes stay outside roff, which would print them as text; the name alone goes
    // through it. For -o and --output the result is "\fB\-o\fR, \fB\-\-output\fR".
    for (const QString &name : option.names)
        names << QStringLiteral("\\fB%1\\fR").arg(roff((name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name));
    QString text = names.join(QStringLiteral(", "));
    if (!option.value_name.isEmpty()) {
        const bool optional = option_synopsis(option).endsWith(QLatin1Char(']'));
        text += (optional ? QStringLiteral(" [\\fI%1\\fR]") : QStringLiteral(" \\fI%1\\fR")).arg(option.value_name);
    }
    return text;
}

// Lists either the ways to cut (modes true) or the remaining options. In troff, .TP makes the next
// line the tag and the text after it the indented body, so the synopsis must directly follow it.
QStringList roff_options(bool modes)
{
    QStringList lines;
    for (const CliOption &option : cli_options()) {
        if (option.mode != modes)
            continue;
        lines << QStringLiteral(".TP") << roff_synopsis(option) << roff(option.summary + QStringLiteral("。"));
        // Splitting an empty string gives one empty part; skipping it keeps an option without
        // limits from getting a line that holds just "。".
        for (const QString &line : option.limits.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            lines << QStringLiteral(".br") << roff(line + QStringLiteral("。"));
        if (option.commands != for_all)
            lines << QStringLiteral(".br") << roff(QStringLiteral("用于 ") + commands_text(option.commands) + QStringLiteral("。"));
    }
    return lines;
}

// The long names (and short ones) of the options a command takes, for completion.
QStringList option_words(int commands)
{
    QStringList words;
    for (const CliOption &option : cli_options()) {
        // A shared bit is enough, so a mask of several commands gives the options that at least
        // one of them takes.
        if (option.commands & commands) {
            for (const QString &name : option.names)
                words << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
        }
    }
    return words;
}

QStringList command_names()
{
    QStringList names;
    for (const CliCommand &command : cli_commands())
        names << command.name;
    return names;
}

QString dashed(const QString &name)
{
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// A zsh _arguments description: "]" and ":" end it, "'" ends the quoted word.
QString zsh_description(const QString &text)
{
    QString escaped = text;
    // The shell has no escape inside single quotes, so the quote is closed, written as \' and
    // opened again: "it's" becomes "it'\''s". Callers must put the result between single quotes.
    escaped.replace(QLatin1Char('\''), QStringLiteral("'\\''"))
        .replace(QLatin1Char('['), QStringLiteral("\\["))
        .replace(QLatin1Char(']'), QStringLiteral("\\]"))
        .replace(QLatin1Char(':'), QStringLiteral("\\:"));
    return escaped;
}

// Gives the part of a zsh spec that follows the bracketed description: a colon, the value's name,
// a colon and what to complete. An optional SENSITIVITY with choices a and b gives
// "::SENSITIVITY:(a b)"; an option without a value gives nothing.
QString zsh_value(const CliOption &option)
{
    switch (option.kind) {
    case ValueKind::none:
        return QString();
    case ValueKind::choice:
        // "::" for a value that may be left out ("--scenes" alone).
        return QStringLiteral("%1%2:(%3)")
            .arg(option_synopsis(option).endsWith(QLatin1Char(']')) ? QStringLiteral("::") : QStringLiteral(":"),
                 option.value_name, option.choices.join(QLatin1Char(' ')));
    case ValueKind::file:
        return QStringLiteral(":%1:_files").arg(option.value_name);
    case ValueKind::folder:
        return QStringLiteral(":%1:_directories").arg(option.value_name);
    // The lone space after the second colon tells _arguments that a value is expected but has no
    // matches to offer.
    case ValueKind::number:
    case ValueKind::list:
        return QStringLiteral(":%1: ").arg(option.value_name);
    }
    // The kinds listed above have returned by now; this covers a value outside them.
    return QString();
}

QString zsh_spec(const CliOption &option)
{
    QStringList forms;
    // "+" lets a short option's value stand in the same word or the next ("-oDIR", "-o DIR"); "="
    // does so for long ones ("--output=DIR", "--output DIR").
    for (const QString &name : option.names)
        forms << dashed(name) + (option.value_name.isEmpty() ? QString() : name.size() == 1 ? QStringLiteral("+") : QStringLiteral("="));
    const QString description = QLatin1Char('[') + zsh_description(option.summary) + QLatin1Char(']') + zsh_value(option);
    // The ways to cut exclude one another.
    QStringList modes;
    for (const CliOption &other : cli_options()) {
        if (other.mode)
            modes << long_name(other);
    }
    // The names in parentheses are no longer offered once this option is on the line. The list
    // includes the option itself, so it is not offered twice either.
    if (option.mode)
        return QStringLiteral("'(%1)%2%3'").arg(modes.join(QLatin1Char(' ')), forms.constFirst(), description);
    // A brace list with one item is not expanded by zsh, so a single name is written without
    // braces.
    if (forms.size() == 1)
        return QLatin1Char('\'') + forms.constFirst() + description + QLatin1Char('\'');
    QStringList names;
    for (const QString &name : option.names)
        names << dashed(name);
    // The braces stand outside the quotes so that zsh expands them into one spec per name. For
    // "-o, --output DIR" taking a folder the result is '(-o
    // --output)'{-o+,--output=}'[...]:DIR:_directories'. The three values are passed to one arg()
    // call, which does not search inserted text for further place marks.
    return QStringLiteral("'(%1)'{%2}'%3'").arg(names.join(QLatin1Char(' ')), forms.join(QLatin1Char(',')), description);
}

} // namespace

// Builds the page section by section: heading, usage, description, commands, ways to cut, options,
// exit statuses, examples. Adding a command, option or exit status to the tables is enough to have
// it listed here.
QString manual_page(const QString &version)
{
    // Fixed text with troff codes is written already escaped, as in "xiujian\-cli", and must not
    // pass through roff, which would turn "\-" into "\e\-". The version is plain text, so it does.
    QStringList lines = {
        QStringLiteral(".\\\" Made from the option table of xiujian-cli when it is built."),
        QStringLiteral(".TH XIUJIAN\\-CLI 1 \"\" \"xiujian\\-cli %1\" \"岫剪\"").arg(roff(version)),
        // Chinese runs have no spaces to stretch: lines are set flush left.
        QStringLiteral(".ad l"),
        QStringLiteral(".SH 名称"),
        QStringLiteral("xiujian\\-cli \\- 岫剪命令行：把本地的视频、音频切成小段"),
        QStringLiteral(".SH 用法"),
    };
    // Each usage line is followed by .br, as troff would otherwise run them together into one
    // paragraph.
    for (const CliCommand &command : cli_commands())
        lines << QStringLiteral("\\fBxiujian\\-cli %1\\fR [\\fI选项\\fR] %2").arg(command.name, roff(command.operands))
              << QStringLiteral(".br");
    lines << QStringLiteral("\\fBxiujian\\-cli help\\fR [\\fI命令\\fR]") << QStringLiteral(".SH 说明")
          << roff(QStringLiteral("按固定时长、等分、列出的长度、目标大小或画面切换，把视频、音频文件切成小段。"
                                 "每个片段都由 FFmpeg 命令行程序写出，所有处理都在本机完成。"
                                 "文件夹连同子文件夹一起查找视频和音频文件。"))
          << QStringLiteral(".SH 命令");
    for (const CliCommand &command : cli_commands())
        lines << QStringLiteral(".TP") << QStringLiteral("\\fB%1\\fR").arg(command.name) << roff(command.summary + QStringLiteral("。"));
    lines << QStringLiteral(".SH 分法") << roff(QStringLiteral("plan 和 split 选一种；detect 只用 --scenes。")) << roff_options(true);
    lines << QStringLiteral(".SH 选项") << roff_options(false);
    lines << QStringLiteral(".SH 退出状态");
    for (const CliExitStatus &exit : cli_exit_statuses())
        lines << QStringLiteral(".TP") << QStringLiteral("\\fB%1\\fR").arg(exit.status) << roff(exit.meaning + QStringLiteral("。"));
    // Between .nf and .fi troff keeps line ends as they are, so each example stays on its own
    // line.
    lines << QStringLiteral(".SH 示例") << QStringLiteral(".nf") << roff(QStringLiteral("xiujian-cli plan --every 30 讲座.mp4"))
          << roff(QStringLiteral("xiujian-cli split --every 30 --manifest 讲座.mp4 录音"))
          << roff(QStringLiteral("xiujian-cli verify 录音/_分割结果")) << QStringLiteral(".fi")
          << QStringLiteral(".SH 另见") << QStringLiteral("\\fBxiujian\\fR(1), \\fBffmpeg\\fR(1)");
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// The script first finds the command already typed, then completes the value of the option just
// before the cursor, then command names, option names or paths. Each step returns once it applies,
// so their order sets which one wins. A "-" typed after an option that needs a value is therefore
// not completed as an option name.
QString bash_completion()
{
    // The scan stops before the word being typed and at the first command found: in "split --every
    // 30 plan" the command is split, and plan counts as an operand.
    QStringList lines = {
        QStringLiteral("# bash completion for xiujian-cli, made from its option table when it is built."),
        QStringLiteral("_xiujian_cli()"),
        QStringLiteral("{"),
        QStringLiteral("    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} command= i"),
        QStringLiteral("    COMPREPLY=()"),
        QStringLiteral("    for ((i = 1; i < COMP_CWORD; i++)); do"),
        QStringLiteral("        case ${COMP_WORDS[i]} in %1) command=${COMP_WORDS[i]}; break ;; esac")
            .arg((command_names() << QStringLiteral("help")).join(QLatin1Char('|'))),
        QStringLiteral("    done"),
        QStringLiteral("    case $prev in"),
    };
    for (const CliOption &option : cli_options()) {
        // A plain switch takes no value, so the word after it is completed by the later steps.
        if (option.kind == ValueKind::none)
            continue;
        QStringList names;
        for (const QString &name : option.names)
            names << dashed(name);
        QString reply;
        if (option.kind == ValueKind::choice)
            reply = QStringLiteral("COMPREPLY=($(compgen -W \"%1\" -- \"$cur\"))").arg(option.choices.join(QLatin1Char(' ')));
        else if (option.kind == ValueKind::file)
            reply = QStringLiteral("COMPREPLY=($(compgen -f -- \"$cur\"))");
        else if (option.kind == ValueKind::folder)
            reply = QStringLiteral("COMPREPLY=($(compgen -d -- \"$cur\"))");
        // "--scenes" may stand alone: a path may follow it as well as a sensitivity.
        if (option_synopsis(option).endsWith(QLatin1Char(']')))
            reply += QStringLiteral("; [[ $cur == */* || $cur == .* ]] && COMPREPLY=($(compgen -f -- \"$cur\"))");
        // Numbers and lists have no reply to offer. A case branch still needs a command before ";
        // return", hence ":", which does nothing and leaves COMPREPLY empty.
        lines << QStringLiteral("        %1) %2; return ;;").arg(names.join(QLatin1Char('|')), reply.isEmpty() ? QStringLiteral(":") : reply);
    }
    lines << QStringLiteral("    esac");
    // With no command typed yet, its name is offered along with help and the program's own
    // options, and nothing from the option table.
    lines << QStringLiteral("    if [[ -z $command ]]; then")
          << QStringLiteral("        COMPREPLY=($(compgen -W \"%1 help --help --version\" -- \"$cur\"))").arg(command_names().join(QLatin1Char(' ')))
          << QStringLiteral("        return") << QStringLiteral("    fi")
          << QStringLiteral("    if [[ $cur == -* ]]; then") << QStringLiteral("        case $command in");
    for (const CliCommand &command : cli_commands())
        lines << QStringLiteral("            %1) COMPREPLY=($(compgen -W \"%2\" -- \"$cur\")) ;;")
                     .arg(command.name, option_words(command.bit).join(QLatin1Char(' ')));
    // What is left is an operand: a command's name after help, otherwise a path. The -o filenames
    // setting makes bash treat the replies as file names, for instance adding a slash to folders.
    lines << QStringLiteral("        esac") << QStringLiteral("        return") << QStringLiteral("    fi")
          << QStringLiteral("    if [[ $command == help ]]; then")
          << QStringLiteral("        COMPREPLY=($(compgen -W \"%1\" -- \"$cur\"))").arg(command_names().join(QLatin1Char(' ')))
          << QStringLiteral("        return") << QStringLiteral("    fi")
          << QStringLiteral("    COMPREPLY=($(compgen -f -- \"$cur\"))") << QStringLiteral("}")
          << QStringLiteral("complete -o filenames -F _xiujian_cli xiujian-cli");
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString zsh_completion()
{
    // "#compdef" has to be the first line of the file: zsh's completion setup reads it there to
    // tie the function to the program.
    QStringList lines = {QStringLiteral("#compdef xiujian-cli"),
                         QStringLiteral("# zsh completion for xiujian-cli, made from its option table when it is built."),
                         QString(), QStringLiteral("_xiujian-cli() {"), QStringLiteral("    local -a commands"),
                         QStringLiteral("    commands=(")};
    // _describe splits each entry at its first bare colon into name and description, which is why
    // colons in the summary are escaped.
    for (const CliCommand &command : cli_commands())
        lines << QStringLiteral("        '%1:%2'").arg(command.name, zsh_description(command.summary));
    lines << QStringLiteral("        'help:显示一个命令的帮助'") << QStringLiteral("    )");
    // The second word is the command itself. Past it, the command is saved, words is shifted and
    // CURRENT lowered to match, so _arguments sees the command in the place of a program name and
    // counts the operands from there.
    lines << QStringLiteral("    if (( CURRENT == 2 )); then")
          << QStringLiteral("        _describe -t commands 命令 commands")
          << QStringLiteral("        _arguments '(- *)'{-h,--help}'[显示帮助]' '(- *)'{-v,--version}'[显示版本]'")
          << QStringLiteral("        return") << QStringLiteral("    fi") << QStringLiteral("    local command=$words[2]")
          << QStringLiteral("    shift words") << QStringLiteral("    (( CURRENT-- ))") << QStringLiteral("    case $command in");
    // Each option line ends in a backslash to carry on the _arguments call. The operand line must
    // come last, as it has none and so closes the call.
    for (const CliCommand &command : cli_commands()) {
        lines << QStringLiteral("    %1)").arg(command.name) << QStringLiteral("        _arguments -s \\");
        for (const CliOption &option : cli_options()) {
            if (option.commands & command.bit)
                lines << QStringLiteral("            %1 \\").arg(zsh_spec(option));
        }
        lines << QStringLiteral("            '*:FILE|FOLDER:_files'") << QStringLiteral("        ;;");
    }
    // The last line calls the function just defined: when zsh loads the file on first use it runs
    // the file's body, which would otherwise define the function and complete nothing.
    lines << QStringLiteral("    help)") << QStringLiteral("        _describe -t commands 命令 commands")
          << QStringLiteral("        ;;") << QStringLiteral("    esac") << QStringLiteral("}") << QString()
          << QStringLiteral("_xiujian-cli \"$@\"");
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}
