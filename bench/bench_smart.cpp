// The three ways of fast and exact cutting side by side on long 720p H.264 with B-frames:
// cuts snapped to keyframes (stream copy), cuts on the frames asked for with only the frames
// around them re-encoded, and every piece re-encoded. Prints the wall times, their ratios,
// and the share of the smart pieces' video packets that are the source's byte for byte.

#include "file_plan.h"
#include "packets.h"
#include "split_task.h"
#include "text_util.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>

namespace {

QTextStream out(stdout);

// Ends the program with status 1. The message goes to standard error, so standard output holds the
// measurements alone. Being noreturn, it lets callers use a pointer or optional straight after the
// check that calls it.
[[noreturn]] void fail(const QString &why)
{
    QTextStream(stderr) << "bench_smart: " << why << Qt::endl;
    std::exit(1);
}

// Takes the word after the first occurrence of `name`. A name that stands last on the line has no
// value and gives `fallback`, just as a missing one does.
QString option(const QStringList &args, const QString &name, const QString &fallback)
{
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : fallback;
}

// (checksum, size) of each video packet, parameter sets and delimiters left out.
QList<QPair<quint32, qint64>> packet_sums(const QString &path)
{
    QProcess ffmpeg;
    // Capital V picks the first video stream that is not an attached picture. Stream copy hands
    // the stored packets on, and framecrc prints a line for each. Types 7, 8 and 9 are H.264's
    // parameter sets and access unit delimiters; with them gone, a copied picture still matches
    // when the headers around it differ.
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-map", "0:V:0", "-c", "copy", "-bsf:v",
                                            "filter_units=remove_types=7|8|9", "-f", "framecrc", "-"});
    ffmpeg.waitForFinished(-1);
    const PacketListing listing =
        parse_framecrc(QString::fromUtf8(ffmpeg.readAllStandardOutput()).split(QLatin1Char('\n')), StreamKind::video);
    QList<QPair<quint32, qint64>> sums;
    for (const Packet &packet : listing.packets)
        sums.append({packet.crc, packet.size});
    return sums;
}

struct WayRun {
    double seconds = 0.0;
    TaskProgress record;
};

// Fast mode moves each cut to its nearest keyframe and copies: its snapping takes evenly
// spaced cuts only, so the bench snaps the random ones as it would and runs the copy.
WayRun cut_snapped(const QString &source, const QList<double> &cuts, const QString &folder)
{
    QElapsedTimer timer;
    // Started before the listing, since finding the keyframes is part of what a snapped cut costs.
    timer.start();
    const auto video = list_packets(source, QStringLiteral("ffmpeg"), StreamKind::video);
    if (!video)
        fail(QStringLiteral("cannot list the source"));
    const QList<double> keys = video->key_times();
    QList<double> bounds = {0.0};
    for (const double time : cuts) {
        // On a tie min_element keeps the first, so the earlier keyframe wins. With keyframes at 0,
        // 10 and 20, a cut at 14.2 goes to 10 and one at 15.3 goes to 20.
        const double key = *std::min_element(keys.begin(), keys.end(), [&](double a, double b) {
            return std::abs(a - time) < std::abs(b - time);
        });
        // Drops a cut that lands on 0 or on the keyframe of the cut before it: 12.1 and 13.5 both
        // go to 10 and give one bound. This needs `cuts` in ascending order, and it can leave
        // fewer pieces than the other two ways make.
        if (key > bounds.last())
            bounds.append(key);
    }
    SplitTask task;
    task.task_id = QStringLiteral("w000");
    task.filepath = source;
    task.outdir = folder;
    task.fast_mode = true;
    task.quality = Quality::medium;
    // Bounds 0, 10, 20 give the pieces 0-10, 10-20 and 20 to the end. The last end lies a second
    // past the last frame's start time, so that frame falls inside the piece.
    for (qsizetype i = 0; i < bounds.size(); ++i)
        task.segments.append({bounds.at(i), i + 1 < bounds.size() ? bounds.at(i + 1) : video->frame_times().last() + 1.0,
                              PieceLabel::body});
    WayRun run;
    // run_task reports through events, and apply_event folds each one into the record that is
    // returned.
    run_task(task, QStringLiteral("ffmpeg"), [&](const TaskEvent &event) { apply_event(run.record, event); });
    run.seconds = timer.elapsed() / 1000.0;
    return run;
}

