#pragma once

#include "main_window.h"

#include <QPlainTextEdit>
#include <QStringList>
#include <QTest>

// The lines of the window's log panel, in order.
inline QStringList log_lines(const MainWindow &window)
{
    return window.log->toPlainText().split(QLatin1Char('\n'));
}

// Waits until the self-check that the window runs at its start has written its line.
inline bool self_check_ended(const MainWindow &window)
{
    return QTest::qWaitFor([&] { return !window._self_checking(); }, 30000);
}
