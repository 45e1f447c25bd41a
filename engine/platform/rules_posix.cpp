/*
 * Path and wording rules for systems with one root and forward slashes, worked out from the text
 * alone without touching the disk. Both systems' normalise_path split a path, hand the parts to
 * resolve_path_parts, and then put their own root and separators back. The system-folder test
 * looks at the normalised form, so a detour through ".." or a doubled slash does not change its
 * answer.
 */
#include "rules.h"

namespace platform {

QStringList resolve_path_parts(const QStringList &parts, bool rooted)
{
    QStringList kept;
    for (const QString &part : parts) {
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part != QLatin1String("..")) {
            kept.append(part);
        } else if (!kept.isEmpty() && kept.last() != QLatin1String("..")) {
            // Takes back the part before it: a/b/../c leaves a and c.
            kept.removeLast();
        } else if (!rooted) {
            // A kept ".." is not cancelled by the next one, so ../../x keeps both.
            kept.append(part);
        }
    }
    return kept;
}

namespace posix_rules {

bool is_full_path(const QString &path) { return path.startsWith(QLatin1Char('/')); }

QString normalise_path(const QString &path)
{
    if (path.isEmpty())
        return path;
    const bool rooted = is_full_path(path);
    const QString joined = resolve_path_parts(path.split(QLatin1Char('/')), rooted).join(QLatin1Char('/'));
    if (rooted)
        return QLatin1Char('/') + joined;
    // A relative path such as a/.. resolves to no parts; "." still names a folder where an empty
    // string would not.
    return joined.isEmpty() ? QStringLiteral(".") : joined;
}

bool is_system_folder(const QString &folder)
{
    static const QStringList system_folders = {"/bin", "/boot", "/dev", "/etc", "/lib",
                                               "/proc", "/sbin", "/sys", "/usr"};
    const QString normalised = normalise_path(folder);
    // The root itself would scatter pieces among the system's own folders.
    if (normalised == QLatin1String("/"))
        return true;
    // A relative folder matches no entry, as each begins at the root; case counts.
    for (const QString &system : system_folders) {
        if (normalised == system || normalised.startsWith(system + QLatin1Char('/')))
            return true;
    }
    return false;
}

MissingFfmpegText missing_ffmpeg_text()
{
    // Here the system's own FFmpeg runs, from its package.
    const QString box = QStringLiteral("未找到 ffmpeg。请先在终端里运行下面这行安装，装好后重新打开本程序：\n\n"
                                       "sudo apt install ffmpeg");
    return {QStringLiteral("没有找到 ffmpeg —— 请先在终端里运行 sudo apt install ffmpeg 安装，装好后重新打开本程序"),
            box, box, QStringLiteral("未找到 ffmpeg")};
}

QString about_text(const std::optional<QString> &ffmpeg)
{
    // No FFmpeg comes with the program here: the system's runs, whatever its build.
    const QString engine = ffmpeg ? QStringLiteral("FFmpeg（系统自带：%1）").arg(*ffmpeg)
                                  : QStringLiteral("FFmpeg（系统自带，尚未找到：请运行 sudo apt install ffmpeg 安装）");
    return QStringLiteral("本地离线运行：所有处理都在你的电脑上完成，不上传任何文件。\n"
                          "\n"
                          "【本版新增】软件窗口版\n"
                          "\n"
                          "开源组件：Qt 6（LGPL-3.0）、")
           + engine;
}

} // namespace posix_rules
} // namespace platform
