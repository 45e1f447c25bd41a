#pragma once

#include <QString>
#include <QStringList>

class MainWindow;
class QCoreApplication;

// Loads Qt's own Chinese texts (the standard buttons, the file and folder dialogs) from
// "translations" beside the program, where the deployment tool puts them, or else from
// Qt's installation. Without them those texts stay English; false then.
bool install_qt_translation(QCoreApplication &app);

// Adds what the command line names, as if it had been dropped onto the window.
void add_command_line(MainWindow &window, const QStringList &arguments);
