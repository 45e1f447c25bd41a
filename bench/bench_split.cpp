// Measures what the split task runner adds to FFmpeg's own work: the same pieces are
// cut by run_split_task and by a plain shell script running the very same command
// lines, alternately, and the ratio engine/shell is printed for each workload, with
// the runner's peak memory during each run.

#include "keyframes.h"
#include "probe.h"
#include "segment_plan.h"
#include "split_task.h"
#include "text_util.h"

#include "bench_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

using namespace bench;

namespace {

QTextStream out(stdout);

[[noreturn]] void fail(const QString &why)
{
    QTextStream(stderr) << "bench_split: " << why << Qt::endl;
    std::exit(1);
}

// Wraps an argument in single quotes, where the shell expands nothing. A single quote inside has
// to close the quoting, add an escaped quote and open it again: it's becomes 'it'\''s'.
QString shell_quoted(QString argument)
{
    return QLatin1Char('\'') + argument.replace(QLatin1Char('\''), QStringLiteral("'\\''"))
           + QLatin1Char('\'');
}

struct Workload {
    QString title;
    SplitMode mode;
    SegmentPlan plan;
    bool fast = false;
    int pairs = 2; // each pair runs the engine and the shell once, in alternating order
};

// Wall and CPU times are in seconds.
struct Measure {
    double wall = 0;
    double cpu = 0;        // the process and its children
    double runner_cpu = 0; // the engine's own share: the process without its children
};

struct EngineRun {
    Measure measure;
    QStringList commands; // the "  CMD: " lines without their prefix
    qint64 rss_before_kib = 0;
    // Holds -1 when the peak counter could not be reset, since the reading would then include
    // earlier runs.
    qint64 peak_kib = 0;
};

// Holds the paths that both sides share. run_engine comes first, because the command lines it
// collects are what write_script turns into the script for run_shell.
class Bench {
public:
    Bench(QString ffmpeg, QString media, QString folder)
        : ffmpeg_(std::move(ffmpeg)), media_(std::move(media)), folder_(std::move(folder))
    {
    }

    // Runs the split once and returns its times, memory and logged command lines. The FFmpeg path
    // is a parameter so that wrapper scripts can stand in for the real program.
    EngineRun run_engine(const Workload &work, const QString &ffmpeg_path) const
    {
        ProgressStore store;
        EngineRun run;
        // The kernel keeps the peak for the whole life of the process, so it is reset before each
        // run; otherwise a later run would report the highest peak of the earlier ones.
        const bool peak_known = reset_peak();
        run.rss_before_kib = status_kib("VmRSS");
        // CPU times are running totals, so each is read before and after and the difference taken.
        // The children's total covers only processes that have ended and been waited for.
        const double self_before = cpu_seconds(RUSAGE_SELF);
        const double children_before = cpu_seconds(RUSAGE_CHILDREN);
        QElapsedTimer clock;
        clock.start();
        run_split_task(QStringLiteral("bench"), media_, output_folder(), work.plan, work.fast,
                       QStringLiteral("中"), false, ffmpeg_path, store, work.mode);
        run.measure.wall = clock.nsecsElapsed() / 1e9;
        run.measure.runner_cpu = cpu_seconds(RUSAGE_SELF) - self_before;
        // The runner's own time plus what its children added: 0.1 s in the runner and 2.0 s in
        // FFmpeg give 2.1 s.
        run.measure.cpu = run.measure.runner_cpu + cpu_seconds(RUSAGE_CHILDREN) - children_before;
        run.peak_kib = peak_known ? status_kib("VmHWM") : -1;

        const TaskProgress record = store.records.value(QStringLiteral("bench"));
        // A run with missing pieces did less work than the script will, and its time would mean
        // nothing, so every piece must succeed.
        if (record.success != work.plan.size())
            fail(QStringLiteral("the engine cut %1 of %2 pieces:\n%3")
                     .arg(record.success)
                     .arg(work.plan.size())
                     .arg(record.log.join(QLatin1Char('\n'))));
        for (const QString &line : record.log) {
            if (line.startsWith(QLatin1String("  CMD: ")))
                run.commands << line.mid(7);
        }
        return run;
    }

