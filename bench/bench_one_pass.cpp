// The fast split of a long file in one pass: the engine's run against FFmpeg's segment
// muxer run bare on the same cut times, and against one FFmpeg run per piece (stream copy
// with input seeking), side by side and alternating, with what each way's pieces hold.

#include "bench_support.h"

#include "keyframes.h"
#include "packets.h"
#include "piece_command.h"
#include "probe.h"
#include "segment_plan.h"
#include "split_task.h"
#include "text_util.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <functional>

using namespace bench;

namespace {

QTextStream out(stdout);

// Ends the whole run with status 1 and never returns, so code after a failed check can rely on
// what the check tested.
[[noreturn]] void fail(const QString &why)
{
    QTextStream(stderr) << "bench_one_pass: " << why << Qt::endl;
    std::exit(1);
}

// Blocks until FFmpeg is done and ends the bench if it fails. Both output streams go to the null
// device, so no pipe can fill up and no console output costs time during a measured run.
void run_ffmpeg(const QString &ffmpeg, const QStringList &arguments)
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(ffmpeg, arguments);
    // The -1 lifts QProcess's default limit of 30 seconds, which a long encode would pass. The
    // wait also returns false when the program could not be started, so the exit code is read only
    // after a real run.
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        fail(QStringLiteral("FFmpeg failed: %1").arg(arguments.join(QLatin1Char(' '))));
}

// Wall time in seconds of everything `work` does. For the three ways of splitting that includes
// emptying their output folder, so each of them carries that cost.
double timed(const std::function<void()> &work)
{
    QElapsedTimer clock;
    clock.start();
    work();
    return clock.nsecsElapsed() / 1e9;
}

// Video packets in every file of `folder`: what the pieces hold together.
qsizetype frames_in(const QString &folder, const QString &ffmpeg)
{
    // A file whose packets cannot be listed adds nothing, so a broken piece shows up as a lower
    // total than the source's.
    qsizetype frames = 0;
    for (const QFileInfo &piece : QDir(folder).entryInfoList(QDir::Files)) {
        if (const auto listing = list_packets(piece.filePath(), ffmpeg, StreamKind::video))
            frames += listing->packets.size();
    }
    return frames;
}

