#pragma once

#include <atomic>

// How a front door asks a run to stop: the FFmpeg child at work is ended at once, its
// unfinished piece removed, and nothing after it starts. A cancel is the user's choice; an
// abort ends the run because its owner is going away (the window closes). Both members are
// lock-free atomics, so a signal handler may raise the flag.
class StopRequest {
public:
    void cancel() { raised_ = true; }
    void abort()
    {
        aborted_ = true;
        raised_ = true;
    }
    bool raised() const { return raised_; }
    bool cancelled() const { return raised_ && !aborted_; }
    // The flag a child run watches; raising it counts as a cancel.
    std::atomic<bool> *flag() { return &raised_; }
    const std::atomic<bool> *flag() const { return &raised_; }

private:
    std::atomic<bool> raised_{false};
    std::atomic<bool> aborted_{false};
};
