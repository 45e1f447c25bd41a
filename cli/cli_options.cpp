/*
 * Turns the program's arguments into one of three results: a run to carry out, a text to print, or
 * a usage error. Qt's parser, fed from the option table, splits the words; parse_cli then answers
 * help and version, picks the command, and passes the request through read_mode, misplaced_option,
 * read_pauses and read_choices. That order counts, because the later readers depend on the mode
 * and flags the earlier ones stored. Each step returns an error text or nothing, and the first
 * error ends the parse, so a half-filled request is never returned.
 */
#include "cli_options.h"

#include "cli_help.h"
#include "folders.h"
#include "piece_names.h"
#include "version.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <QFileInfo>
#include <algorithm>
#include <cmath>

namespace {

// Both the guess about a bare --scenes and the final check in read_mode use this list. The choices
// of the "scenes" row in the option table repeat it and must be kept the same.
const QStringList sensitivities = {QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high"),
                                   QStringLiteral("adaptive")};

// The options of all commands are registered whatever the command is, so that one given to the
// wrong command is recognised and gets misplaced_option's message instead of being called unknown.
void describe(QCommandLineParser &parser)
{
    // The command word is itself a positional argument, so options normally come after one. Were
    // they read as positionals from there on, "split --every 60 a.mp4" would leave "--every" among
    // the files.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    // An empty value name makes the option a switch; otherwise Qt expects a value after it.
    for (const CliOption &option : cli_options())
        parser.addOption(QCommandLineOption(option.names, option.summary, option.value_name));
}

// Qt's parser speaks English ("Unknown option 'foo'."); the program says it in its own words.
QString parser_error(const QCommandLineParser &parser)
{
    // Captures what stands between the first and the last quote: "Missing value after '--every'."
    // gives "--every". The tests below compare the start of Qt's English wording, and text that
    // matches none of them is passed on as it is at the end.
    static const QRegularExpression quoted(QStringLiteral("'(.*)'"));
    const QString text = parser.errorText();
    const QString what = quoted.match(text).captured(1);
    if (text.startsWith(QLatin1String("Missing value")))
        return what + QStringLiteral(" 后面要填一个值");
    if (text.startsWith(QLatin1String("Unexpected value")))
        return what + QStringLiteral(" 不带值");
    // Qt reports unknown names without their dashes, so they are put back by length: one letter
    // gets "-", anything longer "--".
    QStringList unknown;
    for (const QString &name : parser.unknownOptionNames())
        unknown << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
    if (!unknown.isEmpty())
        return QStringLiteral("没有这个选项：") + unknown.join(QStringLiteral("、"));
    return QStringLiteral("命令行读不懂：") + text;
}

// An option given to a command that does not take it.
std::optional<QString> misplaced_option(const QCommandLineParser &parser, const CliCommand &command)
{
    // Asking by the long name is enough, since Qt treats the names of one option as the same: "-o"
    // also counts as "output". For "plan --log x" the test is 2 & 1 = 0, so the message says --log
    // belongs to split. Only the first such option in table order is reported.
    for (const CliOption &option : cli_options()) {
        if (!(option.commands & command.bit) && parser.isSet(option.names.constLast()))
            return QStringLiteral("%1 不用于 %2，只用于 %3")
                .arg(long_name(option), command.name, commands_text(option.commands));
    }
    return std::nullopt;
}

// Whether the word after a bare "--scenes" is meant as its value: a sensitivity, or a
// plain word ("bogus") that names no file or folder, rather than a path to cut.
bool meant_as_sensitivity(const QString &word)
{
    // The known words win over the disk: with a file called "low" in the folder, "--scenes low"
    // still sets the sensitivity.
    if (sensitivities.contains(word))
        return true;
    // A leading dash means another option, and a dot or slash means a path, even one that does not
    // exist. "flim.mp4" is therefore kept as an input and not reported as a bad sensitivity.
    if (word.isEmpty() || word.startsWith(QLatin1Char('-')) || word.contains(QLatin1Char('.'))
        || word.contains(QLatin1Char('/')) || word.contains(QLatin1Char('\\')))
        return false;
    // What is left is a plain word. An existing folder "movies" is an input; "bogus" counts as the
    // value, so that read_mode can reject it by name.
    return !QFileInfo::exists(word);
}

// "--scenes" may stand alone: it then means "medium".
QStringList with_scene_default(QStringList arguments)
{
    // Qt would take the word after --scenes as its value, so "split --scenes a.mp4" has to become
    // "split --scenes medium a.mp4" before parsing. Index 0 is the program's name. The size is
    // read again on each turn because the list grows, and the end is tested before at(i + 1) is
    // touched. "--scenes=high" is a different word and is left alone.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("--scenes")
            && (i + 1 == arguments.size() || !meant_as_sensitivity(arguments.at(i + 1))))
            arguments.insert(i + 1, QStringLiteral("medium"));
    }
    return arguments;
}

