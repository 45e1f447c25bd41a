#include "piece_read_ahead.h"

#include "packets.h"

#include <QFileInfo>
#include <QMutexLocker>
#include <QThread>
#include <algorithm>
#include <utility>

namespace {

// Most pieces one read takes: the rest wait for the next.
constexpr qsizetype most_read_together = 64;
// Pieces that together are smaller wait for more (or for the cut's end): FFmpeg's start
// costs about as much as reading this much.
constexpr qint64 least_bytes_a_run = 32LL << 20;
// How often a waiting caller looks at the stop flag.
constexpr unsigned long stop_poll_ms = 50;

// The cut itself keeps one core busy; a second reader only helps beside two more. A reader
// takes about twice as long over a piece as the cut takes to write it: more cores, more
// readers, so that the last pieces are not read after the cut has ended.
int reader_count()
{
    const int cores = QThread::idealThreadCount();
    return cores >= 4 ? std::clamp(cores / 3, 2, 4) : 1;
}

} // namespace

PieceReadAhead::PieceReadAhead(QString ffmpeg_path, const std::atomic<bool> *stop)
    : ffmpeg_path_(std::move(ffmpeg_path)), stop_(stop)
{
    for (int i = reader_count(); i > 0; --i)
        readers_.emplace_back([this] { work(); });
}

PieceReadAhead::~PieceReadAhead()
{
    finish();
}

void PieceReadAhead::add(const QString &path)
{
    const qint64 bytes = QFileInfo(path).size();
    QMutexLocker lock(&mutex_);
    added_.append(path);
    sizes_.append(bytes);
    done_.append(false);
    waiting_bytes_ += bytes;
    changed_.wakeAll();
}

qsizetype PieceReadAhead::read() const
{
    QMutexLocker lock(&mutex_);
    return read_;
}

bool PieceReadAhead::wait_for_all()
{
    const auto stopped = [this] { return stop_ && stop_->load(); };
    QMutexLocker lock(&mutex_);
    complete_ = true;
    changed_.wakeAll();
    while (read_ < added_.size() && !stopped())
        changed_.wait(&mutex_, stop_poll_ms);
    // A reading the stop ended counts as read, and holds nothing.
    return !stopped();
}

void PieceReadAhead::finish()
{
    {
        QMutexLocker lock(&mutex_);
        finishing_ = true;
        changed_.wakeAll();
    }
    for (std::thread &reader : readers_) {
        if (reader.joinable())
            reader.join();
    }
}

void PieceReadAhead::work()
{
    QMutexLocker lock(&mutex_);
    for (;;) {
        while (!finishing_ && !worth_a_run())
            changed_.wait(&mutex_);
        if (finishing_)
            return;
        const qsizetype first = taken_;
        const QStringList batch = added_.mid(first, batch_size());
        for (; taken_ < first + batch.size(); ++taken_)
            waiting_bytes_ -= sizes_[taken_];
        lock.unlock();
        list_streams_together(batch, ffmpeg_path_, stop_);
        lock.relock();
        for (qsizetype i = first; i < first + batch.size(); ++i)
            done_[i] = true;
        while (read_ < done_.size() && done_[read_])
            ++read_;
        changed_.wakeAll();
    }
}

qsizetype PieceReadAhead::batch_size() const
{
    const qsizetype waiting = added_.size() - taken_;
    // Once the cut has ended, the last pieces are shared out where each share is worth a run
    // of its own, so that the readers end together.
    const qsizetype readers = reader_count();
    const bool shared = complete_ && readers > 1 && waiting_bytes_ >= readers * least_bytes_a_run;
    const qsizetype share = shared ? (waiting + readers - 1) / readers : waiting;
    return std::min(share, most_read_together);
}

bool PieceReadAhead::worth_a_run() const
{
    const qsizetype waiting = added_.size() - taken_;
    return waiting > 0 && (complete_ || waiting >= most_read_together || waiting_bytes_ >= least_bytes_a_run);
}