    // The same command lines, one after another in a plain shell script.
    QString write_script(const QStringList &commands, const QString &name,
                         const QString &stderr_target) const
    {
        const QString path = QDir(folder_).filePath(name);
        QFile script(path);
        // Truncating matters because each workload writes its script under the same name, and
        // leftover lines of a longer one would run too.
        if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate))
            fail(QStringLiteral("cannot write %1").arg(path));
        // Declared after the file, so it is destroyed first and flushes its text before the file
        // closes. The script is complete on disk when the path is returned.
        QTextStream text(&script);
        for (const QString &command : commands) {
            // Every bench path is free of blanks, so the logged line splits back exactly.
            QStringList arguments = command.split(QLatin1Char(' '));
            // The first word is replaced by the real FFmpeg, whatever program the logged line
            // named.
            arguments[0] = ffmpeg_;
            for (QString &argument : arguments)
                argument = shell_quoted(argument);
            // The empty input keeps FFmpeg from reading the script's own input. Appending collects
            // the standard error of all commands in one log, and the exit stops the script at the
            // first failure, which run_shell then reports.
            text << arguments.join(QLatin1Char(' ')) << " </dev/null >/dev/null 2>>" << stderr_target
                 << " || exit 1\n";
        }
        return path;
    }

    // Runs a script to its end and measures it the same way as run_engine does, so the two results
    // can be divided.
    Measure run_shell(const QString &script) const
    {
        QProcess shell;
        shell.setStandardInputFile(QProcess::nullDevice());
        const double cpu_before = cpu_seconds(RUSAGE_CHILDREN);
        QElapsedTimer clock;
        clock.start();
        shell.start(QStringLiteral("/bin/sh"), {script});
        // Waiting also collects the shell's CPU time. The shell has waited for each FFmpeg before
        // it ends, so their time is in the children's total when it is read below.
        if (!shell.waitForFinished(-1) || shell.exitStatus() != QProcess::NormalExit
            || shell.exitCode() != 0)
            fail(QStringLiteral("the shell script %1 failed: %2")
                     .arg(script, QString::fromLocal8Bit(shell.readAllStandardError())));
        Measure measure;
        measure.wall = clock.nsecsElapsed() / 1e9;
        measure.cpu = cpu_seconds(RUSAGE_CHILDREN) - cpu_before;
        return measure;
    }

    QString output_folder() const { return QDir(folder_).filePath(QStringLiteral("pieces")); }
    const QString &ffmpeg() const { return ffmpeg_; }
    const QString &folder() const { return folder_; }

private:
    QString ffmpeg_;
    QString media_;
    QString folder_;
};

struct Volume {
    qint64 bytes = 0;
    qint64 lines = 0;
};

// Returns zeros when the file cannot be opened.
Volume stderr_volume(const QString &path)
{
    QFile file(path);
    Volume volume;
    if (!file.open(QIODevice::ReadOnly))
        return volume;
    while (!file.atEnd()) {
        // Reading at most 1 MiB at a time keeps a large debug log out of memory.
        const QByteArray chunk = file.read(1 << 20);
        volume.bytes += chunk.size();
        // FFmpeg rewrites its progress line with a carriage return, so both characters count as
        // line ends.
        volume.lines += chunk.count('\n') + chunk.count('\r');
    }
    return volume;
}