// Every item of a "--lengths" list is a number of seconds above 0: "1,-2,3" and "1,,2"
// are mistakes the planner would pass over without a word.
bool valid_lengths(const QString &text)
{
    const QStringList items = text.split(QLatin1Char(','));
    return std::all_of(items.begin(), items.end(), [](const QString &item) {
        bool ok = false;
        const double value = item.trimmed().toDouble(&ok);
        return ok && std::isfinite(value) && value > 0;
    });
}

// Both bounds are included. toInt refuses fractions and numbers too big for an int, so "60.5"
// gives nothing rather than 60.
std::optional<int> whole_number(const QString &text, int minimum, int maximum)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok || value < minimum || value > maximum)
        return std::nullopt;
    return value;
}

// Zero is allowed, up to ten million seconds. The isfinite test is what stops "nan", which would
// pass both comparisons because they are false for it.
std::optional<double> seconds(const QString &text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < 0 || value > 1e7)
        return std::nullopt;
    return value;
}

// Accepts either the key or the display name of a quality, compared exactly, so case matters.
std::optional<Quality> quality_of(const QString &text)
{
    for (const Quality quality : ALL_QUALITIES) {
        if (text == quality_key(quality) || text == quality_name(quality))
            return quality;
    }
    return std::nullopt;
}

