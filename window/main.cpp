#include "main_window.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("岫剪 · 离线视频智能分切"));
    MainWindow window;
    window.show();
    // Files and folders named on the command line are added as if dropped.
    const QStringList paths = QApplication::arguments().mid(1);
    if (!paths.isEmpty())
        window._add(paths);
    return app.exec();
}
