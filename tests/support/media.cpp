#include "media.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

QString real_ffmpeg()
{
    return QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
}

QString fake_ffmpeg()
{
    return QStringLiteral(XIUJIAN_FAKE_FFMPEG);
}

bool generate_media(const QStringList &arguments, const QString &output)
{
    QProcess ffmpeg;
    ffmpeg.setStandardInputFile(QProcess::nullDevice());
    ffmpeg.start(real_ffmpeg(), QStringList{"-y", "-v", "error"} + arguments + QStringList{output});
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) {
        qWarning("media generation failed: %s", ffmpeg.readAllStandardError().constData());
        return false;
    }
    return QFileInfo(output).size() > 0;
}

bool make_video(const QString &output, double seconds, int gop_frames, bool with_audio)
{
    const QString length = QString::number(seconds);
    QStringList arguments = {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=" + length};
    if (with_audio)
        arguments += {"-f", "lavfi", "-i", "sine=frequency=440:duration=" + length};
    arguments += {"-c:v", "libx264", "-preset", "ultrafast", "-g", QString::number(gop_frames),
                  "-keyint_min", QString::number(gop_frames), "-sc_threshold", "0",
                  "-pix_fmt", "yuv420p"};
    if (with_audio)
        arguments += {"-c:a", "aac", "-shortest"};
    return generate_media(arguments, output);
}

bool make_audio(const QString &output, double seconds)
{
    return generate_media({"-f", "lavfi", "-i", "sine=frequency=440:duration=" + QString::number(seconds)},
                          output);
}

bool make_scene_video(const QString &output, int parts, double part_seconds)
{
    static const QStringList colours = {"red", "blue", "green", "white", "black", "yellow"};
    QStringList arguments;
    QString filter;
    for (int i = 0; i < parts; ++i) {
        arguments += {"-f", "lavfi", "-i",
                      QStringLiteral("color=c=%1:size=160x120:rate=25:duration=%2")
                          .arg(colours.at(i % colours.size()))
                          .arg(part_seconds)};
        filter += QStringLiteral("[%1:v]").arg(i);
    }
    filter += QStringLiteral("concat=n=%1:v=1:a=0[v]").arg(parts);
    arguments += {"-filter_complex", filter, "-map", "[v]", "-c:v", "libx264", "-preset",
                  "ultrafast", "-pix_fmt", "yuv420p"};
    return generate_media(arguments, output);
}
