#include "picture_print.h"

#include "folders.h"
#include "text_util.h"
#include "tool_run.h"

#include <QFileInfo>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int print_bytes = 16 * 16;
constexpr int print_limit_ms = 300 * 1000;

QString shrink(const QString &label)
{
    return QStringLiteral("scale=16:16:flags=area,format=gray,setsar=1[%1]").arg(label);
}

// Containers whose seeks land on a keyframe, by the piece's extension.
bool seeks_to_keyframes(const QString &path)
{
    static const QStringList indexed = {QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("m4v"),
                                        QStringLiteral("mkv"), QStringLiteral("webm")};
    return indexed.contains(QFileInfo(path).suffix().toLower());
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

namespace {

std::optional<EndPrints> prints_of(const QString &piece_path, int piece_frames, const QString &source_path,
                                   const SourceWindow &first, const SourceWindow &last, double frame_length,
                                   const QString &ffmpeg_path, const std::atomic<bool> *stop, bool ends_only)
{
    // Each window is decoded from its seek point, and its frames are taken from a little under
    // half a frame before the first one (or half the gap to the frame before it, where frames
    // were dropped and that is less): FFmpeg's times after a seek count from the seek point,
    // and trim rounds its start to the stream's time base, where a time base of one frame
    // (Theora in Ogg: 1/15) turns half a frame before it into the frame before.
    // Unsought, FFmpeg starts the timeline of a container whose times may jump (MPEG-TS, MPEG-PS)
    // at the earliest of the streams it reads: here the picture alone, not every stream as the
    // listing read them. Any input offset keeps the file's own start, so the times move on by
    // one second instead.
    const auto seek = [](const SourceWindow &window) { return fixed_decimals(std::max(window.seek, 0.0), 6); };
    const auto moved_on = [](const SourceWindow &window) { return window.seek > 0 ? 0.0 : 1.0; };
    const auto window_of = [&](const SourceWindow &window, int input) {
        const double step = window.gap_before > 0 ? std::min(frame_length, window.gap_before) : frame_length;
        const double skip = std::max(window.from - std::max(window.seek, 0.0) - 0.45 * step, 0.0)
                            + moved_on(window);
        return QStringLiteral("[%1:v:0]trim=start=%2,setpts=PTS-STARTPTS,trim=end_frame=%3,")
            .arg(input)
            .arg(fixed_decimals(skip, 6))
            .arg(window.count);
    };
    const QString piece_ends =
        ends_only ? QStringLiteral("[0:v:0]trim=end_frame=1,") + shrink("p0") + ";[3:v:0]" + shrink("l")
                        + ";[l]reverse,trim=end_frame=1[p1];[p0][p1]concat=n=2:v=1:a=0[p];"
                  : QStringLiteral("[0:v:0]select='eq(n\\,0)+eq(n\\,%1)',").arg(piece_frames - 1) + shrink("p") + ";";
    const QString graph = piece_ends + window_of(first, 1) + shrink("a") + ";" + window_of(last, 2) + shrink("b") + ";"
                          + "[p][a][b]concat=n=3:v=1:a=0,setpts=N[out]";
    // A seek to 0 is no seek at all: some demuxers (FLV without an index) still jump into the file.
    const auto open_at = [&](const SourceWindow &window) {
        const QStringList input = {"-i", ffmpeg_file_argument(source_path)};
        return window.seek > 0 ? QStringList{"-ss", seek(window)} + input : QStringList{"-itsoffset", "1"} + input;
    };
    const QStringList piece_head = ends_only ? QStringList{"-t", "1"} : QStringList{};
    const QStringList piece_tail =
        ends_only ? QStringList{"-sseof", "-3", "-i", ffmpeg_file_argument(piece_path)} : QStringList{};
    const QStringList arguments = QStringList{"-v", "error"} + piece_head + QStringList{"-i", ffmpeg_file_argument(piece_path)}
                                  + open_at(first) + open_at(last) + piece_tail + QStringList{
                                   "-filter_complex", graph, "-map", "[out]", "-fps_mode", "passthrough",
                                   "-f", "rawvideo", "-"};
    const ToolOutput output = run_awaited({ffmpeg_path, arguments, true, stop}, print_limit_ms);
    // A piece with a single frame gives one print for both of its ends.
    const int piece_prints = piece_frames == 1 ? 1 : 2;
    const int expected = piece_prints + first.count + last.count;
    if (!output.started || output.crashed || output.exit_code != 0
        || output.standard_output.size() != expected * print_bytes)
        return std::nullopt;
    const auto print = [&](int i) { return output.standard_output.mid(i * print_bytes, print_bytes); };
    EndPrints prints;
    prints.piece_first = print(0);
    prints.piece_last = print(piece_prints - 1);
    for (int i = 0; i < first.count; ++i)
        prints.first_window.append(print(piece_prints + i));
    for (int i = 0; i < last.count; ++i)
        prints.last_window.append(print(piece_prints + first.count + i));
    prints.decoded_cleanly = output.standard_error.trimmed().isEmpty();
    return prints;
}

} // namespace

std::optional<EndPrints> end_prints(const QString &piece_path, int piece_frames, const QString &source_path,
                                    const SourceWindow &first, const SourceWindow &last, double frame_length,
                                    const QString &ffmpeg_path, const std::atomic<bool> *stop)
{
    if (piece_frames < 1 || first.count < 1 || last.count < 1 || ffmpeg_path.isEmpty())
        return std::nullopt;
    // A piece in a container that seeks to keyframes is not decoded whole for its two ends: its
    // first picture comes from its first second, its last from its last few seconds; the whole
    // piece is decoded where that gives nothing.
    if (piece_frames > 1 && seeks_to_keyframes(piece_path)) {
        auto prints = prints_of(piece_path, piece_frames, source_path, first, last, frame_length, ffmpeg_path, stop, true);
        if (prints || (stop && stop->load()))
            return prints;
    }
    return prints_of(piece_path, piece_frames, source_path, first, last, frame_length, ffmpeg_path, stop, false);
}

bool shows_frame(const PicturePrint &piece, const QList<PicturePrint> &window, int at)
{
    const double own = print_difference(piece, window.at(at));
    if (own <= same_picture_limit)
        return true;
    if (own > other_picture_limit)
        return false;
    // A neighbour that is the very same picture (a still screen) cannot be told from it. Another
    // must be clearly nearer: where a picture hardly moves, an encoder's skipped blocks leave
    // its frame a little like the one before (a high-speed camera's last frame re-encoded:
    // 0.87 from the frame before, 1.01 from its own, the two 1.11 apart).
    for (qsizetype i = 0; i < window.size(); ++i) {
        const double between = print_difference(window.at(i), window.at(at));
        if (i != at && between > same_picture_limit && print_difference(piece, window.at(i)) + between / 4 <= own)
            return false;
    }
    return true;
}
