/*
 * Builds one PNG with a row for each cut: the picture before it, the picture after it, its time
 * and its score. write_cut_sheet puts the pictures and the filter graph into a temporary folder,
 * lets FFmpeg compose the sheet there and copies it to its place. It returns nothing on success
 * and otherwise the reason as text; the folder is removed on either way out. The layout takes the
 * row height from the first picture after a cut, so the pictures need to be of one size.
 */
#include "cut_sheet.h"

#include "ffmpeg_output.h"
#include "folders.h"
#include "text_util.h"
#include "tool_run.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

namespace {

constexpr int gap = 4;          // pixels between rows and around the sheet
constexpr int time_column = 130;
constexpr int score_column = 90;
constexpr int font_size = 18;

// A PNG's height, from its header chunk (IHDR: width, then height, big-endian).
int png_height(const QByteArray &png)
{
    // Signature 8 bytes, chunk length 4, chunk type 4 and width 4 put the height at bytes 20 to
    // 23, hence at least 24. A result of 0 means no usable picture.
    if (png.size() < 24 || !png.startsWith("\x89PNG\r\n\x1a\n"))
        return 0;
    return int(qFromBigEndian<quint32>(png.constData() + 20));
}

QString sequence_input(const QString &folder, const QString &prefix)
{
    QString escaped = QDir::toNativeSeparators(folder);
    // FFmpeg reads the path as a number pattern, so a percent sign in the folder's name must be
    // doubled. The pattern added afterwards keeps its single one.
    escaped.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return join_path(escaped, prefix + QStringLiteral("%05d.png"));
}

// drawtext of one cell; the text is digits, a dot, a space and a letter, so it
// needs neither quoting beyond the quotes nor a font with Chinese in it.
QString text_cell(const QString &text, int x, int row_top, int row_height)
{
    // th is the height of the drawn text, which FFmpeg knows when drawing; the expression centres
    // the text in its row.
    return QStringLiteral("drawtext=text='%1':x=%2:y=%3+(%4-th)/2:fontsize=%5:fontcolor=white")
        .arg(text)
        .arg(x)
        .arg(row_top)
        .arg(row_height)
        .arg(font_size);
}

// NewOnly refuses a file that exists. The flush brings a late write error, such as a full disk,
// into the result instead of losing it when the file closes.
bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::NewOnly) && file.write(bytes) == bytes.size() && file.flush();
}

} // namespace

QString cut_sheet_graph(const QList<CutPictures> &pictures, int row_height)
{
    const qsizetype rows = pictures.size();
    const int pair_width = 2 * cut_thumbnail_width;
    QStringList cells;
    for (qsizetype i = 0; i < rows; ++i) {
        // Must match the margin and padding given to tile. With a row height of 90, the rows start
        // at 4, 98 and 192.
        const int top = gap + int(i) * (row_height + gap);
        // The text starts 12 pixels right of the picture pair, and the pad below widens the sheet
        // by the two columns plus the same 12. Changing one of them means changing the other.
        cells << text_cell(fixed_decimals(pictures[i].cut, 2) + QStringLiteral(" s"), gap + pair_width + 12, top, row_height)
              << text_cell(fixed_decimals(pictures[i].score, 1), gap + pair_width + 12 + time_column, top, row_height);
    }
    // tile stacks the pairs, one a row; pad makes room on the right for the text.
    return QStringLiteral("[0:v][1:v]hstack,tile=1x%1:margin=%2:padding=%2:color=0x202020,"
                          "pad=iw+%3:ih:0:0:color=0x202020,%4")
        .arg(rows)
        .arg(gap)
        .arg(time_column + score_column + 12)
        .arg(cells.join(QLatin1Char(',')));
}

QStringList cut_sheet_arguments(const QString &graph_file, const QString &folder, const QString &output)
{
    // The "b" pictures are the first input, so hstack puts them on the left. The graph is passed
    // as a file because it grows by two drawtext filters a row and could outgrow the command line.
    // tile gathers the rows into one picture, hence one output frame.
    return {"-hide_banner", "-nostats", "-v", "error", "-framerate", "1", "-i", sequence_input(folder, "b"),
            "-framerate", "1", "-i", sequence_input(folder, "a"), "-filter_complex_script",
            QDir::toNativeSeparators(graph_file),
            "-frames:v", "1", "-update", "1", "-f", "image2", "-c:v", "png", output};
}

std::optional<QString> write_cut_sheet(const QList<CutPictures> &pictures, const QString &ffmpeg_path,
                                       const QString &sheet_path, const std::atomic<bool> *stop)
{
    // exists() follows a link and is false for one whose target is gone, so links are asked for
    // separately.
    if (QFileInfo::exists(sheet_path) || QFileInfo(sheet_path).isSymLink())
        return QStringLiteral("文件已存在，不替换：") + QDir::toNativeSeparators(sheet_path);
    const int row_height = pictures.isEmpty() ? 0 : png_height(pictures.first().after);
    if (row_height <= 0)
        return QStringLiteral("没有可用的切点画面");
    const QTemporaryDir folder;
    if (!folder.isValid())
        return QStringLiteral("无法创建临时文件夹：") + folder.errorString();
    for (qsizetype i = 0; i < pictures.size(); ++i) {
        // Gives 00001.png for the first cut, the form and width the %05d of sequence_input looks
        // for.
        const QString number = QStringLiteral("%1.png").arg(i + 1, 5, 10, QLatin1Char('0'));
        if (!write_file(folder.filePath("b" + number), pictures[i].before)
            || !write_file(folder.filePath("a" + number), pictures[i].after))
            return QStringLiteral("无法写入临时文件夹：") + folder.path();
    }
    const QString graph_file = folder.filePath(QStringLiteral("graph.txt"));
    if (!write_file(graph_file, cut_sheet_graph(pictures, row_height).toUtf8()))
        return QStringLiteral("无法写入临时文件夹：") + folder.path();
    // Composed inside the temporary folder, so a failed or stopped run leaves no half-written
    // sheet at sheet_path.
    const QString composed = folder.filePath(QStringLiteral("sheet.png"));
    FfmpegOutput output;
    const LineRunEnd end = run_by_lines(
        {ffmpeg_path, cut_sheet_arguments(graph_file, folder.path(), QDir::toNativeSeparators(composed))},
        [&](const QString &line) { output.read(line); }, stop);
    if (end.failed || end.crashed)
        return end.error;
    // The file is checked as well, since an exit code of 0 alone does not prove that a picture was
    // written.
    if (end.exit_code != 0 || !QFileInfo::exists(composed)) {
        const QStringList reason = output.reason(1, 120);
        return QStringLiteral("ffmpeg 返回码 %1").arg(end.exit_code)
               + (reason.isEmpty() ? QString() : QStringLiteral("：") + reason.first().trimmed());
    }
    // QFile::copy never replaces: a file that appeared meanwhile stays as it is.
    QFile sheet(composed);
    if (!sheet.copy(sheet_path))
        return QStringLiteral("无法写入 %1：%2").arg(QDir::toNativeSeparators(sheet_path), sheet.errorString());
    return std::nullopt;
}
