#include "cli_options.h"

#include "folders.h"
#include "version.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <algorithm>
#include <cmath>

namespace {

const QStringList commands = {QStringLiteral("plan"), QStringLiteral("split"), QStringLiteral("detect"),
                              QStringLiteral("verify")};
const QStringList sensitivities = {QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high"),
                                   QStringLiteral("adaptive")};

struct Options {
    QCommandLineOption every{QStringLiteral("every"), QStringLiteral("Pieces of SECONDS each."), QStringLiteral("SECONDS")};
    QCommandLineOption parts{QStringLiteral("parts"), QStringLiteral("N equal parts."), QStringLiteral("N")};
    QCommandLineOption lengths{QStringLiteral("lengths"), QStringLiteral("Pieces of these lengths in seconds, e.g. 10,30,60."),
                               QStringLiteral("LIST")};
    QCommandLineOption size{QStringLiteral("size"), QStringLiteral("Pieces of at most MB megabytes."), QStringLiteral("MB")};
    QCommandLineOption scenes{QStringLiteral("scenes"),
                              QStringLiteral("Cut at scene changes: low, medium (default), high or adaptive."),
                              QStringLiteral("SENSITIVITY")};
    QCommandLineOption head{QStringLiteral("head"), QStringLiteral("Cut off the first SECONDS as a piece of its own."),
                            QStringLiteral("SECONDS")};
    QCommandLineOption tail{QStringLiteral("tail"), QStringLiteral("Cut off the last SECONDS as a piece of its own."),
                            QStringLiteral("SECONDS")};
    QCommandLineOption quality{QStringLiteral("quality"), QStringLiteral("Re-encoding quality: high, medium or low (高, 中, 低)."),
                               QStringLiteral("QUALITY")};
    QCommandLineOption exact{QStringLiteral("exact"), QStringLiteral("Re-encode every piece (default: fast stream copy at keyframes).")};
    QCommandLineOption output{{QStringLiteral("o"), QStringLiteral("output")},
                              QStringLiteral("Folder for the pieces (default: _分割结果 beside each file)."),
                              QStringLiteral("DIR")};
    QCommandLineOption json{QStringLiteral("json"), QStringLiteral("Print the result as JSON.")};
    QCommandLineOption log{QStringLiteral("log"), QStringLiteral("split: write the log lines into FILE."), QStringLiteral("FILE")};
    QCommandLineOption manifest{QStringLiteral("manifest"),
                                QStringLiteral("split: write a manifest of every file's pieces beside them.")};
    QCommandLineOption ffmpeg{QStringLiteral("ffmpeg"), QStringLiteral("The FFmpeg program to use."), QStringLiteral("FILE")};
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help.")};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")}, QStringLiteral("Show the version.")};

    QList<QCommandLineOption> all() const
    {
        return {every, parts, lengths, size, scenes, head, tail, quality, exact, output, json, log, manifest, ffmpeg,
                help, version};
    }
};

void describe(QCommandLineParser &parser, const Options &options)
{
    parser.setApplicationDescription(
        QStringLiteral("岫剪命令行：把本地的视频、音频切成小段，全部在本机完成。\n\n"
                       "Commands:\n"
                       "  plan    show where every cut will land; writes nothing\n"
                       "  split   cut the files into pieces\n"
                       "  detect  print the scene cut times of each file\n"
                       "  verify  check that the pieces join back into their source\n"
                       "          (a manifest, or a source file and the folder of its pieces)\n\n"
                       "Modes (one of): --every, --parts, --lengths, --size, --scenes"));
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    parser.addOptions(options.all());
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("plan, split, detect or verify"));
    parser.addPositionalArgument(QStringLiteral("paths"), QStringLiteral("Files and folders."),
                                 QStringLiteral("FILE|FOLDER..."));
}

// Whether the word after a bare "--scenes" is meant as its value: a sensitivity, or a
// plain word ("bogus") that names no file or folder, rather than a path to cut.
bool meant_as_sensitivity(const QString &word)
{
    if (sensitivities.contains(word))
        return true;
    if (word.isEmpty() || word.startsWith(QLatin1Char('-')) || word.contains(QLatin1Char('.'))
        || word.contains(QLatin1Char('/')) || word.contains(QLatin1Char('\\')))
        return false;
    return !QFileInfo::exists(word);
}

// "--scenes" may stand alone: it then means "medium".
QStringList with_scene_default(QStringList arguments)
{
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

std::optional<int> whole_number(const QString &text, int minimum, int maximum)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok || value < minimum || value > maximum)
        return std::nullopt;
    return value;
}

std::optional<double> seconds(const QString &text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < 0 || value > 1e7)
        return std::nullopt;
    return value;
}

std::optional<QString> quality_text(const QString &text)
{
    if (text == QStringLiteral("高") || text == QLatin1String("high"))
        return QStringLiteral("高");
    if (text == QStringLiteral("中") || text == QLatin1String("medium"))
        return QStringLiteral("中");
    if (text == QStringLiteral("低") || text == QLatin1String("low"))
        return QStringLiteral("低");
    return std::nullopt;
}

