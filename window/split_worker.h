#pragma once

#include "batch_run.h"
#include "stop_request.h"

#include <QString>
#include <QThread>

// Runs one batch on its own thread with the engine's batch runner, one FFmpeg child at a
// time, and hands every event of it to the window's thread.
class SplitWorker : public QThread {
    Q_OBJECT

public:
    SplitWorker(const BatchRequest &request, QObject *parent);
    ~SplitWorker() override;

    // Ends the FFmpeg child at work: its unfinished piece is removed, the pieces written so
    // far stay, and nothing after it starts.
    void cancel() { stop.cancel(); }
    // The same, when the window goes away.
    void abort() { stop.abort(); }

    const BatchRequest request;
    StopRequest stop;

signals:
    // Every event of the batch, in order, queued to the window's thread.
    void batch_event(const BatchEvent &event);
    void one_done(int index, const QString &summary);
    void all_done(bool cancelled, const QString &summary);

protected:
    void run() override;
};
