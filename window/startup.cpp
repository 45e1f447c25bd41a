/*
 * Two steps of the program's start: installing Qt's Chinese texts and passing the command line's
 * paths to the window.
 */
#include "startup.h"

#include "folders.h"
#include "locate.h"
#include "main_window.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

bool install_qt_translation(QCoreApplication &app)
{
    // The deployment tool merges Qt's catalogues into qt_*.qm; a Qt installation keeps qtbase_*.qm.
    const QStringList folders = {QDir(get_app_dir()).filePath(QStringLiteral("translations")),
                                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
    for (const QString &folder : folders) {
        // Both names are tried in the program's own folder before Qt's, four tries at most, and
        // the first that loads and installs ends the search.
        for (const QString &name : {QStringLiteral("qtbase_zh_CN"), QStringLiteral("qt_zh_CN")}) {
            auto *translator = new QTranslator(&app);
            if (translator->load(name, folder) && QCoreApplication::installTranslator(translator))
                return true;
            // A failed try is deleted here; an installed translator lives on as a child of app.
            delete translator;
        }
    }
    return false;
}

void add_command_line(MainWindow &window, const QStringList &arguments)
{
    const CommandLinePaths given = command_line_paths(arguments);
    // Refused entries are logged one by one and do not stop the accepted ones from being added.
    for (const QString &refused : given.refused)
        window._log(QStringLiteral("不支持网络地址，已忽略：") + refused);
    if (!given.paths.isEmpty())
        window._add(given.paths);
}
