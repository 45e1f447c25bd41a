#pragma once

#include <QString>
#include <optional>

// What FFmpeg's own status and summary lines say about the file it wrote.
struct RunReport {
    std::optional<double> time; // the last "time=", seconds
    std::optional<int> frames;  // the last "frame=": pictures written
    std::optional<int> media_kb; // "video:…kB audio:…kB" of the summary, added up

    void read(const QString &line);

    // Whether the lines said anything about what was written.
    bool heard() const { return time || frames || media_kb; }
    // Whether they say that at least one picture or some sound was written.
    bool wrote_media() const;
};
