#include "startup.h"

#include "locate.h"
#include "main_window.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QTranslator>
#include <QUrl>

bool install_qt_translation(QCoreApplication &app)
{
    // The deployment tool merges Qt's catalogues into qt_*.qm; a Qt installation keeps qtbase_*.qm.
    const QStringList folders = {QDir(get_app_dir()).filePath(QStringLiteral("translations")),
                                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
    for (const QString &folder : folders) {
        for (const QString &name : {QStringLiteral("qtbase_zh_CN"), QStringLiteral("qt_zh_CN")}) {
            auto *translator = new QTranslator(&app);
            if (translator->load(name, folder) && QCoreApplication::installTranslator(translator))
                return true;
            delete translator;
        }
    }
    return false;
}

CommandLinePaths command_line_paths(const QStringList &arguments)
{
    static const QRegularExpression address(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    CommandLinePaths result;
    for (const QString &argument : arguments) {
        if (argument.isEmpty())
            continue;
        if (argument.contains(address)) {
            const QUrl url(argument);
            if (url.isLocalFile() && !url.toLocalFile().isEmpty())
                result.paths.append(url.toLocalFile());
            else
                result.refused.append(argument);
            continue;
        }
        // Relative to the folder the program was started in, not to wherever it is later.
        result.paths.append(QFileInfo(argument).absoluteFilePath());
    }
    return result;
}

void add_command_line(MainWindow &window, const QStringList &arguments)
{
    const CommandLinePaths given = command_line_paths(arguments);
    for (const QString &refused : given.refused)
        window._log(QStringLiteral("不支持网络地址，已忽略：") + refused);
    if (!given.paths.isEmpty())
        window._add(given.paths);
}
