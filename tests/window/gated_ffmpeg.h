#pragma once

#include <QDir>
#include <QFile>
#include <QString>

// Stand-in FFmpeg programs written by a test into `folder`. Runs whose last argument
// (the output) matches the shell pattern `pattern` behave as described below; every other
// run goes to `real` (or, when that is empty, ends at once with status 0).
inline QString write_stand_in_ffmpeg(const QString &folder, const QString &name, const QString &pattern,
                                     const QString &action, const QString &real)
{
    const QString path = QDir(folder).filePath(name);
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return QString();
    QString text = QStringLiteral("#!/bin/sh\nfor last; do :; done\n"
                                  "case \"$last\" in\n"
                                  "  %1)\n%2 ;;\n"
                                  "esac\n")
                       .arg(pattern, action);
    text += real.isEmpty() ? QStringLiteral("exit 0\n") : QStringLiteral("exec '%1' \"$@\"\n").arg(real);
    script.write(text.toUtf8());
    script.close();
    script.setPermissions(script.permissions() | QFile::ExeOwner);
    return path;
}

// A matching run first writes a few bytes to its output, then waits until the file `gate`
// exists, and then goes on as any other run.
inline QString write_gated_ffmpeg(const QString &folder, const QString &pattern, const QString &gate,
                                  const QString &real = QString())
{
    return write_stand_in_ffmpeg(folder, QStringLiteral("gated-ffmpeg"), pattern,
                                 QStringLiteral("    printf partial > \"$last\"\n"
                                                "    while [ ! -e '%1' ]; do sleep 0.02; done\n"
                                                "    [ -z '%2' ] && exit 0")
                                     .arg(gate, real),
                                 real);
}

// A matching run prints an error and fails without writing its output.
inline QString write_failing_ffmpeg(const QString &folder, const QString &pattern, const QString &real)
{
    return write_stand_in_ffmpeg(folder, QStringLiteral("failing-ffmpeg"), pattern,
                                 QStringLiteral("    echo 'Conversion failed!' >&2\n    exit 1"), real);
}
