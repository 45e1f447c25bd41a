#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>

// Child processes of this process that still exist, running or not yet awaited
// (zombies count); -1 where the system has no /proc to ask.
inline int child_process_count()
{
    QDir proc(QStringLiteral("/proc"));
    if (!proc.exists(QStringLiteral("self")))
        return -1;
    const QByteArray me = QByteArray::number(QCoreApplication::applicationPid());
    int count = 0;
    for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        entry.toLongLong(&numeric);
        QFile stat(proc.filePath(entry + QStringLiteral("/stat")));
        if (!numeric || !stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces, so read after its last ')'.
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(1) == me)
            ++count;
    }
    return count;
}

// Processes other than this one whose command line or environment holds `marker`. A
// grandchild is reparented when its parent dies, so counting children cannot see it;
// the environment survives exec, the command line does not.
inline QList<qint64> processes_marked(const QByteArray &marker)
{
    QList<qint64> found;
    const qint64 me = QCoreApplication::applicationPid();
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric || pid == me)
            continue;
        for (const char *name : {"/cmdline", "/environ"}) {
            QFile file(QStringLiteral("/proc/") + entry + QLatin1String(name));
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(marker)) {
                found.append(pid);
                break;
            }
        }
    }
    return found;
}
