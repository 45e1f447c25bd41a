/*
 * Keeps the command line as data: which commands exist, which options each accepts, what values
 * those take and what the exit statuses mean. Each table is built at its first use and handed out
 * as a const reference that lasts until the program ends, so callers may keep pointers into it.
 * Help, manual page and shell completions draw on the same rows, so a change to a row shows in all
 * of them. The small functions at the end look up a command and spell an option's names, relying
 * on the order in which a row lists them.
 */
#include "cli_option_table.h"

#include "encode_args.h"

namespace {

// What each quality gives a re-encoded piece, read from the presets themselves.
QString quality_limits()
{
    // Reading the presets here keeps the help in step with the encoder: a changed CRF or audio
    // bitrate shows up without an edit to this text.
    QStringList presets;
    for (const Quality quality : ALL_QUALITIES) {
        const QualityPreset preset = quality_preset(quality);
        // Passing all three strings to one arg call fills the places in a single pass, so a
        // percent sign inside a value would not be taken for another place.
        presets << QStringLiteral("%1 = 画面 CRF %2、声音 %3").arg(quality_key(quality), preset.crf, preset.audio_bitrate);
    }
    // The presets share one line, separated by semicolons; each line break starts a further line
    // of detail, as in the longer texts of the option table.
    return presets.join(QStringLiteral("；"))
           + QStringLiteral("\nCRF 越小画质越好、文件越大；只影响重新编码的片段，流复制的片段原样不变\n"
                            "--size 重新编码时，画面的码率由目标大小决定");
}

// Builds one row per option: names, value name, kind of value, allowed choices, a flag, the
// commands that take it, a summary and further detail. The flag is true for exactly the options
// that choose a way of splitting: every, parts, lengths, size, scenes, chapters and silence.
// at-pauses has it false because it adjusts --every instead of replacing it. Commands are combined
// as bits, so `for_plan | for_split` means both. A switch has ValueKind::none and an empty value
// name, and choices are filled in for scenes and quality alone.
QList<CliOption> make_options()
{
    // Shared by the options that take a number of seconds, so they show the same value name.
    const QString seconds = QStringLiteral("SECONDS");
    // When adding a row, put a one-letter name before the long one, as in "o", "output": long_name
    // takes the last name and option_names_text the first. Ranges such as 1 to 99999 are plain
    // text here and nothing in this table enforces them, so a limit changed where values are
    // parsed needs its text changed too. An empty last string means there is no detail beyond the
    // summary, as for json and log.
    return {
        {{QStringLiteral("every")}, seconds, ValueKind::number, {}, true, for_plan | for_split,
         QStringLiteral("按固定时长切，每段 SECONDS 秒"), QStringLiteral("整数，1 到 99999，不带小数")},
        {{QStringLiteral("parts")}, QStringLiteral("N"), ValueKind::number, {}, true, for_plan | for_split,
         QStringLiteral("等分成 N 段"), QStringLiteral("整数，2 到 999")},
        {{QStringLiteral("lengths")}, QStringLiteral("LIST"), ValueKind::list, {}, true, for_plan | for_split,
         QStringLiteral("依次切出这些长度的片段，例如 10,30,60"),
         QStringLiteral("大于 0 的秒数，可以带小数，用逗号隔开；这种分法在快速模式下也重新编码")},
        {{QStringLiteral("size")}, QStringLiteral("MB"), ValueKind::number, {}, true, for_plan | for_split,
         QStringLiteral("按大小切，每段不超过 MB 兆字节"),
         QStringLiteral("整数，1 到 99999，不带小数；1 MB = 1024 × 1024 字节")},
        {{QStringLiteral("scenes")}, QStringLiteral("SENSITIVITY"), ValueKind::choice,
         {QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high"), QStringLiteral("adaptive")}, true,
         for_plan | for_split | for_detect, QStringLiteral("在画面切换处切（detect 只列出切换时间）"),
         QStringLiteral("low、medium、high 或 adaptive；只写 --scenes 时为 medium")},
        {{QStringLiteral("chapters")}, QString(), ValueKind::none, {}, true, for_plan | for_split,
         QStringLiteral("在文件的章节处切（MKV、MP4、M4B 等带章节的文件）"),
         QStringLiteral("每个章节开头是一个切点，准确到帧：这种分法和 --scenes 一样总是重新编码\n"
                        "没有章节的文件跳过；plan 列出每个文件的章节")},
        {{QStringLiteral("silence")}, QString(), ValueKind::none, {}, true, for_plan | for_split,
         QStringLiteral("在声音的停顿处切（讲座、录音、播客）"),
         QStringLiteral("用 FFmpeg 的 silencedetect 听第一条声音，每个切点落在一段停顿的正中间\n"
                        "开头和结尾的停顿不切；没有声音或没有停顿的文件跳过\n"
                        "视频切在停顿处不一定是关键帧，所以快速模式下也重新编码视频；纯音频照样流复制")},
        {{QStringLiteral("min-pause")}, seconds, ValueKind::number, {}, false, for_plan | for_split,
         QStringLiteral("停顿至少要有 SECONDS 秒（--silence、--at-pauses 用），默认 0.5"),
         QStringLiteral("0.1 到 60 的秒数，可以带小数")},
        {{QStringLiteral("threshold")}, QStringLiteral("DB"), ValueKind::number, {}, false, for_plan | for_split,
         QStringLiteral("比 DB 分贝还轻的声音算停顿（--silence、--at-pauses 用），默认 -35"),
         QStringLiteral("-90 到 -5 的分贝数，例如 -35 或 -35dB；调高（如 -30）找到的停顿更多")},
        {{QStringLiteral("at-pauses")}, QString(), ValueKind::none, {}, false, for_plan | for_split,
         QStringLiteral("和 --every 一起用：每个切点移到附近停顿的正中间，不在话说到一半时切"),
         QStringLiteral("只找切点前后 5 秒以内、且不超过 --every 长度四分之一的停顿，找最近的一个\n"
                        "附近没有停顿的切点不动；plan 的「原定终点」是移动后的切点，日志写出每个切点移到了哪里\n"
                        "和 --silence 一样，视频在快速模式下也重新编码；没有声音的文件跳过")},
        {{QStringLiteral("head")}, seconds, ValueKind::number, {}, false, for_plan | for_split,
         QStringLiteral("把开头 SECONDS 秒单独切成一段（_head）"),
         QStringLiteral("不小于 0 的秒数，可以带小数，例如 12.5；快速模式下也重新编码")},
        {{QStringLiteral("tail")}, seconds, ValueKind::number, {}, false, for_plan | for_split,
         QStringLiteral("把最后 SECONDS 秒单独切成一段（_tail）"),
         QStringLiteral("不小于 0 的秒数，可以带小数，例如 12.5；快速模式下也重新编码")},
        {{QStringLiteral("quality")}, QStringLiteral("QUALITY"), ValueKind::choice,
         {QStringLiteral("high"), QStringLiteral("medium"), QStringLiteral("low"), QStringLiteral("高"), QStringLiteral("中"),
          QStringLiteral("低")},
         false, for_plan | for_split, QStringLiteral("重新编码的画质：high、medium 或 low（高、中、低），默认 medium"),
         quality_limits()},
        {{QStringLiteral("exact")}, QString(), ValueKind::none, {}, false, for_plan | for_split,
         QStringLiteral("每段都重新编码，切点准确到帧"),
         QStringLiteral("不加时为快速模式：流复制，切点移到关键帧上")},
        {{QStringLiteral("smart")}, QString(), ValueKind::none, {}, false, for_plan | for_split,
         QStringLiteral("快速模式下切点也准确到帧：只重编切点附近，其余直接复制"),
         QStringLiteral("MP4、MOV、MKV、TS 里的 H.264 和 HEVC 画面才能这样切；别的文件切点照旧对齐关键帧，日志说明原因；\n"
                        "plan 列出每段重新编码和直接复制的秒数；不能和 --exact 一起用")},
        {{QStringLiteral("video-only")}, QString(), ValueKind::none, {}, false, for_plan | for_split,
         QStringLiteral("片段只保留视频画面，不带声音和字幕"),
         QStringLiteral("没有视频的文件跳过；不能和 --audio-only、--size 一起用")},
        {{QStringLiteral("audio-only")}, QString(), ValueKind::none, {}, false, for_plan | for_split,
         QStringLiteral("片段只保留声音，不带画面和字幕"),
         QStringLiteral("没有声音的文件跳过；片段仍用源文件的格式；不能和 --video-only、--size 一起用")},
        {{QStringLiteral("o"), QStringLiteral("output")}, QStringLiteral("DIR"), ValueKind::folder, {}, false,
         for_plan | for_split, QStringLiteral("片段放进文件夹 DIR"),
         QStringLiteral("默认：每个文件旁边的 _分割结果 文件夹")},
        {{QStringLiteral("name")}, QStringLiteral("TEMPLATE"), ValueKind::list, {}, false, for_plan | for_split,
         QStringLiteral("片段的文件名（不含扩展名）按模板 TEMPLATE 起，例如 {stem}_{n:03}"),
         QStringLiteral("{stem} 源文件名（不含扩展名）；{n} 片段序号，从 1 起，{n:03} 补零到 3 位\n"
                        "{start}、{end} 片段的起止时间，写成 时-分-秒.毫秒，例如 00-01-30.500\n"
                        "{chapter} 用 --chapters 切时这一段所在章节的标题（不能用在文件名里的字符换成 _），没有标题时为空\n"
                        "模板里必须有 {n}；不能以 . 开头，不能有 / \\ .. 和 Windows 文件名不允许的字符 < > : \" | ? *\n"
                        "几个文件的片段同名时，后切的改名为「… (2)」；不写 {stem} 时，一次切多个文件就会这样改名\n"
                        "不加时：视频_part001；--chapters 切带标题的章节时：视频_01_第一章")},
        {{QStringLiteral("overwrite")}, QString(), ValueKind::none, {}, false, for_split,
         QStringLiteral("替换这个源文件上次切出的同名片段（默认）"),
         QStringLiteral("只替换本程序上次从同一个源文件切出、记录在案的片段；别的同名文件从不覆盖，片段改名保存")},
        {{QStringLiteral("no-overwrite")}, QString(), ValueKind::none, {}, false, for_split,
         QStringLiteral("一个已有的文件也不替换，上次切出的片段也保留"),
         QStringLiteral("名字被占用时片段改名保存，例如「视频 (2)_part001.mp4」；不能和 --overwrite 一起用")},
        {{QStringLiteral("sheet")}, QStringLiteral("FILE"), ValueKind::file, {}, false, for_detect,
         QStringLiteral("把切点画成一张 PNG 图片 FILE：每个切点一行，切点前一帧 | 切点后一帧 | 时间（秒） | 差异"),
         QStringLiteral("只能用于一个文件；FILE 已存在时不替换，报错退出\n"
                        "差异是前后两帧的平均差别，占满幅的百分比，也就是自适应检测给切点后那一帧的分数")},
        {{QStringLiteral("json")}, QString(), ValueKind::none, {}, false, for_all,
         QStringLiteral("把结果以 JSON 打印到标准输出"), QString()},
        {{QStringLiteral("log")}, QStringLiteral("FILE"), ValueKind::file, {}, false, for_split,
         QStringLiteral("把日志行也写进文件 FILE"), QString()},
        {{QStringLiteral("manifest")}, QString(), ValueKind::none, {}, false, for_split,
         QStringLiteral("在片段旁边为每个文件写一份片段清单，供 verify 检查"), QString()},
        {{QStringLiteral("ffmpeg")}, QStringLiteral("FILE"), ValueKind::file, {}, false, for_all,
         QStringLiteral("使用这个 FFmpeg 程序"), QStringLiteral("默认：和窗口版一样查找")},
        {{QStringLiteral("h"), QStringLiteral("help")}, QString(), ValueKind::none, {}, false, for_all,
         QStringLiteral("显示帮助（写在命令后面时只显示这个命令的选项）"), QString()},
        {{QStringLiteral("v"), QStringLiteral("version")}, QString(), ValueKind::none, {}, false, for_all,
         QStringLiteral("显示版本"), QString()},
    };
}

} // namespace

// The bit in each row is the one the option rows combine. An option belongs to a command when its
// mask contains that command's bit: sheet has for_detect alone, so it belongs to detect and not to
// split.
const QList<CliCommand> &cli_commands()
{
    // A static local is initialised once, at the first call, even if several threads arrive
    // together; later calls return the same list.
    static const QList<CliCommand> commands = {
        {QStringLiteral("plan"), for_plan, QStringLiteral("FILE|FOLDER..."),
         QStringLiteral("列出每个切点会落在哪里，不写任何文件")},
        {QStringLiteral("split"), for_split, QStringLiteral("FILE|FOLDER..."), QStringLiteral("把文件切成小段")},
        {QStringLiteral("detect"), for_detect, QStringLiteral("FILE|FOLDER..."),
         QStringLiteral("列出每个文件的场景切换时间")},
        {QStringLiteral("verify"), for_verify, QStringLiteral("MANIFEST|FOLDER... | SOURCE FOLDER"),
         QStringLiteral("检查片段能否拼回源文件：片段清单、放清单的文件夹，或源文件加它的片段文件夹")},
    };
    return commands;
}

const QList<CliOption> &cli_options()
{
    // Building at the first call instead of as a global keeps quality_limits, which reads the
    // presets from another source file, clear of the undefined order in which globals of different
    // files are initialised.
    static const QList<CliOption> options = make_options();
    return options;
}

// Scripts can depend on these numbers, so a command must return the one whose text fits: 1 when
// the work itself failed, 2 when the command line was wrong. 130 follows the shell convention of
// 128 plus the signal number, and Ctrl-C sends signal 2.
const QList<CliExitStatus> &cli_exit_statuses()
{
    static const QList<CliExitStatus> statuses = {
        {0, QStringLiteral("要做的都成功了")},
        {1, QStringLiteral("有文件或片段失败，或 verify 查出了问题")},
        {2, QStringLiteral("命令行用错了（错在哪里写在标准错误上）")},
        {130, QStringLiteral("被 Ctrl-C 停止：正在切的那段已删除，切好的片段保留")},
    };
    return statuses;
}

// Matches the whole name exactly, including case, so "Split" or "spl" finds nothing and gives
// null, which the caller has to check for.
const CliCommand *find_command(const QString &name)
{
    for (const CliCommand &command : cli_commands()) {
        // The address points into the static list and not at a copy, so it stays usable after the
        // return.
        if (command.name == name)
            return &command;
    }
    return nullptr;
}

// The last name is the long one whether a row has one name or two: "every" gives "--every", and
// "o", "output" gives "--output". A row must therefore have at least one name.
QString long_name(const CliOption &option)
{
    return QStringLiteral("--") + option.names.constLast();
}

QString option_names_text(const CliOption &option)
{
    // A single name is a long one, so there is no short form to put in front.
    if (option.names.size() == 1)
        return long_name(option);
    // For the names "h" and "help" this gives "-h, --help".
    return QLatin1Char('-') + option.names.constFirst() + QStringLiteral(", ") + long_name(option);
}
