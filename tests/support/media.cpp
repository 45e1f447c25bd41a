/*
 * Builds test clips by running FFmpeg as a child process and reads facts about media files back
 * from what such tools print. Each generator puts together an argument list and hands it to
 * generate_media, which runs it through run_ffmpeg and then checks the output's size. The DivX
 * generator goes further: it splits an encoded stream into pictures, regroups them by hand and has
 * FFmpeg copy the result into an AVI. The readers start processes of their own and parse the text
 * or count the bytes. Every run blocks the caller until the child ends or a time limit passes.
 */
#include "media.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QProcess>
#include <QStandardPaths>
#include <cstdlib>

QString real_ffmpeg()
{
    // The result is empty when no ffmpeg is found, which is what REQUIRE_FFMPEG tests for.
    return QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
}

QString fake_ffmpeg()
{
    return QStringLiteral(XIUJIAN_FAKE_FFMPEG);
}

bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A short write counts as failure too, and an existing file is truncated first.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool write_program(const QString &path, const QString &text)
{
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly) || script.write(text.toUtf8()) < 0)
        return false;
    // Closing flushes the buffered text, so the script is complete on disk before it becomes
    // runnable.
    script.close();
    return script.setPermissions(script.permissions() | QFile::ExeOwner);
}

bool run_ffmpeg(const QStringList &arguments)
{
    QProcess ffmpeg;
    // FFmpeg reads key commands from its standard input; the null device keeps it from taking the
    // test runner's.
    ffmpeg.setStandardInputFile(QProcess::nullDevice());
    ffmpeg.start(real_ffmpeg(), QStringList{"-y", "-v", "error"} + arguments);
    // waitForFinished is false after 120 s and also when the program could not start, so both end
    // here along with a non-zero exit.
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) {
        qWarning("media generation failed: %s", ffmpeg.readAllStandardError().constData());
        return false;
    }
    return true;
}

bool generate_media(const QStringList &arguments, const QString &output)
{
    // A run can end with status 0 and still write nothing; a missing file has size 0 as well, so
    // both count as failure.
    return run_ffmpeg(arguments + QStringList{output}) && QFileInfo(output).size() > 0;
}

