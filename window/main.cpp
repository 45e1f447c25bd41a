#include "main_window.h"
#include "startup.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("岫剪 · 离线视频智能分切"));
    install_qt_translation(app);
    MainWindow window;
    window.show();
    // Files and folders named on the command line are added as if dropped.
    add_command_line(window, QApplication::arguments().mid(1));
    return app.exec();
}