// The mode options into the settings; the error's text when they do not make one mode.
std::optional<QString> read_mode(const QCommandLineParser &parser, const Options &options, CliRequest &request)
{
    QStringList given;
    for (const QCommandLineOption *option : {&options.every, &options.parts, &options.lengths, &options.size, &options.scenes}) {
        if (parser.isSet(*option))
            given.append(QStringLiteral("--") + option->names().constFirst());
    }
    const bool detect = request.command == QLatin1String("detect");
    if (request.command == QLatin1String("verify"))
        return given.isEmpty() ? std::nullopt : std::optional(QStringLiteral("verify 不用选分法"));
    if (given.size() > 1)
        return QStringLiteral("只能选一种分法：") + given.join(QStringLiteral("、"));
    if (detect && !given.isEmpty() && !parser.isSet(options.scenes))
        return QStringLiteral("detect 只用 --scenes");
    if (given.isEmpty() && !detect)
        return QStringLiteral("要选一种分法：--every、--parts、--lengths、--size 或 --scenes");

    SplitSettings &settings = request.settings;
    request.sensitivity = QStringLiteral("medium");
    if (parser.isSet(options.every)) {
        const auto value = whole_number(parser.value(options.every), 1, 99999);
        if (!value)
            return QStringLiteral("--every 要填 1 到 99999 之间的整数秒");
        settings.mode = QStringLiteral("duration");
        settings.segment_duration = *value;
    } else if (parser.isSet(options.parts)) {
        const auto value = whole_number(parser.value(options.parts), 2, 999);
        if (!value)
            return QStringLiteral("--parts 要填 2 到 999 之间的整数");
        settings.mode = QStringLiteral("equal");
        settings.parts = *value;
    } else if (parser.isSet(options.lengths)) {
        if (!valid_lengths(parser.value(options.lengths)))
            return QStringLiteral("--lengths 要填大于 0 的秒数，用逗号隔开，例如 10,30,60");
        settings.mode = QStringLiteral("manual");
        settings.timestamps = parser.value(options.lengths);
    } else if (parser.isSet(options.size)) {
        const auto value = whole_number(parser.value(options.size), 1, 99999);
        if (!value)
            return QStringLiteral("--size 要填 1 到 99999 之间的整数（MB）");
        settings.mode = QStringLiteral("size");
        settings.segment_size = *value;
    } else if (parser.isSet(options.scenes)) {
        request.sensitivity = parser.value(options.scenes);
        if (!sensitivities.contains(request.sensitivity))
            return QStringLiteral("--scenes 只能是 low、medium、high 或 adaptive");
        settings.mode = QStringLiteral("scene");
    }
    return std::nullopt;
}

std::optional<QString> read_choices(const QCommandLineParser &parser, const Options &options, CliRequest &request)
{
    SplitSettings &settings = request.settings;
    for (const auto &[option, trim] : {std::pair{&options.head, &settings.trim_head}, std::pair{&options.tail, &settings.trim_tail}}) {
        if (!parser.isSet(*option))
            continue;
        *trim = seconds(parser.value(*option));
        if (!*trim)
            return QStringLiteral("--") + option->names().constFirst() + QStringLiteral(" 要填不小于 0 的秒数");
    }
    if (parser.isSet(options.quality)) {
        const auto quality = quality_text(parser.value(options.quality));
        if (!quality)
            return QStringLiteral("--quality 只能是 high、medium、low（或 高、中、低）");
        settings.quality = *quality;
    }
    settings.fast_mode = !parser.isSet(options.exact);
    if (parser.isSet(options.output)) {
        const QString folder = parser.value(options.output).trimmed();
        if (folder.isEmpty())
            return QStringLiteral("-o/--output 不能是空的");
        settings.output_dir = command_line_paths({folder}).paths.value(0);
        if (settings.output_dir.isEmpty())
            return QStringLiteral("输出目录只能是本机的文件夹：") + folder;
    }
    request.json = parser.isSet(options.json);
    request.manifest = parser.isSet(options.manifest);
    if (parser.isSet(options.log))
        request.log_path = command_line_paths({parser.value(options.log)}).paths.value(0);
    if (parser.isSet(options.ffmpeg))
        request.ffmpeg = command_line_paths({parser.value(options.ffmpeg)}).paths.value(0);
    return std::nullopt;
}

} // namespace

QString usage_text()
{
    QCommandLineParser parser;
    Options options;
    describe(parser, options);
    QString text = parser.helpText();
    // Qt names the program by the running executable; the usage line shows its real name.
    const qsizetype end = text.indexOf(QLatin1Char('\n'));
    return QStringLiteral("Usage: xiujian-cli <command> [options] FILE|FOLDER...") + text.mid(end);
}

ParsedCommandLine parse_cli(const QStringList &arguments)
{
    QCommandLineParser parser;
    Options options;
    describe(parser, options);
    if (!parser.parse(with_scene_default(arguments)))
        return UsageError{parser.errorText()};
    if (parser.isSet(options.help))
        return CliInfo{usage_text()};
    if (parser.isSet(options.version))
        return CliInfo{QStringLiteral("xiujian-cli ") + VERSION};

    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return UsageError{QStringLiteral("缺少命令：plan、split、detect 或 verify")};
    CliRequest request;
    request.command = positional.takeFirst();
    if (!commands.contains(request.command))
        return UsageError{QStringLiteral("未知的命令：") + request.command};
    if (positional.isEmpty())
        return UsageError{QStringLiteral("缺少要处理的文件或文件夹")};
    if (positional.contains(QString()))
        return UsageError{QStringLiteral("文件或文件夹的路径不能是空的")};
    if (const auto error = read_mode(parser, options, request))
        return UsageError{*error};
    if (const auto error = read_choices(parser, options, request))
        return UsageError{*error};
    const CommandLinePaths given = command_line_paths(positional);
    request.inputs = given.paths;
    request.refused = given.refused;
    return request;
}
