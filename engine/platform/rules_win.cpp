/*
 * Windows path rules and texts, written without any Windows call so that they build on every
 * system. A path is cut into a prefix (drive or network share), an optional root separator and the
 * remaining parts; only those parts go through resolve_path_parts, so ".." cannot eat into the
 * drive or share. The folder test and the cache key both start from that normalised form and then
 * level out case. The other functions turn exit codes and the output of `where` into text.
 */
#include "rules.h"

#include <array>
#include <utility>

namespace platform::windows_rules {

namespace {

bool is_separator(QChar c) { return c == QLatin1Char('\\') || c == QLatin1Char('/'); }

// The drive ("C:") or the \\server\share that begins a path with backslashes only.
qsizetype prefix_length(const QString &path)
{
    if (path.startsWith(QLatin1String("\\\\"))) {
        // The search starts past the leading pair. In \\srv\share\x the server ends at 5 and the
        // share at 11, so the prefix is 11 characters long.
        const qsizetype server_end = path.indexOf(QLatin1Char('\\'), 2);
        if (server_end < 0)
            return path.size();
        const qsizetype share_end = path.indexOf(QLatin1Char('\\'), server_end + 1);
        return share_end < 0 ? path.size() : share_end;
    }
    // "C:x" also gets the prefix "C:"; whether a separator follows it is for normalise_path to
    // find out.
    return path.size() >= 2 && path.at(1) == QLatin1Char(':') ? 2 : 0;
}

} // namespace

bool is_full_path(const QString &path)
{
    if (path.size() >= 3 && path.at(1) == QLatin1Char(':') && is_separator(path.at(2)))
        return true;
    return path.size() >= 2 && is_separator(path.at(0)) && is_separator(path.at(1));
}

QString normalise_path(const QString &path)
{
    if (path.isEmpty())
        return path;
    QString text = path;
    // Must come before prefix_length, which looks for backslashes only.
    text.replace(QLatin1Char('/'), QLatin1Char('\\'));
    const qsizetype prefix = prefix_length(text);
    // C:\a\..\..\b is rooted, so the surplus ".." is dropped and C:\b remains; C:..\b is relative
    // to the drive's current folder and keeps its "..".
    const bool rooted = prefix < text.size() && text.at(prefix) == QLatin1Char('\\');
    const QStringList parts = resolve_path_parts(text.mid(prefix).split(QLatin1Char('\\')), rooted);
    const QString normalised = text.left(prefix) + (rooted ? QStringLiteral("\\") : QString())
                               + parts.join(QLatin1Char('\\'));
    return normalised.isEmpty() ? QStringLiteral(".") : normalised;
}

bool is_system_folder(const QString &folder)
{
    static const QStringList system_folders = {QStringLiteral("C:\\Windows"),
                                               QStringLiteral("C:\\Program Files"),
                                               QStringLiteral("C:\\Program Files (x86)")};
    const QString normalised = normalise_path(folder).toLower();
    // The system drive's root itself, not what lies below it.
    if (normalised == QLatin1String("c:\\"))
        return true;
    for (const QString &system : system_folders) {
        if (normalised.startsWith(system.toLower()))
            return true;
    }
    return false;
}

QString identity_key(const QString &absolute_path)
{
    return normalise_path(absolute_path).toCaseFolded();
}

QString crash_text(quint32 code)
{
    // The size is written out, so a new entry needs it raised. Too large a size would add zero
    // entries, which exit code 0 would then match.
    static const std::array<std::pair<quint32, const char16_t *>, 15> names{{
        {0xC0000005, u"内存访问冲突"},
        {0xC0000017, u"内存不足"},
        {0xC000001D, u"非法指令，处理器不支持这个版本"},
        {0xC000007B, u"程序格式无效，多为 32/64 位不匹配"},
        {0xC0000094, u"整数除以零"},
        {0xC00000FD, u"栈溢出"},
        {0xC0000135, u"找不到所需的 DLL"},
        {0xC0000139, u"DLL 中找不到入口点"},
        {0xC0000142, u"DLL 初始化失败"},
        {0xC000013A, u"被 Ctrl+C 或关闭窗口结束"},
        {0xC0000374, u"堆损坏"},
        {0xC0000409, u"栈缓冲区溢出"},
        {0x40010004, u"进程被结束"},
        {0xC0000022, u"拒绝访问"},
        // What Qt's QProcess::kill() and the ending of a child's job leave as exit code.
        {0x0000F291, u"被强制结束"},
    }};
    // "0x" is joined after toUpper() so that its x stays small; the padding turns F291 into
    // 0x0000F291.
    const QString hex = QStringLiteral("0x") + QString::number(code, 16).toUpper().rightJustified(8, QLatin1Char('0'));
    for (const auto &[known, name] : names) {
        if (known == code)
            return hex + QStringLiteral("（") + QString::fromUtf16(name) + QStringLiteral("）");
    }
    return hex;
}

std::optional<QString> where_first_path(const QByteArray &output, quint32 ansi_code_page,
                                        const std::function<QString(const QByteArray &)> &decode_ansi)
{
    constexpr quint32 utf8_code_page = 65001;
    // Trimming also removes leading blank lines, so the first path starts at position 0.
    const QString text = (ansi_code_page == utf8_code_page ? QString::fromUtf8(output)
                                                           : decode_ansi(output)).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    qsizetype end = 0;
    // Stops at either line-end character, so a "\r\n" ending leaves no "\r" on the path; spaces
    // inside the path are kept.
    while (end < text.size() && text.at(end) != QLatin1Char('\r') && text.at(end) != QLatin1Char('\n'))
        ++end;
    return text.left(end);
}

MissingFfmpegText missing_ffmpeg_text()
{
    // The program ships with FFmpeg in its archive: a missing one was not unpacked with it.
    return {QStringLiteral("没有找到 ffmpeg.exe —— 请确认压缩包已**完整解压**（不要只拖出软件图标）"),
            QStringLiteral("未找到 ffmpeg.exe，请确认 ffmpeg 文件夹与程序放在一起（ffmpeg\\bin\\ffmpeg.exe）。"),
            QStringLiteral("未找到 ffmpeg.exe，请确认 ffmpeg 文件夹与程序放在一起。"),
            QStringLiteral("未找到 ffmpeg.exe")};
}

QString about_text()
{
    return QStringLiteral("本地离线运行：所有处理都在你的电脑上完成，不上传任何文件。\n"
                          "\n"
                          "【本版新增】软件窗口版（不用再打开浏览器）\n"
                          "\n"
                          "开源组件：Qt 6（LGPL-3.0）、FFmpeg（LGPL 构建，H.264 用 libopenh264/原生 h264）");
}

} // namespace platform::windows_rules