// The mode options into the settings; the error's text when they do not make one mode.
std::optional<QString> read_mode(const QCommandLineParser &parser, CliRequest &request)
{
    // The modes are counted from the table's mode flag, while the chain below sets each one by
    // name: a new mode needs both a row and a branch. The same mode given twice counts once, and
    // parser.value returns the last value.
    QStringList given;
    for (const CliOption &option : cli_options()) {
        if (option.mode && parser.isSet(option.names.constLast()))
            given.append(long_name(option));
    }
    // detect may go without a mode, since it always looks for scenes. verify takes none and leaves
    // here, with the settings untouched.
    const bool detect = request.command == QLatin1String("detect");
    if (request.command == QLatin1String("verify"))
        return given.isEmpty() ? std::nullopt : std::optional(QStringLiteral("verify 不用选分法"));
    if (given.size() > 1)
        return QStringLiteral("只能选一种分法：") + given.join(QStringLiteral("、"));
    // At most one mode is left by now, so if --scenes is not set, the one given is a mode detect
    // cannot use.
    if (detect && !given.isEmpty() && !parser.isSet(QStringLiteral("scenes")))
        return QStringLiteral("detect 只用 --scenes");
    if (given.isEmpty() && !detect)
        return QStringLiteral("要选一种分法：--every、--parts、--lengths、--size、--scenes、--chapters 或 --silence");

    SplitSettings &settings = request.settings;
    // Set before the chain so that a detect without --scenes has a sensitivity; the --scenes
    // branch alone replaces it.
    request.sensitivity = QStringLiteral("medium");
    if (parser.isSet(QStringLiteral("every"))) {
        const auto value = whole_number(parser.value(QStringLiteral("every")), 1, 99999);
        if (!value)
            return QStringLiteral("--every 要填 1 到 99999 之间的整数秒");
        settings.mode = SplitMode::duration;
        settings.segment_duration = *value;
    } else if (parser.isSet(QStringLiteral("parts"))) {
        const auto value = whole_number(parser.value(QStringLiteral("parts")), 2, 999);
        if (!value)
            return QStringLiteral("--parts 要填 2 到 999 之间的整数");
        settings.mode = SplitMode::equal;
        settings.parts = *value;
    } else if (parser.isSet(QStringLiteral("lengths"))) {
        // The list is only checked here and stored as text, blanks included; its numbers are not
        // kept.
        if (!valid_lengths(parser.value(QStringLiteral("lengths"))))
            return QStringLiteral("--lengths 要填大于 0 的秒数，用逗号隔开，例如 10,30,60");
        settings.mode = SplitMode::manual;
        settings.timestamps = parser.value(QStringLiteral("lengths"));
    } else if (parser.isSet(QStringLiteral("size"))) {
        const auto value = whole_number(parser.value(QStringLiteral("size")), 1, 99999);
        if (!value)
            return QStringLiteral("--size 要填 1 到 99999 之间的整数（MB）");
        settings.mode = SplitMode::size;
        settings.segment_size = *value;
    } else if (parser.isSet(QStringLiteral("chapters"))) {
        // Chapters and pauses both run as the scene mode, with a flag telling where the cuts come
        // from. Code that tests for SplitMode::scene alone therefore meets three kinds of cuts.
        settings.mode = SplitMode::scene;
        settings.cuts_are_chapters = true;
        request.chapters = true;
    } else if (parser.isSet(QStringLiteral("silence"))) {
        settings.mode = SplitMode::scene;
        settings.cuts_are_pauses = true;
        request.silence = true;
    } else if (parser.isSet(QStringLiteral("scenes"))) {
        request.sensitivity = parser.value(QStringLiteral("scenes"));
        if (!sensitivities.contains(request.sensitivity))
            return QStringLiteral("--scenes 只能是 low、medium、high 或 adaptive");
        settings.mode = SplitMode::scene;
    }
    return std::nullopt;
}

// "-35", "-35dB": the decibels of a --threshold.
std::optional<double> decibels(QString text)
{
    // The unit is optional and its case is ignored: "-35dB" is chopped to "-35". The range is
    // tested as a negated "inside", so "nan" is refused as well, and so is "35" without its minus
    // sign.
    text = text.trimmed();
    if (text.endsWith(QLatin1String("db"), Qt::CaseInsensitive))
        text.chop(2);
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !(value >= -90 && value <= -5))
        return std::nullopt;
    return value;
}

// --min-pause, --threshold and --at-pauses: only where pauses are listened for.
std::optional<QString> read_pauses(const QCommandLineParser &parser, CliRequest &request)
{
    // Must run after read_mode, which sets the mode and request.silence, and after
    // misplaced_option, which has already refused these options for detect and verify. "--silence
    // --at-pauses" fails here because silence is the scene mode, not duration.
    request.at_pauses = parser.isSet(QStringLiteral("at-pauses"));
    if (request.at_pauses && request.settings.mode != SplitMode::duration)
        return QStringLiteral("--at-pauses 只和 --every 一起用");
    // A setting that would have no effect is an error, not ignored. When one is absent, the value
    // PauseSettings starts with stays.
    for (const char *name : {"min-pause", "threshold"}) {
        if (parser.isSet(QLatin1String(name)) && !request.silence && !request.at_pauses)
            return QStringLiteral("--%1 只和 --silence 或 --at-pauses 一起用").arg(QLatin1String(name));
    }
    if (parser.isSet(QStringLiteral("min-pause"))) {
        bool ok = false;
        const double value = parser.value(QStringLiteral("min-pause")).trimmed().toDouble(&ok);
        if (!ok || !(value >= 0.1 && value <= 60))
            return QStringLiteral("--min-pause 要填 0.1 到 60 之间的秒数");
        request.pauses.min_pause = value;
    }
    if (parser.isSet(QStringLiteral("threshold"))) {
        const auto value = decibels(parser.value(QStringLiteral("threshold")));
        if (!value)
            return QStringLiteral("--threshold 要填 -90 到 -5 之间的分贝数，例如 -35 或 -35dB");
        request.pauses.threshold_db = *value;
    }
    return std::nullopt;
}