// Empties the folder and hands its path back, so that the call can stand inside an argument list.
// Without it, pieces of an earlier round could be counted by frames_in.
QString fresh(const QString &folder)
{
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    return folder;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const auto option = [&](const QString &name, double fallback) { return number_option(app.arguments(), name, fallback); };
    const double seconds = option(QStringLiteral("--seconds"), 600);
    const int pieces = int(option(QStringLiteral("--pieces"), 60));
    const int rounds = int(option(QStringLiteral("--rounds"), 3));

    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty())
        fail(QStringLiteral("no ffmpeg on the search path"));
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/bench_one_pass-XXXXXX"));
    if (!work.isValid())
        fail(QStringLiteral("no usable temporary folder"));
    const QString media = work.filePath(QStringLiteral("source.mp4"));

    out << "Load average at the start: " << load_average() << Qt::endl;
    out << "Generating " << seconds << " s of 1280x720 H.264 at 30 fps with B-frames, a keyframe every 50 frames"
        << " (between milliseconds), + AAC ..." << Qt::endl;
    const QString length = QString::number(seconds);
    // A fixed GOP of 50 with scene-cut keyframes turned off puts keyframes exactly 50/30 =
    // 1.666667 s apart, so most of them fall on no whole millisecond.
    run_ffmpeg(ffmpeg, {"-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=" + length, "-f", "lavfi",
                        "-i", "sine=frequency=440:sample_rate=48000:duration=" + length, "-c:v", "libx264", "-preset",
                        "ultrafast", "-bf", "2", "-g", "50", "-keyint_min", "50", "-sc_threshold", "0", "-pix_fmt",
                        "yuv420p", "-c:a", "aac", "-shortest", media});
    const RobustDuration probed = probe_duration_robust(media, ffmpeg);

    // The plan the window would cut: equal parts, snapped to keyframes.
    SplitParams params;
    // With the defaults a part is about 600 / 60 = 10 s long, which is six keyframe intervals.
    params.parts = pieces;
    const SegmentPlan planned = calculate_segments(SplitMode::equal, probed.duration, probed.bitrate, params);
    double listing_seconds = 0;
    SnapDecision decision;
    // The lambda fills `decision` by reference while its run is timed. This cost is reported apart
    // and is in none of the splitting times.
    listing_seconds = timed([&] {
        decision = apply_keyframe_snap(media, planned, SplitMode::equal, probed.duration / pieces, ffmpeg,
                                       false, true, false);
    });
    // All three ways copy streams, and a copied piece has to begin on a keyframe. A plan that
    // needs re-encoding would not compare like with like.
    if (!decision.fast_mode)
        fail(QStringLiteral("snapping chose re-encoding: %1").arg(decision.log_lines.join(QLatin1Char(' '))));
    const SegmentPlan &plan = decision.segments;
    const auto source_video = list_packets(media, ffmpeg, StreamKind::video);
    out << "  " << format_size(QFileInfo(media).size()) << ", " << fixed_decimals(probed.duration, 2) << " s, "
        << source_video->packets.size() << " frames; keyframes listed in " << fixed_decimals(listing_seconds, 2)
        << " s (once, while planning)" << Qt::endl
        << "  " << plan.size() << " pieces after snapping" << Qt::endl;

    // The same cuts for FFmpeg's segment muxer, bare: a time just before each keyframe.
    QStringList cut_times;
    // Starts at 1 because the first piece needs no cut before it: 60 pieces give 59 times. A
    // keyframe at 1.666667 s becomes 1.665667, so rounding cannot push the cut to the next
    // keyframe, and 1 ms is far less than the 33 ms of a frame.
    for (qsizetype i = 1; i < plan.size(); ++i)
        cut_times << fixed_decimals(plan[i].start - 0.001, 6);
    const QString engine_folder = work.filePath(QStringLiteral("engine"));
    const QString bare_folder = work.filePath(QStringLiteral("bare"));
    const QString per_piece_folder = work.filePath(QStringLiteral("per-piece"));
    const CutContext context{media, false, QStringLiteral("mp4"), quality_preset(Quality::medium), {}, true, 0.0};

    // A new store for each run means the "bench" record speaks for this run alone. Fewer successes
    // than planned pieces end the bench with the task's log.
    const auto engine = [&] {
        ProgressStore store;
        run_split_task(QStringLiteral("bench"), media, fresh(engine_folder), plan, true, QStringLiteral("中"), false,
                       ffmpeg, store, SplitMode::equal);
        if (store.records.value(QStringLiteral("bench")).success != plan.size())
            fail(store.records.value(QStringLiteral("bench")).log.join(QLatin1Char('\n')));
    };
    const auto bare = [&] {
        run_ffmpeg(ffmpeg, {"-y", "-i", media, "-map", "0", "-c", "copy", "-f", "segment", "-segment_times",
                            cut_times.join(QLatin1Char(',')), "-reset_timestamps", "1",
                            fresh(bare_folder) + "/piece%03d.mp4"});
    };
    // Clears the folder once, then starts one FFmpeg process after another, so process start-up
    // and opening the source are paid for every piece.
    const auto per_piece = [&] {
        fresh(per_piece_folder);
        for (qsizetype i = 0; i < plan.size(); ++i)
            run_ffmpeg(ffmpeg, piece_arguments(PieceForm::copy, context, plan[i],
                                               QStringLiteral("%1/piece%2.mp4").arg(per_piece_folder).arg(i)));
    };

    QList<double> engine_times;
    QList<double> bare_times;
    QList<double> per_piece_times;
    QList<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        // The order turns each round, so drifts of a shared machine fall on every side.
        const QList<std::function<void()>> order = round % 2 == 0
                                                       ? QList<std::function<void()>>{engine, bare, per_piece}
                                                       : QList<std::function<void()>>{per_piece, bare, engine};
        QList<double> times;
        for (const auto &way : order)
            times << timed(way);
        // Odd rounds ran per_piece, bare, engine. Reversing their times restores engine, bare,
        // per_piece, which the fixed indexes below depend on.
        if (round % 2 != 0)
            std::reverse(times.begin(), times.end());
        engine_times << times[0];
        bare_times << times[1];
        per_piece_times << times[2];
        // Taken within a round, where both runs met much the same machine load, rather than from
        // the two medians.
        ratios << times[0] / times[1];
    }

    // The frame counts below describe the last round's pieces, since each round empties the
    // folders, and they are taken after all timing is over.
    const qsizetype source_frames = source_video->packets.size();
    out << Qt::endl
        << "way                      median s  frames in the pieces (source " << source_frames << ")" << Qt::endl
        << "engine, one pass         " << fixed_decimals(median(engine_times), 2).rightJustified(8) << "  "
        << frames_in(engine_folder, ffmpeg) << Qt::endl
        << "segment muxer, bare      " << fixed_decimals(median(bare_times), 2).rightJustified(8) << "  "
        << frames_in(bare_folder, ffmpeg) << Qt::endl
        << "one run per piece        " << fixed_decimals(median(per_piece_times), 2).rightJustified(8) << "  "
        << frames_in(per_piece_folder, ffmpeg) << Qt::endl;
    const auto [lowest, highest] = std::minmax_element(ratios.begin(), ratios.end());
    const double ratio = median(ratios);
    // A ratio below 1 means the engine was the faster one. The speed-up divides the two medians
    // instead of pairing rounds.
    out << Qt::endl
        << "engine / bare segment muxer (median of " << rounds << " rounds): " << fixed_decimals(ratio, 3) << " ("
        << fixed_decimals(*lowest, 3) << "-" << fixed_decimals(*highest, 3) << ")"
        << (ratio <= 1.2 ? " (target 1.2 met)" : " (target 1.2 MISSED)") << Qt::endl
        << "speed-up over one run per piece: " << fixed_decimals(median(per_piece_times) / median(engine_times), 1)
        << " x" << Qt::endl
        << "Load average at the end: " << load_average() << Qt::endl;
    return 0;
}
