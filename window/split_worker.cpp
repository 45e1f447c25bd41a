/*
 * Forwards each event of run_batch as a signal, and follows the end of a file or of the batch with
 * a second signal carrying its summary.
 */
#include "split_worker.h"

#include "run_text.h"

SplitWorker::SplitWorker(const BatchRequest &request, QObject *parent) : QThread(parent), request(request)
{
    // A queued signal can carry only a type that Qt's meta-type system knows.
    qRegisterMetaType<BatchEvent>();
}

SplitWorker::~SplitWorker()
{
    // A QThread destroyed while it runs ends the process.
    abort();
    // Blocks until run() has returned, as it still uses request and stop.
    wait();
}

void SplitWorker::run()
{
    run_batch(request, [this](const BatchEvent &event) {
        emit batch_event(event);
        if (const auto *ended = std::get_if<FileEnded>(&event)) {
            emit one_done(ended->task, QStringLiteral("成功 %1 / 失败 %2").arg(ended->summary.written).arg(ended->summary.failed));
        } else if (const auto *batch = std::get_if<BatchEnded>(&event)) {
            emit all_done(batch->summary.status == BatchStatus::cancelled, summary_text(batch->summary));
        }
    }, stop);
}
