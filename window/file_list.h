#pragma once

#include "media_files.h"

#include <QString>
#include <cstdint>

// One file of the window's list.
struct FileEntry {
    QString path;      // exactly as given or built by the folder walk; no two entries share it
    double dur = 0.0;  // seconds; 0 or less while no duration could be read
    int64_t size = 0;  // bytes; 0 when the path did not exist
    bool is_audio = false;
};