std::optional<QString> read_choices(const QCommandLineParser &parser, CliRequest &request)
{
    SplitSettings &settings = request.settings;
    // Each option is paired with the address of its setting, so one body serves both. An option
    // that is not given leaves its setting as it was.
    for (const auto &[option, trim] : {std::pair{"head", &settings.trim_head}, std::pair{"tail", &settings.trim_tail}}) {
        const QString name = QLatin1String(option);
        if (!parser.isSet(name))
            continue;
        *trim = seconds(parser.value(name));
        // This tests the optional, not the number: "--head 0" holds a value and passes.
        if (!*trim)
            return QStringLiteral("--") + name + QStringLiteral(" 要填不小于 0 的秒数");
    }
    if (parser.isSet(QStringLiteral("quality"))) {
        const auto quality = quality_of(parser.value(QStringLiteral("quality")));
        if (!quality)
            return QStringLiteral("--quality 只能是 high、medium、low（或 高、中、低）");
        settings.quality = *quality;
    }
    // Fast mode is the default and --exact turns it off. --smart is a refinement of fast mode, so
    // the two together contradict each other.
    settings.fast_mode = !parser.isSet(QStringLiteral("exact"));
    settings.smart = parser.isSet(QStringLiteral("smart"));
    if (settings.smart && !settings.fast_mode)
        return QStringLiteral("--smart 和 --exact 只能选一个");
    const bool video_only = parser.isSet(QStringLiteral("video-only"));
    const bool audio_only = parser.isSet(QStringLiteral("audio-only"));
    if (video_only && audio_only)
        return QStringLiteral("--video-only 和 --audio-only 只能选一个");
    // The size plan counts the whole file's bytes, which a piece of one kind of stream does not hold.
    if ((video_only || audio_only) && settings.mode == SplitMode::size)
        return (video_only ? QStringLiteral("--video-only") : QStringLiteral("--audio-only"))
               + QStringLiteral(" 不能和 --size 一起用：按大小切是按整个文件的码率计划的");
    // Both switches at once were refused above, so the order of these tests does not matter.
    settings.streams = video_only ? StreamChoice::video : audio_only ? StreamChoice::audio : StreamChoice::all;
    if (parser.isSet(QStringLiteral("output"))) {
        const QString folder = parser.value(QStringLiteral("output")).trimmed();
        if (folder.isEmpty())
            return QStringLiteral("-o/--output 不能是空的");
        // A refused address is left out of paths, and value(0) of an empty list is an empty
        // string, which the next test reports.
        settings.output_dir = command_line_paths({folder}).paths.value(0);
        if (settings.output_dir.isEmpty())
            return QStringLiteral("输出目录只能是本机的文件夹：") + folder;
    }
    if (parser.isSet(QStringLiteral("name"))) {
        // The template is taken untrimmed and checked at once, so a bad one stops the command
        // before any file is looked at.
        settings.name_template = parser.value(QStringLiteral("name"));
        if (const auto problem = name_template_problem(settings.name_template))
            return QStringLiteral("--name：") + *problem;
    }
    request.json = parser.isSet(QStringLiteral("json"));
    request.manifest = parser.isSet(QStringLiteral("manifest"));
    if (parser.isSet(QStringLiteral("overwrite")) && parser.isSet(QStringLiteral("no-overwrite")))
        return QStringLiteral("--overwrite 和 --no-overwrite 只能选一个");
    // --overwrite only spells out the default, so nothing but the conflict test above reads it.
    settings.replace_own_pieces = !parser.isSet(QStringLiteral("no-overwrite"));
    if (parser.isSet(QStringLiteral("log")))
        request.log_path = command_line_paths({parser.value(QStringLiteral("log"))}).paths.value(0);
    if (parser.isSet(QStringLiteral("sheet"))) {
        request.sheet_path = command_line_paths({parser.value(QStringLiteral("sheet"))}).paths.value(0);
        if (request.sheet_path.isEmpty())
            return QStringLiteral("--sheet 只能是本机的文件：") + parser.value(QStringLiteral("sheet"));
    }
    if (parser.isSet(QStringLiteral("ffmpeg")))
        request.ffmpeg = command_line_paths({parser.value(QStringLiteral("ffmpeg"))}).paths.value(0);
    return std::nullopt;
}

} // namespace

