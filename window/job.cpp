#include "job.h"

#include <QThread>

Job::Job(Work work, QObject *parent) : QObject(parent)
{
    thread_ = QThread::create([this, work = std::move(work)] { work(*this); });
    thread_->setParent(this);
    thread_->start();
}

Job::~Job()
{
    stop();
    // A QThread destroyed while it runs ends the process; every FFmpeg run of the work
    // watches the stop flag, so this returns as soon as the child is ended.
    thread_->wait();
}

void Job::post(std::function<void()> result)
{
    QMetaObject::invokeMethod(this, std::move(result), Qt::QueuedConnection);
}