bool make_video(const QString &output, double seconds, int gop_frames, bool with_audio)
{
    const QString length = QString::number(seconds);
    QStringList arguments = {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=" + length};
    if (with_audio)
        arguments += {"-f", "lavfi", "-i", "sine=frequency=440:duration=" + length};
    // Equal -g and -keyint_min, with scene-cut detection off, pin the keyframes to a fixed grid:
    // gop_frames of 25 over 2 s puts them at 0 s and 1 s.
    arguments += {"-c:v", "libx264", "-preset", "ultrafast", "-g", QString::number(gop_frames),
                  "-keyint_min", QString::number(gop_frames), "-sc_threshold", "0",
                  "-pix_fmt", "yuv420p"};
    if (with_audio)
        arguments += {"-c:a", "aac", "-shortest"};
    return generate_media(arguments, output);
}

bool make_audio(const QString &output, double seconds)
{
    return generate_media({"-f", "lavfi", "-i", "sine=frequency=440:duration=" + QString::number(seconds)},
                          output);
}

bool make_scene_video(const QString &output, int parts, double part_seconds)
{
    static const QStringList colours = {"red", "blue", "green", "white", "black", "yellow"};
    QStringList arguments;
    QString filter;
    for (int i = 0; i < parts; ++i) {
        // Colours repeat after six parts (the seventh is red again), but neighbours still differ,
        // so every join is a visible change.
        arguments += {"-f", "lavfi", "-i",
                      QStringLiteral("color=c=%1:size=160x120:rate=25:duration=%2")
                          .arg(colours.at(i % colours.size()))
                          .arg(part_seconds)};
        filter += QStringLiteral("[%1:v]").arg(i);
    }
    // For two parts the whole graph reads [0:v][1:v]concat=n=2:v=1:a=0[v].
    filter += QStringLiteral("concat=n=%1:v=1:a=0[v]").arg(parts);
    arguments += {"-filter_complex", filter, "-map", "[v]", "-c:v", "libx264", "-preset",
                  "ultrafast", "-pix_fmt", "yuv420p"};
    return generate_media(arguments, output);
}

bool make_cut_video(const QString &output)
{
    // One picture held for `frames` frames.
    const auto still = [](const QString &source, int frames) {
        // The loop filter counts extra repeats, hence frames - 1: 75 frames are one original and
        // 74 repeats. setpts then numbers the times afresh, so the last frame starts at 74/25 =
        // 2.96 s.
        return QStringLiteral("%1=s=400x225:r=25:d=1,trim=end_frame=1,loop=loop=%2:size=1:start=0,"
                              "setpts=N/25/TB")
            .arg(source)
            .arg(frames - 1);
    };
    const QString graph =
        QStringLiteral("smptebars=s=320x180:r=25:d=3,format=yuv420p,setsar=1[a];"
                       "mandelbrot=s=160x90:r=25:maxiter=100:start_scale=3:end_scale=0.002:end_pts=125,"
                       "trim=duration=5,scale=320:180[zoom];"
                       "testsrc=s=120x90:r=25:d=5[box];"
                       "[zoom][box]overlay=x='(W-w)/2*(1+sin(t*7))':y='(H-h)/2*(1+cos(t*5))',"
                       "format=yuv420p,setsar=1[b];"
                       "%1,crop=320:180:0:0,format=yuv420p,setsar=1[c];"
                       "%1,crop=320:180:64:36,format=yuv420p,setsar=1[d];"
                       "[a][b][c][d]concat=n=4:v=1:a=0[v]")
            .arg(still(QStringLiteral("testsrc2"), 75));
    return generate_media({"-filter_complex", graph, "-map", "[v]", "-c:v", "libx264", "-preset",
                           "ultrafast", "-pix_fmt", "yuv420p"},
                          output);
}

QString describe_media(const QString &path)
{
    QProcess ffmpeg;
    ffmpeg.setStandardInputFile(QProcess::nullDevice());
    ffmpeg.start(real_ffmpeg(), {"-hide_banner", "-i", path});
    // With no output file named, FFmpeg exits with an error even after describing the input, so
    // the exit code is not consulted.
    ffmpeg.waitForFinished(60000);
    return QString::fromUtf8(ffmpeg.readAllStandardError());
}

double media_duration(const QString &path)
{
    // The fraction is required, so "Duration: N/A" does not match and gives 0. "00:01:02.50" gives
    // 60 + 2.5 = 62.5.
    static const QRegularExpression marker(QStringLiteral(R"(Duration: (\d+):(\d+):(\d+\.\d+))"));
    const QRegularExpressionMatch match = marker.match(describe_media(path));
    if (!match.hasMatch())
        return 0.0;
    return match.captured(1).toDouble() * 3600 + match.captured(2).toDouble() * 60
           + match.captured(3).toDouble();
}

int video_frames(const QString &path)
{
    QProcess ffmpeg;
    ffmpeg.setStandardInputFile(QProcess::nullDevice());
    ffmpeg.start(real_ffmpeg(), {"-hide_banner", "-i", path, "-map", "0:v:0", "-c", "copy", "-f", "null", "-"});
    ffmpeg.waitForFinished(60000);
    static const QRegularExpression marker(QStringLiteral(R"(frame=\s*(\d+))"));
    int frames = -1;
    // FFmpeg reports its progress repeatedly; the last match is the final total, and -1 stays when
    // there is no match.
    for (auto it = marker.globalMatch(QString::fromUtf8(ffmpeg.readAllStandardError())); it.hasNext();)
        frames = it.next().captured(1).toInt();
    return frames;
}

namespace {

// The explicit length is needed because the bytes begin with zeros, where a plain C string would
// end.
const QByteArray vop_start("\x00\x00\x01\xb6", 4);
// A P-VOP that is not coded (time increment of 5 bits, as at 25 fps), padded to 7 bytes.
const QByteArray placeholder("\x00\x00\x01\xb6\x50\x4f\x7f", 7);
// Packed B-frames are announced by a "p" after the DivX version and build.
const QByteArray packed_marker("\x00\x00\x01\xb2"
                               "DivX503b1393p",
                               17);

// An IVF file (the simplest container FFmpeg reads packets from as they are) of MPEG-4 packets.
QByteArray ivf_of(const QList<QByteArray> &packets)
{
    QByteArray ivf("DKIF");
    // Writes the lowest byte first, as IVF requires: 160 in two bytes becomes a0 00.
    const auto put = [&ivf](quint64 value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            ivf.append(char(value >> (8 * i) & 0xff));
    };
    put(0, 2);
    put(32, 2);
    ivf.append("XVID");
    put(160, 2);
    put(120, 2);
    put(25, 4); // time base 1/25
    put(1, 4);
    put(quint64(packets.size()), 4);
    put(0, 4);
    // Each packet has a 12-byte header of size and time. The time is the index in 1/25 s ticks, so
    // packet 25 starts at 1 s.
    for (qsizetype i = 0; i < packets.size(); ++i) {
        put(quint64(packets[i].size()), 4);
        put(quint64(i), 8);
        ivf.append(packets[i]);
    }
    return ivf;
}

} // namespace

bool make_divx_avi(const QString &output, double seconds, bool packed, const QList<int> &dropped)
{
    const QString elementary = output + QStringLiteral(".m4v");
    if (!generate_media({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=" + QString::number(seconds),
                         "-c:v", "mpeg4", "-q:v", "5", "-g", "25", "-bf", packed ? "1" : "0", "-f", "m4v"},
                        elementary))
        return false;
    QFile file(elementary);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray stream = file.readAll();
    file.close();
    QFile::remove(elementary);

    // One picture a VOP; the headers before the first go with it.
    QList<QByteArray> pictures;
    // A picture runs up to the next start code, so headers between two pictures stay at the end of
    // the earlier one. When no start code follows, next is -1: mid takes the rest and the loop
    // ends.
    for (qsizetype at = stream.indexOf(vop_start), next = 0; at >= 0; at = next) {
        next = stream.indexOf(vop_start, at + 4);
        const qsizetype begin = pictures.isEmpty() ? 0 : at;
        pictures.append(stream.mid(begin, next < 0 ? -1 : next - begin));
    }
    if (pictures.isEmpty())
        return false;
    // The marker has to stand among the headers, ahead of the first picture's start code.
    if (packed)
        pictures[0].insert(pictures[0].indexOf(vop_start), packed_marker);
    // The top two bits after the start code give the coding type, 2 being a B-picture: 0x96 >> 6
    // is 2.
    const auto is_b = [&](qsizetype i) {
        const QByteArray &picture = pictures.at(i);
        const qsizetype at = picture.indexOf(vop_start);
        return at >= 0 && at + 4 < picture.size() && (quint8(picture.at(at + 4)) >> 6) == 2;
    };
    QList<QByteArray> packets;
    // Each branch adds as many packets as it uses pictures, so the count and the frame rate hold:
    // I, P, B becomes I, P+B, placeholder. Indexes in `dropped` follow the stream's coding order.
    for (qsizetype i = 0; i < pictures.size(); ++i) {
        if (dropped.contains(int(i))) {
            packets.append(placeholder);
        } else if (packed && i + 1 < pictures.size() && is_b(i + 1)) {
            packets.append(pictures[i] + pictures[i + 1]);
            packets.append(placeholder);
            // The B-picture has already gone out with its predecessor, so it is skipped here.
            ++i;
        } else {
            packets.append(pictures[i]);
        }
    }
    const QString ivf_path = output + QStringLiteral(".ivf");
    QFile ivf(ivf_path);
    if (!ivf.open(QIODevice::WriteOnly) || ivf.write(ivf_of(packets)) < 0)
        return false;
    ivf.close();
    // Stream copy keeps the hand-made packets as they are; encoding again would undo the packing.
    const bool made = generate_media({"-i", ivf_path, "-c", "copy", "-vtag", "XVID"}, output);
    QFile::remove(ivf_path);
    return made;
}

QString ffprobe(const QStringList &arguments)
{
    QProcess probe;
    probe.setStandardInputFile(QProcess::nullDevice());
    probe.start(QStringLiteral("ffprobe"), QStringList{"-v", "quiet"} + arguments);
    probe.waitForFinished(60000);
    // Only standard output is returned, so a probe that prints nothing or cannot start gives an
    // empty string.
    return QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
}

qint64 decoded_samples(const QString &path)
{
    QProcess ffmpeg;
    ffmpeg.setStandardInputFile(QProcess::nullDevice());
    ffmpeg.start(real_ffmpeg(), {"-v", "error", "-i", path, "-map", "0:a:0", "-ac", "1", "-f", "s16le", "-"});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        return -1;
    // Mixing to one channel makes each sample exactly two bytes whatever the source layout: 88200
    // bytes are 44100 samples.
    return ffmpeg.readAllStandardOutput().size() / 2;
}

double mean_sample_difference(const QByteArray &a, const QByteArray &b)
{
    // Real differences cannot exceed 255, so 1e9 fails any sensible threshold and also avoids
    // dividing by zero.
    if (a.size() != b.size() || a.isEmpty())
        return 1e9;
    double sum = 0;
    // The quint8 casts matter where char is signed: without them ff against 00 would differ by 1,
    // not 255.
    for (qsizetype i = 0; i < a.size(); ++i)
        sum += std::abs(int(quint8(a[i])) - int(quint8(b[i])));
    return sum / double(a.size());
}
