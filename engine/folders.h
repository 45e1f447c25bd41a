#pragma once

#include <QString>
#include <optional>

// Creates `folder` with every missing parent; an existing folder is fine. When that
// fails, the system's description of the failure.
std::optional<QString> create_folder(const QString &folder);
