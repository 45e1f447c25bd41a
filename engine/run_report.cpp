/*
 * Picks FFmpeg's progress figures out of its output one line at a time and keeps the latest of
 * each, so a line without a marker leaves the earlier figures standing.
 */
#include "run_report.h"

#include <QRegularExpression>

void RunReport::read(const QString &line)
{
    // A time before the start ("time=-00:00:09.99", after an empty copy) is no time.
    static const QRegularExpression time_marker(QStringLiteral(R"(time=(\d+):(\d+):(\d+\.\d+))"));
    static const QRegularExpression frame_marker(QStringLiteral(R"(frame=\s*(\d+))"));
    static const QRegularExpression summary(QStringLiteral(R"(video:\s*(\d+)kB\s+audio:\s*(\d+)kB)"));
    // "time=01:02:03.50" gives 3600 + 120 + 3.5 = 3723.5 seconds.
    if (const auto match = time_marker.match(line); match.hasMatch())
        time = match.captured(1).toDouble() * 3600 + match.captured(2).toDouble() * 60
               + match.captured(3).toDouble();
    if (const auto match = frame_marker.match(line); match.hasMatch())
        frames = match.captured(1).toInt();
    if (const auto match = summary.match(line); match.hasMatch())
        media_kb = match.captured(1).toInt() + match.captured(2).toInt();
}

bool RunReport::wrote_media() const
{
    // One positive figure is enough: zero frames with 12 kB of sound still counts.
    return frames.value_or(0) > 0 || media_kb.value_or(0) > 0 || time.value_or(0.0) > 0;
}
