#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

// The arguments that make FFmpeg report its progress as key=value lines meant for programs
// ("out_time_us=", "frame=", "total_size=", "progress=end") on standard error, in place of
// the status line meant for people.
QStringList progress_arguments();

// What one FFmpeg run said on standard error: its progress report, the end summary
// ("video:…kB audio:…kB") and the last lines of its own log for a failure's reason.
class FfmpegOutput {
public:
    static constexpr int kept_lines = 12;

    // Reads one line; true when it was a progress line (nothing a person needs to read).
    bool read(const QString &line);

    std::optional<double> time;  // seconds written so far (out_time_us)
    std::optional<int> frames;   // pictures written so far
    bool ended = false;          // FFmpeg reported the end of its work
    std::optional<int> media_kb; // video and audio of the end summary, added up
    bool out_of_space = false;   // a write failed because the disk (or the user's quota) is full

    // Whether anything was said about what was written, and whether it says that at
    // least one picture or some sound was.
    bool heard() const { return time || frames || media_kb; }
    bool wrote_media() const;
    // The last lines of FFmpeg's own log, trailing white space removed.
    const QStringList &tail() const { return tail_; }
    // The tail's last `count` lines that are not blank, each cut to `chars` characters.
    QStringList reason(int count = 6, int chars = 160) const;

private:
    QStringList tail_;
};

// The seconds of a "time=HH:MM:SS.ss" in the status line FFmpeg prints for people, where no
// progress report was asked for (a summary that must be read as FFmpeg printed it).
std::optional<double> status_line_time(const QString &line);

// The last such time in a whole text, such as the stderr of a run that decoded a file.
std::optional<double> last_time_value(const QString &text);

// `arguments` ("-y" first) with the progress report asked for right after "-y".
QStringList with_progress(QStringList arguments);