// The result of parsing is kept and looked at only after help and version, so "split --bogus
// --help" still prints help. From there on each check can rely on the ones before it.
ParsedCommandLine parse_cli(const QStringList &arguments)
{
    QCommandLineParser parser;
    describe(parser);
    const bool parsed = parser.parse(with_scene_default(arguments));
    QStringList positional = parser.positionalArguments();
    // value(0) gives an empty string when there are no positionals, which find_command answers
    // with null.
    const QString first = positional.value(0);
    const CliCommand *command = find_command(first);
    // "xiujian-cli split --help" and "xiujian-cli help split": that command's own help.
    if (first == QLatin1String("help") && positional.size() > 1) {
        // "help split" looks up the second word, so command means the one asked about; a lone
        // "help" leaves it null and gets the general usage text.
        command = find_command(positional.at(1));
        if (!command)
            return UsageError{QStringLiteral("未知的命令：") + positional.at(1), QString()};
    }
    if (parser.isSet(QStringLiteral("help")) || first == QLatin1String("help"))
        return CliInfo{command ? command_help(*command) : usage_text()};
    if (parser.isSet(QStringLiteral("version")))
        return CliInfo{QStringLiteral("xiujian-cli ") + VERSION};
    // Lets the error carry the command for its hint; it is empty when the first word is not a
    // command.
    const QString hint_command = command ? command->name : QString();
    if (!parsed)
        return UsageError{parser_error(parser), hint_command};

    if (positional.isEmpty())
        return UsageError{QStringLiteral("缺少命令：plan、split、detect 或 verify"), QString()};
    if (!command)
        return UsageError{QStringLiteral("未知的命令：") + first, QString()};
    CliRequest request;
    // Removing the command leaves only the operands in the list. It has to be stored before the
    // error lambda is used, since that reads request.command when called.
    request.command = positional.takeFirst();
    const auto error = [&](const QString &message) { return UsageError{message, request.command}; };
    if (positional.isEmpty())
        return error(QStringLiteral("缺少要处理的文件或文件夹"));
    // An empty path typically comes from a quoted shell variable that is not set. QString()
    // compares equal to any empty string.
    if (positional.contains(QString()))
        return error(QStringLiteral("文件或文件夹的路径不能是空的"));
    if (const auto message = read_mode(parser, request))
        return error(*message);
    // Comes after read_mode so that "detect --every 5" gets the message about modes, not the
    // general one about misplaced options.
    if (const auto message = misplaced_option(parser, *command))
        return error(*message);
    if (const auto message = read_pauses(parser, request))
        return error(*message);
    if (const auto message = read_choices(parser, request))
        return error(*message);
    // Refused addresses are no usage error: they travel with the request beside the accepted
    // paths.
    const CommandLinePaths given = command_line_paths(positional);
    request.inputs = given.paths;
    request.refused = given.refused;
    return request;
}
