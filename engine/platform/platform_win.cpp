#include "platform.h"
#include "rules.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>

#include <windows.h>

namespace platform {

namespace {

// The exit code that QProcess::kill() leaves; Qt reports it as a crash.
constexpr UINT killed_exit_code = 0xF291;

const QString child_job_name = QStringLiteral("xiujian_child_job");

// Owns the job object of one child; closing it ends whatever is left of the tree.
class ChildJob : public QObject {
public:
    explicit ChildJob(QProcess *process) : QObject(process) { setObjectName(child_job_name); }
    ~ChildJob() override
    {
        if (handle)
            CloseHandle(handle);
    }
    HANDLE handle = nullptr;
};

HANDLE job_for(DWORD process_id)
{
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job)
        return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    HANDLE child = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, process_id);
    const bool assigned = child
                          && SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)
                          && AssignProcessToJobObject(job, child);
    if (child)
        CloseHandle(child);
    if (!assigned) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

} // namespace

void hide_child_console(QProcess &process)
{
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *args) {
        args->flags |= CREATE_NO_WINDOW;
    });
}

void keep_child_tree(QProcess &process)
{
    // Qt emits started() inside start(), right after CreateProcess returns: the child joins
    // the job long before a wrapper could have started its FFmpeg, which then belongs to it too.
    auto *job = new ChildJob(&process);
    QObject::connect(&process, &QProcess::started, job, [job, &process] {
        job->handle = job_for(DWORD(process.processId()));
    });
}

void end_child_tree(QProcess &process)
{
    const auto *job = static_cast<const ChildJob *>(
        process.findChild<QObject *>(child_job_name, Qt::FindDirectChildrenOnly));
    if (job && job->handle)
        TerminateJobObject(job->handle, killed_exit_code);
    process.kill();
}

QString ffmpeg_file_name() { return QStringLiteral("ffmpeg.exe"); }

MissingFfmpegText missing_ffmpeg_text() { return windows_rules::missing_ffmpeg_text(); }

QString about_text(const std::optional<QString> &) { return windows_rules::about_text(); }

std::optional<QString> find_ffmpeg_on_search_path()
{
    // `where` is started with the ordinary creation flags, unlike FFmpeg.
    QProcess where;
    where.setStandardInputFile(QProcess::nullDevice());
    const QDeadlineTimer deadline(5000);
    where.start(QStringLiteral("where"), {QStringLiteral("ffmpeg")});
    if (!where.waitForStarted(int(deadline.remainingTime())))
        return std::nullopt;
    if (!where.waitForFinished(int(qMax<qint64>(deadline.remainingTime(), 1)))) {
        where.kill();
        where.waitForFinished(-1);
        return std::nullopt;
    }
    if (where.exitStatus() != QProcess::NormalExit || where.exitCode() != 0)
        return std::nullopt;
    return windows_rules::where_first_path(where.readAllStandardOutput(), GetACP(),
                                           [](const QByteArray &bytes) { return QString::fromLocal8Bit(bytes); });
}

bool open_folder(const QString &folder)
{
    return QProcess::startDetached(QStringLiteral("explorer"), {normalise_path(folder)});
}

bool is_full_path(const QString &path) { return windows_rules::is_full_path(path); }

QString normalise_path(const QString &path) { return windows_rules::normalise_path(path); }

bool is_system_folder(const QString &folder) { return windows_rules::is_system_folder(folder); }

QString file_identity_key(const QString &path)
{
    return windows_rules::identity_key(QFileInfo(path).absoluteFilePath());
}

QString exit_text(int exit_code, bool crashed)
{
    // Status codes of informational severity and up (0x40000000…) are Windows' own, such
    // as 0x40010004 for a child ended from outside; Qt reports only some as crashes.
    if (crashed || quint32(exit_code) >= 0x40000000u)
        return windows_rules::crash_text(quint32(exit_code));
    return QString::number(exit_code);
}

int file_name_units(const QString &name)
{
    return int(name.size());
}

QChar path_separator() { return QLatin1Char('\\'); }

bool is_path_separator(QChar c) { return c == QLatin1Char('\\') || c == QLatin1Char('/'); }

namespace {
std::atomic<bool> *interrupt_flag = nullptr;

BOOL WINAPI raise_interrupt_flag(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    interrupt_flag->store(true);
    // Closing the console ends the process once this returns: give the runner a moment
    // to end the child and remove its piece.
    if (event == CTRL_CLOSE_EVENT)
        Sleep(2000);
    return TRUE;
}
} // namespace

void raise_on_interrupt(std::atomic<bool> *flag)
{
    interrupt_flag = flag;
    SetConsoleCtrlHandler(raise_interrupt_flag, TRUE);
}

bool stderr_is_terminal()
{
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void use_utf8_console() { SetConsoleOutputCP(CP_UTF8); }

bool process_running(qint64 pid)
{
    if (pid <= 0)
        return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
}

} // namespace platform
