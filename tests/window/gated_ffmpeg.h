#pragma once

#include <QDir>
#include <QFile>
#include <QString>

// A stand-in FFmpeg written by a test into `folder`. A run whose last argument (the
// output) lies in a folder named `gated_folder` first writes a few bytes there, then
// waits until the file `gate` exists (and, without `real`, reports a frame written);
// every other run goes to `real` (or, when that is empty, ends at once with status 0).
inline QString write_gated_ffmpeg(const QString &folder, const QString &gated_folder,
                                  const QString &gate, const QString &real = QString())
{
    const QString path = QDir(folder).filePath(QStringLiteral("gated-ffmpeg"));
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return QString();
    QString text = QStringLiteral("#!/bin/sh\nfor last; do :; done\n"
                                  "case \"$last\" in\n"
                                  "  */%1/*)\n"
                                  "    printf partial > \"$last\"\n"
                                  "    while [ ! -e '%2' ]; do sleep 0.02; done\n"
                                  "    [ -z '%3' ] && printf 'frame=1 time=00:00:01.00\\nvideo:1kB audio:0kB\\n' >&2 && exit 0 ;;\n"
                                  "esac\n")
                       .arg(gated_folder, gate, real);
    text += real.isEmpty() ? QStringLiteral("exit 0\n") : QStringLiteral("exec '%1' \"$@\"\n").arg(real);
    script.write(text.toUtf8());
    script.close();
    script.setPermissions(script.permissions() | QFile::ExeOwner);
    return path;
}
