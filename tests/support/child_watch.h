#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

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

// Whether process `pid` still runs: it exists and is not a zombie waiting to be awaited.
inline bool process_running(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2, 1) != "Z";
}

// Children of this process (and their process groups, as the engine starts every child
// as the head of one) are killed once `limit` has passed, so that a test waiting for a
// child that never ends fails within seconds: QtTest's own limit of 300 s would abort
// the whole program and drop every later result. A test checks `fired()` last.
class HangLimit {
public:
    explicit HangLimit(std::chrono::milliseconds limit)
        : thread_([this, limit] {
              std::unique_lock lock(mutex_);
              if (done_cv_.wait_for(lock, limit, [this] { return done_; }))
                  return;
              fired_ = true;
              for (const qint64 pid : children()) {
                  ::kill(-pid_t(pid), SIGKILL);
                  ::kill(pid_t(pid), SIGKILL);
              }
          })
    {
    }
    ~HangLimit() { end(); }

    // Stops watching; true when the limit had passed and children were killed.
    bool fired()
    {
        end();
        return fired_;
    }

private:
    static QList<qint64> children()
    {
        QList<qint64> found;
        const QByteArray me = QByteArray::number(QCoreApplication::applicationPid());
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = stat.readAll();
            const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 1 && fields.at(1) == me)
                found.append(entry.toLongLong());
        }
        return found;
    }

    void end()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::atomic<bool> fired_ = false;
    std::thread thread_;
};