bool generate(const QString &ffmpeg, double seconds, const QString &media)
{
    const QString length = QString::number(seconds);
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    // At 25 frames a second a fixed GOP of 50 puts a keyframe every 2 s. The equal minimum and the
    // disabled scene detection keep that spacing regular, which gives the copy workloads keyframes
    // to snap to.
    process.start(ffmpeg, {"-y", "-v", "error", "-f", "lavfi", "-i",
                           "testsrc2=size=1280x720:rate=25:duration=" + length, "-f", "lavfi", "-i",
                           "sine=frequency=440:sample_rate=48000:duration=" + length, "-c:v",
                           "libx264", "-preset", "ultrafast", "-g", "50", "-keyint_min", "50",
                           "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a",
                           "128k", "-shortest", media});
    // The wait returns false when the program could not start, so the exit code is looked at only
    // after a real run.
    return process.waitForFinished(-1) && process.exitCode() == 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const auto option = [&](const QString &name, double fallback) { return number_option(app.arguments(), name, fallback); };
    const double seconds = option(QStringLiteral("--seconds"), 120);
    const int copy_pairs = int(option(QStringLiteral("--copy-pairs"), 30));
    const int encode_pairs = int(option(QStringLiteral("--encode-pairs"), 4));

    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty())
        fail(QStringLiteral("no ffmpeg on the search path"));
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/bench_split-XXXXXX"));
    // write_script splits the logged commands at blanks, so a blank in this folder's path would
    // break an argument in two.
    if (!work.isValid() || work.path().contains(QLatin1Char(' ')))
        fail(QStringLiteral("no usable temporary folder"));
    const QString media = work.filePath(QStringLiteral("source.mp4"));

    out << "Load average at the start: " << load_average() << Qt::endl;
    out << "Generating " << seconds << " s of 1280x720 H.264 (keyframe every 2 s) + AAC ..." << Qt::endl;
    if (!generate(ffmpeg, seconds, media))
        fail(QStringLiteral("could not generate the media file"));
    const RobustDuration probed = probe_duration_robust(media, ffmpeg);
    out << "  " << format_size(QFileInfo(media).size()) << ", " << fixed_decimals(probed.duration, 2)
        << " s, " << ffmpeg << Qt::endl;

    // Fast plans go through keyframe snapping, as the window sends them.
    const auto fast_plan = [&](SplitMode mode, SplitParams params) {
        const SegmentPlan plan = calculate_segments(mode, probed.duration, probed.bitrate, params);
        // The intended piece length: 120 s in 10 parts gives 12 s. Without a part count the
        // divisor is 1.
        const double planned = probed.duration / std::max(1.0, params.parts.value_or(1));
        return apply_keyframe_snap(media, plan, mode, planned, ffmpeg, false, true, false);
    };
    SplitParams ten;
    ten.parts = 10;
    SplitParams sixty;
    sixty.parts = 60;
    SplitParams three;
    three.parts = 3;
    const SnapDecision snapped_ten = fast_plan(SplitMode::equal, ten);
    const SnapDecision snapped_sixty = fast_plan(SplitMode::equal, sixty);
    // Snapping may decide against copying. The copy workloads would then time the encoder, so the
    // bench stops instead.
    if (!snapped_ten.fast_mode || !snapped_sixty.fast_mode)
        fail(QStringLiteral("keyframe snapping chose re-encoding"));
    // The 60-piece copy gets half the pairs, rounded up: 30 becomes 15 and 1 stays 1, while 0
    // stays 0 and skips the workload. The first entry is also used by the memory runs further
    // down.
    const QList<Workload> workloads = {
        {QStringLiteral("copy, 10 pieces"), SplitMode::equal, snapped_ten.segments, true, copy_pairs},
        {QStringLiteral("copy, 60 pieces"), SplitMode::equal, snapped_sixty.segments, true,
         (copy_pairs + 1) / 2},
        {QStringLiteral("re-encode, 3 pieces"), SplitMode::equal,
         calculate_segments(SplitMode::equal, probed.duration, probed.bitrate, three), false,
         encode_pairs},
    };

    Bench bench(ffmpeg, media, work.path());
    out << Qt::endl
        << "                                    median run (wall)  ratio engine/shell, pairs   runner's  peak memory" << Qt::endl
        << "workload             pieces  pairs  engine s  shell s  median     spread     cpu  cpu/piece  during a run" << Qt::endl;
    QList<double> ratios;
    for (const Workload &workload : workloads) {
        // With no pairs there would be nothing to take a median of, so zero on the command line
        // switches a workload off.
        if (workload.pairs < 1)
            continue;
        // An untimed engine run first when it is cheap: it gives the command lines and
        // fills the page cache for both sides.
        EngineRun first = bench.run_engine(workload, ffmpeg);
        // The script is written once from the first run's commands and reused for every pair.
        const QString script = bench.write_script(first.commands, QStringLiteral("loop.sh"),
                                                  QStringLiteral("/dev/null"));
        QList<Measure> engine_runs;
        QList<Measure> shell_runs;
        QList<double> pair_ratios;
        qint64 peak = first.peak_kib;
        qint64 rss_before = first.rss_before_kib;
        // With 4 encode pairs the engine runs 4 times in total, the first run being counted in
        // pair 0. With 30 copy pairs it runs 31 times, the first uncounted.
        bool reuse_first = !workload.fast; // re-encoding is too slow to run once more untimed
        for (int pair = 0; pair < workload.pairs; ++pair) {
            // Does the engine's half of a pair. Clearing the flag makes sure the first run is
            // counted once at most; memory figures keep the highest value seen over the runs.
            const auto engine_once = [&] {
                const EngineRun run = reuse_first ? first : bench.run_engine(workload, ffmpeg);
                reuse_first = false;
                engine_runs << run.measure;
                peak = std::max(peak, run.peak_kib);
                rss_before = std::max(rss_before, run.rss_before_kib);
            };
            // Alternate the order (E S, S E, E S, ...) so slow drifts of the machine cancel.
            if (pair % 2 == 0) {
                engine_once();
                shell_runs << bench.run_shell(script);
            } else {
                shell_runs << bench.run_shell(script);
                engine_once();
            }
            // In either order both lists have just grown by one, so their last entries belong to
            // the same pair. An engine time of 10.2 s against 10.0 s in the shell gives 1.02.
            pair_ratios << engine_runs.back().wall / shell_runs.back().wall;
        }
        // Takes the field as a member pointer, so wall time and runner CPU share one median
        // routine.
        const auto medians = [](const QList<Measure> &runs, double Measure::*field) {
            QList<double> values;
            for (const Measure &run : runs)
                values << run.*field;
            return median(values);
        };
        QList<double> cpu_ratios;
        // Entries with the same index come from the same pair, so CPU time is compared pair by
        // pair like wall time.
        for (qsizetype i = 0; i < engine_runs.size(); ++i)
            cpu_ratios << engine_runs[i].cpu / shell_runs[i].cpu;
        // Each pair ran back to back, so its ratio holds what the machine was doing then
        // on both sides; the median keeps one burst of other work from moving the result.
        const double ratio = median(pair_ratios);
        ratios << ratio;
        const auto [lowest, highest] = std::minmax_element(pair_ratios.begin(), pair_ratios.end());
        // Spreads the runner's own CPU time over the pieces, in milliseconds: 0.12 s for 10 pieces
        // is 12 ms each.
        const double runner_ms_per_piece = medians(engine_runs, &Measure::runner_cpu) * 1000 / workload.plan.size();
        // The column widths follow the header printed above and have to change together with it.
        out << workload.title.leftJustified(21) << QString::number(workload.plan.size()).rightJustified(6)
            << QString::number(workload.pairs).rightJustified(7)
            << fixed_decimals(medians(engine_runs, &Measure::wall), 2).rightJustified(10)
            << fixed_decimals(medians(shell_runs, &Measure::wall), 2).rightJustified(9)
            << fixed_decimals(ratio, 3).rightJustified(8)
            << (fixed_decimals(*lowest, 2) + QLatin1Char('-') + fixed_decimals(*highest, 2)).rightJustified(11)
            << fixed_decimals(median(cpu_ratios), 3).rightJustified(8)
            << (fixed_decimals(runner_ms_per_piece, 1) + QStringLiteral(" ms")).rightJustified(11) << "  "
            << mib(peak) << " (" << mib(rss_before) << " before)" << Qt::endl;
    }

    // The same 10 pieces with an FFmpeg that prints debug lines for every packet.
    const QString chatty = work.filePath(QStringLiteral("chatty-ffmpeg"));
    {
        // The block closes the file before the script is run; Linux refuses to execute a file that
        // is still open for writing.
        QFile wrapper(chatty);
        if (!wrapper.open(QIODevice::WriteOnly))
            fail(QStringLiteral("cannot write %1").arg(chatty));
        // exec replaces the wrapper's shell with FFmpeg, so exit code and signals are FFmpeg's
        // own. The quoted "$@" hands the runner's arguments on unchanged.
        wrapper.write(QStringLiteral("#!/bin/sh\nexec %1 -loglevel debug -debug_ts \"$@\"\n").arg(shell_quoted(ffmpeg)).toUtf8());
        // Adds the execute bit to the permissions the file already has; without it the runner
        // could not start the script.
        wrapper.setPermissions(wrapper.permissions() | QFileDevice::ExeOwner);
    }
    const Workload &ten_copy = workloads[0];
    const EngineRun quiet = bench.run_engine(ten_copy, ffmpeg);
    const EngineRun loud = bench.run_engine(ten_copy, chatty);
    const QString quiet_log = work.filePath(QStringLiteral("quiet.log"));
    const QString loud_log = work.filePath(QStringLiteral("loud.log"));
    // The engine runs give memory but not how much FFmpeg printed, so the same commands are
    // replayed in the shell with their standard error going to a log that can be counted.
    bench.run_shell(bench.write_script(quiet.commands, QStringLiteral("quiet.sh"), quiet_log));
    QStringList loud_commands = quiet.commands;
    // Swaps the first word, which ends at the first blank, for FFmpeg plus the debug options.
    // write_script splits at blanks again, so the options arrive as separate arguments.
    for (QString &command : loud_commands)
        command.replace(0, command.indexOf(QLatin1Char(' ')), ffmpeg + QStringLiteral(" -loglevel debug -debug_ts"));
    bench.run_shell(bench.write_script(loud_commands, QStringLiteral("loud.sh"), loud_log));
    const Volume quiet_volume = stderr_volume(quiet_log);
    const Volume loud_volume = stderr_volume(loud_log);

    // 200 MB on one line, without a line feed, before FFmpeg does its work.
    const QString endless = work.filePath(QStringLiteral("endless-ffmpeg"));
    {
        QFile wrapper(endless);
        if (!wrapper.open(QIODevice::WriteOnly))
            fail(QStringLiteral("cannot write %1").arg(endless));
        // 209715200 bytes are 200 * 1024 * 1024. The zero bytes are turned into the letter x and
        // sent to standard error, and FFmpeg then starts with the original arguments, so the
        // pieces are still cut and run_engine's check can pass.
        wrapper.write(QStringLiteral("#!/bin/sh\nhead -c 209715200 /dev/zero | tr '\\0' x >&2\nexec %1 \"$@\"\n")
                          .arg(shell_quoted(ffmpeg))
                          .toUtf8());
        wrapper.setPermissions(wrapper.permissions() | QFileDevice::ExeOwner);
    }
    // Shows whether the runner's memory grows with a line that does not end: a runner that held it
    // all would need some 200 MB more than in the usual run.
    const EngineRun endless_run = bench.run_engine(ten_copy, endless);
    // The line and byte figures of the first two rows are counted from the replayed logs; those of
    // the endless row are fixed text that matches the wrapper's output and must change with it.
    out << Qt::endl << "Peak memory of the runner, copy of 10 pieces, by how much FFmpeg prints:" << Qt::endl
        << "  as usual        " << QString::number(quiet_volume.lines).rightJustified(8) << " lines "
        << format_size(quiet_volume.bytes).rightJustified(9) << " of standard error: " << mib(quiet.peak_kib)
        << " (" << mib(quiet.rss_before_kib) << " before)" << Qt::endl
        << "  debug output    " << QString::number(loud_volume.lines).rightJustified(8) << " lines "
        << format_size(loud_volume.bytes).rightJustified(9) << " of standard error: " << mib(loud.peak_kib)
        << " (" << mib(loud.rss_before_kib) << " before)" << Qt::endl
        << "  one endless line       1 line    200.0MB of standard error: " << mib(endless_run.peak_kib)
        << " (" << mib(endless_run.rss_before_kib) << " before)" << Qt::endl;

    // With all workloads switched off there is no ratio to judge, and the largest element of an
    // empty list could not be read.
    if (ratios.isEmpty())
        return 0;
    // The worst workload decides, so a good ratio in one cannot hide a poor one in another. The
    // limit of 1.03 allows the engine 3 % more wall time than the shell. A miss is only printed;
    // the exit code stays 0.
    const double worst = *std::max_element(ratios.begin(), ratios.end());
    out << Qt::endl << "Load average at the end: " << load_average() << Qt::endl
        << "Largest ratio engine/shell (median of pairs): " << fixed_decimals(worst, 3)
        << (worst <= 1.03 ? " (target 1.03 met)" : " (target 1.03 MISSED)") << Qt::endl;
    return 0;
}
