#pragma once

#include <QMutex>
#include <QStringList>
#include <QWaitCondition>
#include <atomic>
#include <thread>
#include <vector>

// Reads finished pieces back on a thread of its own while FFmpeg goes on cutting the next
// ones, so that each piece's check finds its packet listing ready (list_streams takes it).
// A run starts once the pieces waiting are worth FFmpeg's start, or once no more will
// come: short pieces are read together. Where the machine has cores to spare, two
// readers take turns.
class PieceReadAhead {
public:
    PieceReadAhead(QString ffmpeg_path, const std::atomic<bool> *stop);
    ~PieceReadAhead();
    PieceReadAhead(const PieceReadAhead &) = delete;
    PieceReadAhead &operator=(const PieceReadAhead &) = delete;

    void add(const QString &path);
    // How many of the pieces added have been read, from the first on without a gap (a
    // reading that failed leaves its pieces to be listed one by one).
    qsizetype read() const;
    // Says that no more pieces will come and waits until every piece added is read; false
    // when a stop came first.
    bool wait_for_all();
    // Ends the reading: the child at work, if any, ends with the stop; returns when it has.
    void finish();

private:
    void work();
    bool worth_a_run() const;
    qsizetype batch_size() const; // how many of the waiting pieces the next run takes

    const QString ffmpeg_path_;
    const std::atomic<bool> *stop_;
    mutable QMutex mutex_;
    QWaitCondition changed_;
    QStringList added_;
    QList<qint64> sizes_; // one an added piece
    QList<bool> done_;    // one an added piece
    qint64 waiting_bytes_ = 0; // of the pieces added and not yet taken
    bool complete_ = false;    // no more pieces will be added
    qsizetype taken_ = 0;
    qsizetype read_ = 0; // the added pieces read, counted from the first until one is not
    bool finishing_ = false;
    std::vector<std::thread> readers_;
};