// Plans and runs the split as the program does. Scene mode is used because it takes a ready list
// of cuts; `fast` and `smart` then choose between the smart way (both true) and full re-encoding
// (both false).
WayRun cut(const QString &source, const QList<double> &cuts, const QString &folder, bool fast, bool smart)
{
    SplitSettings settings;
    settings.mode = SplitMode::scene;
    settings.fast_mode = fast;
    settings.smart = smart;
    settings.output_dir = folder;
    QElapsedTimer timer;
    // Planning is timed along with the cutting, as the keyframe listing is in cut_snapped, so the
    // ratios compare whole jobs.
    timer.start();
    BatchNames names;
    const FilePlan plan = plan_file(0, {source, 0.0, QFileInfo(source).size()}, settings, cuts, QStringLiteral("ffmpeg"), names);
    if (!plan.task)
        fail(QStringLiteral("the plan was skipped: ") + plan.log_lines.join(' '));
    WayRun run;
    run_task(*plan.task, QStringLiteral("ffmpeg"), [&](const TaskEvent &event) { apply_event(run.record, event); });
    run.seconds = timer.elapsed() / 1000.0;
    // A run with failed pieces did less work, so its time would not compare with the others.
    if (run.record.fail > 0)
        fail(QStringLiteral("%1 pieces failed").arg(run.record.fail));
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const double length = option(args, "--seconds", "600").toDouble();
    const int cut_count = option(args, "--cuts", "60").toInt();
    // Frames from one keyframe to the next: 300 (10 s) as the target's source; a phone writes one
    // every second or two.
    const QString gop = option(args, "--gop", "300");
    const bool exact = !args.contains("--no-exact");
    QTemporaryDir dir;
    const QString source = dir.filePath("source.mp4");
    out << "Generating " << length << " s of 1280x720 H.264 (30 fps, GOP " << gop << ", B-frames) + AAC ..." << Qt::endl;
    QProcess generate;
    // scenecut=0 stops x264 from adding keyframes at picture changes, so they come at the GOP
    // length alone: 300 frames at 30 fps is one every 10 s.
    generate.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-f", "lavfi", "-i",
                              "sine=frequency=440:sample_rate=48000", "-t", QString::number(length), "-c:v", "libx264",
                              "-preset", "veryfast", "-g", gop, "-bf", "3", "-x264-params", "scenecut=0", "-pix_fmt",
                              "yuv420p", "-c:a", "aac", source});
    generate.waitForFinished(-1);
    if (generate.exitCode() != 0)
        fail(QString::fromUtf8(generate.readAllStandardError()));

    // The fixed seed gives the same cuts in each run with the same length and count, so times can
    // be compared between runs.
    QRandomGenerator random(15);
    QList<double> cuts;
    // Draws until enough cuts are found, so the count has to fit: they lie between 1 s and
    // `length` - 1 s, at least 1 s apart. For 600 s that is 1 to 599, with ample room for 60.
    while (cuts.size() < cut_count) {
        const double time = round_decimals(1.0 + random.generateDouble() * (length - 2.0), 3);
        if (std::none_of(cuts.begin(), cuts.end(), [&](double other) { return std::abs(other - time) < 1.0; }))
            cuts.append(time);
    }
    // cut_snapped drops repeated keyframes by comparing with the last bound, which works on sorted
    // cuts.
    std::sort(cuts.begin(), cuts.end());

    const WayRun fast = cut_snapped(source, cuts, dir.filePath("fast"));
    out << "fast (cuts on keyframes, copied): " << fixed_decimals(fast.seconds, 1) << " s" << Qt::endl;
    const WayRun smart = cut(source, cuts, dir.filePath("smart"), true, true);
    out << "smart (frames asked for): " << fixed_decimals(smart.seconds, 1) << " s" << Qt::endl;
    std::optional<WayRun> exact_run;
    if (exact) {
        exact_run = cut(source, cuts, dir.filePath("exact"), false, false);
        out << "exact (all re-encoded):   " << fixed_decimals(exact_run->seconds, 1) << " s" << Qt::endl;
    }

    // Checksums are taken once all the runs are over, so reading the files back adds nothing to
    // the times.
    const QList<QPair<quint32, qint64>> source_sums = packet_sums(source);
    const QSet<QPair<quint32, qint64>> source_set(source_sums.begin(), source_sums.end());
    qint64 packets = 0, same = 0;
    int whole = 0;
    for (const SegmentResult &piece : smart.record.results) {
        int piece_same = 0;
        const auto sums = packet_sums(piece.path);
        // `contains` adds 1 for a packet whose checksum and size both occur anywhere in the
        // source; its position is not compared.
        for (const auto &sum : sums)
            piece_same += source_set.contains(sum);
        packets += sums.size();
        same += piece_same;
        // Counts pieces that share no packet with the source, such as one so short that all of it
        // was re-encoded.
        whole += piece_same == 0;
    }
    out << Qt::endl << cut_count << " cuts at random times, " << smart.record.results.size() << " pieces" << Qt::endl;
    out << "smart / fast:  " << fixed_decimals(smart.seconds / fast.seconds, 2) << " (target <= 3)" << Qt::endl;
    if (exact_run)
        out << "exact / smart: " << fixed_decimals(exact_run->seconds / smart.seconds, 2) << " (target >= 5)" << Qt::endl;
    // The divisor is at least 1, so a run without packets prints 0.0 % instead of dividing by
    // zero. 900 of 1000 prints 90.0 %.
    out << "video packets of the smart pieces bit-identical to the source: " << same << " of " << packets << " ("
        << fixed_decimals(100.0 * same / std::max<qint64>(packets, 1), 1) << " %, target >= 85 %); " << whole
        << " pieces without a copied packet" << Qt::endl;
    return 0;
}
