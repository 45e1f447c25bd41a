#pragma once

#include "media_files.h"

#include <QString>
#include <cstdint>

// One file of the window's list.
struct FileEntry {
    QString path;      // exactly as given or built by the folder walk; no two entries share it
    double dur = 0.0;  // seconds; 0 or less while no duration could be read
    int64_t size = 0;  // bytes; 0 when the path did not exist
    bool is_audio = false; // a guess from the extension until the probe has read the streams
};

// The columns of the file table.
enum FileColumn { name_column = 0, duration_column = 1, size_column = 2, state_column = 3, folder_column = 4 };
