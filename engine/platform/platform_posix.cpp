#include "platform.h"
#include "rules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace platform {

void hide_child_console(QProcess &) {}

void keep_child_tree(QProcess &process)
{
    // A wrapper that does not exec its FFmpeg (package managers ship such wrappers)
    // would leave the real one running, parentless, if only the wrapper were killed.
#ifdef __linux__
    // The child also dies with this program when it is killed outright. The signal is
    // sent when the thread that started the child ends, not the process: every run
    // starts and awaits its child on one thread (tool_run), which outlives the child.
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before the signal was asked for.
        if (::getppid() != parent)
            ::_exit(127);
    });
#else
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
#endif
}

void end_child_tree(QProcess &process)
{
    // The group keeps the child's number while the child is not yet awaited.
    const qint64 pid = process.processId();
    if (pid > 0)
        ::kill(-pid_t(pid), SIGKILL);
    process.kill();
}

QString ffmpeg_file_name() { return QStringLiteral("ffmpeg"); }

MissingFfmpegText missing_ffmpeg_text() { return posix_rules::missing_ffmpeg_text(); }

QString about_text(const std::optional<QString> &ffmpeg) { return posix_rules::about_text(ffmpeg); }

std::optional<QString> find_ffmpeg_on_search_path()
{
    const QString found = QStandardPaths::findExecutable(ffmpeg_file_name());
    if (found.isEmpty())
        return std::nullopt;
    return found;
}

bool open_folder(const QString &folder)
{
    return QProcess::startDetached(QStringLiteral("xdg-open"), {normalise_path(folder)});
}

bool is_full_path(const QString &path) { return posix_rules::is_full_path(path); }

QString normalise_path(const QString &path) { return posix_rules::normalise_path(path); }

bool is_system_folder(const QString &folder) { return posix_rules::is_system_folder(folder); }

QString file_identity_key(const QString &path)
{
    return posix_rules::normalise_path(QFileInfo(path).absoluteFilePath());
}

QString exit_text(int exit_code, bool crashed)
{
    if (!crashed)
        return QString::number(exit_code);
    // Qt reports the number of the signal that ended the child.
    const char *name = sigabbrev_np(exit_code);
    if (!name)
        return QStringLiteral("信号 %1").arg(exit_code);
    return QStringLiteral("信号 %1（SIG%2）").arg(exit_code).arg(QLatin1String(name));
}

int file_name_units(const QString &name)
{
    return int(QFile::encodeName(name).size());
}

QChar path_separator() { return QLatin1Char('/'); }

bool is_path_separator(QChar c) { return c == QLatin1Char('/'); }

namespace {
std::atomic<bool> *interrupt_flag = nullptr;

extern "C" void raise_interrupt_flag(int)
{
    interrupt_flag->store(true);
}
} // namespace

void raise_on_interrupt(std::atomic<bool> *flag)
{
    interrupt_flag = flag;
    struct sigaction action = {};
    action.sa_handler = raise_interrupt_flag;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr); // the terminal closed, as a console closes on Windows
    // A reader that went away (`| head`, a closed log window) makes writes fail, as on Windows,
    // instead of ending the program with a piece half written.
    ::signal(SIGPIPE, SIG_IGN);
}

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

void use_utf8_console() {}

bool process_running(qint64 pid)
{
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

} // namespace platform
