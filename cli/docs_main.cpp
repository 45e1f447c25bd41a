// Writes the manual page and the shell completions of xiujian-cli into a folder, at build time.
#include "cli_docs.h"
#include "version.h"

#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>

#include <cstdio>

namespace {

// QSaveFile collects the bytes in a temporary file and puts it in place at commit(), so a failed
// open or write leaves an older page or script as it was.
bool write_file(const QString &path, const QString &text)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0 && file.commit();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    // The program's own name is counted, so 2 means exactly one folder was given.
    if (arguments.size() != 2) {
        std::fputs("usage: xiujian-cli-docs FOLDER\n", stderr);
        return 2;
    }
    const QDir folder(arguments.at(1));
    // mkpath also succeeds on a folder that exists. The chain ends at the first failure; files
    // committed before it stay.
    if (!QDir().mkpath(folder.path())
        || !write_file(folder.filePath(QStringLiteral("xiujian-cli.1")), manual_page(VERSION))
        || !write_file(folder.filePath(QStringLiteral("xiujian-cli.bash")), bash_completion())
        || !write_file(folder.filePath(QStringLiteral("_xiujian-cli")), zsh_completion())) {
        std::fputs("xiujian-cli-docs: cannot write into the folder\n", stderr);
        return 1;
    }
    return 0;
}
