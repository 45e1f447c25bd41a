#pragma once

#include <QString>

// The manual page (troff) and the shell completions, made from the option table at
// build time so that they say what --help says.
QString manual_page(const QString &version);
QString bash_completion();
QString zsh_completion();
