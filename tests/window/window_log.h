#pragma once

#include "main_window.h"

#include <QPlainTextEdit>
#include <QStringList>

// The lines of the window's log panel, in order.
inline QStringList log_lines(const MainWindow &window)
{
    return window.log->toPlainText().split(QLatin1Char('\n'));
}
