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
