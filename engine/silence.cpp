/*
 * Finds quiet stretches by running FFmpeg's silencedetect over a file and reading its log, then
 * turns them into cut points. find_pauses does the run and fills its result from the same captured
 * text, using parse_pauses for the markers. pause_cuts takes the middles of those pauses, and
 * cuts_moved_to_pauses can shift an existing list of cuts onto such middles within a given reach.
 * Apart from the FFmpeg run, these are plain calculations without shared state.
 */
#include "silence.h"

#include "folders.h"
#include "packets.h"
#include "probe.h"
#include "text_util.h"
#include "tool_run.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A pause this close to the start or the end of the sound is the file's own edge, not a
// pause between words: AAC and its kin pad the sound by a few hundredths of a second.
constexpr double edge_guard = 0.05;

// The last words of a failed run, for the reason.
QString failure_reason(const QStringList &lines, const LineRunEnd &end)
{
    // A run that did not start or crashed is described by its own error; otherwise the last
    // non-blank log line is added to the exit code.
    if (end.failed || end.crashed)
        return end.error.isEmpty() ? exit_status_text(end.exit_code, end.crashed) : end.error;
    QString last;
    for (auto line = lines.crbegin(); line != lines.crend() && last.isEmpty(); ++line)
        last = line->trimmed();
    return QStringLiteral("ffmpeg 返回码 %1").arg(exit_status_text(end.exit_code, false))
           + (last.isEmpty() ? QString() : QStringLiteral("：") + left_chars(last, 120));
}

} // namespace

// A start opens a pause with an infinite end, which the next end marker fills in. A start slightly
// below zero is raised to 0.
QList<Pause> parse_pauses(const QString &text)
{
    static const QRegularExpression marker(
        QStringLiteral(R"(silence_(start|end): (-?\d+(?:\.\d+)?(?:e[-+]?\d+)?))"));
    QList<Pause> pauses;
    bool open = false;
    for (auto match = marker.globalMatch(text); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        const double time = found.captured(2).toDouble();
        if (found.captured(1) == QLatin1String("start")) {
            pauses.append({std::max(0.0, time), std::numeric_limits<double>::infinity()});
            open = true;
        } else if (open) {
            pauses.last().end = time;
            open = false;
        }
    }
    return pauses;
}

QList<double> pause_cuts(const QList<Pause> &pauses, double duration)
{
    QList<double> cuts;
    for (const Pause &pause : pauses) {
        // An infinite end counts as touching the end even when the duration is unknown; a finite
        // one can only be compared when it is known.
        const bool at_end = !std::isfinite(pause.end) || (duration > 0 && pause.end >= duration - edge_guard);
        if (pause.start < edge_guard || at_end || pause.end <= pause.start)
            continue;
        const double middle = round_decimals((pause.start + pause.end) / 2, 2);
        // Keeps the result strictly ascending when two middles round to the same value.
        if (cuts.isEmpty() || middle > cuts.last())
            cuts.append(middle);
    }
    return cuts;
}

// Two cuts may land on one pause: 30 and 33 with a middle at 31.5 and a reach of 5 both become
// 31.5, and the duplicate is removed. On equal distance the middle listed first wins.
QList<double> cuts_moved_to_pauses(const QList<double> &cuts, const QList<double> &pause_middles, double reach)
{
    QList<double> moved;
    for (const double cut : cuts) {
        std::optional<double> best;
        for (const double middle : pause_middles) {
            if (std::abs(middle - cut) <= reach && (!best || std::abs(middle - cut) < std::abs(*best - cut)))
                best = middle;
        }
        moved.append(best.value_or(cut));
    }
    std::sort(moved.begin(), moved.end());
    moved.erase(std::unique(moved.begin(), moved.end()), moved.end());
    return moved;
}

// A length of 8 gives 2 s; from 20 upward the cap of 5 holds.
double pause_reach(double length)
{
    return std::min(5.0, length / 4);
}

PauseDetection find_pauses(const QString &filepath, const QString &ffmpeg_path, const PauseSettings &settings,
                           const std::atomic<bool> *stop)
{
    const QString filter = QStringLiteral("silencedetect=n=%1dB:d=%2")
                               .arg(fixed_decimals(settings.threshold_db, 1), fixed_decimals(settings.min_pause, 3));
    // The null output discards the decoded sound, since only the log matters, and -nostats keeps
    // progress lines out of it.
    const QStringList arguments = QStringList{"-hide_banner", "-nostats", "-i", ffmpeg_file_argument(filepath),
                                              "-map", "0:a:0", "-af", filter, "-f", "null", "-"}
                                  + whole_file_timeline();
    QStringList lines;
    const LineRunEnd end = run_by_lines({ffmpeg_path, arguments}, [&](const QString &line) { lines.append(line); }, stop);
    PauseDetection detection;
    // Checked before the log is read, so a stopped run is reported as stopped and not as an FFmpeg
    // failure.
    if (stop && stop->load()) {
        detection.failure = stopped_text();
        return detection;
    }
    const QString text = lines.join(QLatin1Char('\n'));
    const ProbeInfo header = parse_probe_text(text);
    detection.duration = header.duration.value_or(0.0);
    // FFmpeg refuses the map of a file without sound; its header says why.
    const bool any_sound = std::any_of(header.streams.cbegin(), header.streams.cend(),
                                       [](const MediaStream &stream) { return stream.type == StreamType::audio; });
    // This must come before the exit code test, because a silent file also ends in an error. With
    // no streams read at all, the run falls through to that test instead.
    if (!header.streams.isEmpty() && !any_sound) {
        detection.has_sound = false;
        return detection;
    }
    if (end.failed || end.crashed || end.exit_code != 0) {
        detection.failure = failure_reason(lines, end);
        return detection;
    }
    detection.pauses = parse_pauses(text);
    return detection;
}
