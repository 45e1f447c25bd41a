#include "picture_print.h"

#include "folders.h"
#include "text_util.h"
#include "tool_run.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int print_bytes = 16 * 16;
constexpr int print_limit_ms = 300 * 1000;

QString shrink(const QString &label)
{
    return QStringLiteral("scale=16:16:flags=area,format=gray,setsar=1[%1]").arg(label);
}

} // namespace

double print_difference(const PicturePrint &a, const PicturePrint &b)
{
    if (a.size() != print_bytes || b.size() != print_bytes)
        return 255.0;
    long total = 0;
    for (int i = 0; i < print_bytes; ++i)
        total += std::abs(int(quint8(a[i])) - int(quint8(b[i])));
    return double(total) / print_bytes;
}

std::optional<QList<PicturePrint>> end_prints(const QString &piece_path, int piece_frames,
                                              const QString &source_path, double first, double last,
                                              double frame_length, const QString &ffmpeg_path,
                                              const std::atomic<bool> *stop)
{
    if (piece_frames < 1 || ffmpeg_path.isEmpty())
        return std::nullopt;
    // Each source frame is reached by seeking half a frame before it: FFmpeg decodes from the
    // keyframe before and drops what is shown before that time.
    const auto seek = [&](double time) { return fixed_decimals(std::max(time - frame_length / 2, 0.0), 6); };
    const QString graph =
        QStringLiteral("[0:v:0]select='eq(n\\,0)+eq(n\\,%1)',").arg(piece_frames - 1) + shrink("p") + ";"
        + "[1:v:0]trim=end_frame=1," + shrink("a") + ";" + "[2:v:0]trim=end_frame=1," + shrink("b") + ";"
        + "[p][a][b]concat=n=3:v=1:a=0,setpts=N[out]";
    const QStringList arguments = {"-v", "error", "-i", ffmpeg_file_argument(piece_path),
                                   "-ss", seek(first), "-i", ffmpeg_file_argument(source_path),
                                   "-ss", seek(last), "-i", ffmpeg_file_argument(source_path),
                                   "-filter_complex", graph, "-map", "[out]", "-fps_mode", "passthrough",
                                   "-f", "rawvideo", "-"};
    const ToolOutput output = run_awaited({ffmpeg_path, arguments, true, stop}, print_limit_ms);
    // A piece with a single frame gives one print for both of its ends.
    const int expected = piece_frames == 1 ? 3 : 4;
    if (!output.started || output.crashed || output.exit_code != 0
        || output.standard_output.size() != expected * print_bytes)
        return std::nullopt;
    QList<PicturePrint> prints;
    for (int i = 0; i < expected; ++i)
        prints.append(output.standard_output.mid(i * print_bytes, print_bytes));
    if (piece_frames == 1)
        prints.insert(1, prints.first());
    return prints;
}
