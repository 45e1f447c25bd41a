#pragma once

#include <QString>

// The version both programs show.
inline const QString VERSION = QStringLiteral("v7.0.4");
