#include "main_window.h"
#include "startup.h"

#include <QApplication>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <cstdio>

int main(int argc, char *argv[])
{
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("岫剪 · 离线视频智能分切"));
    install_qt_translation(app);
    MainWindow window;
    // "--self-check" proves an installation: it prints the first log line, the engine's
    // self-check, and ends with 0 when the check passed.
    if (QApplication::arguments().value(1) == QLatin1String("--self-check")) {
        if (window._self_checking()) {
            QEventLoop wait;
            QObject::connect(&window, &MainWindow::self_checked, &wait, &QEventLoop::quit);
            wait.exec();
        }
        const QString line = window.log->document()->firstBlock().text();
        std::printf("%s\n", line.toUtf8().constData());
        const bool passed = line.startsWith(QStringLiteral("引擎自检：")) && !line.contains(QStringLiteral("未通过"));
        return passed ? 0 : 1;
    }
    window.show();
    // Files and folders named on the command line are added as if dropped.
    add_command_line(window, QApplication::arguments().mid(1));
    return app.exec();
}
