#pragma once

#include <QString>
#include <cstdio>
#if __has_include(<unistd.h>)
#include <unistd.h>
#else
#include <io.h>
#endif

// Collects what this process writes to its standard error from construction to take().
class StderrCapture {
public:
    StderrCapture()
    {
        std::fflush(stderr);
        saved_ = dup(2);
        file_ = std::tmpfile();
        if (file_)
            dup2(fileno(file_), 2);
        else
            close(saved_);
    }

    ~StderrCapture() { take(); }

    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    // Ends the capture and returns what was written.
    QString take()
    {
        if (!file_)
            return {};
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        QByteArray bytes;
        std::rewind(file_);
        char buffer[4096];
        for (size_t read; (read = std::fread(buffer, 1, sizeof buffer, file_)) > 0;)
            bytes.append(buffer, qsizetype(read));
        std::fclose(file_);
        file_ = nullptr;
        return QString::fromUtf8(bytes);
    }

private:
    int saved_ = -1;
    std::FILE *file_ = nullptr;
};
