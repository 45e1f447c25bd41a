#pragma once

#include <atomic>
#include <chrono>
#include <thread>

// Raises a stop flag after a delay, from a thread of its own, as a user's cancel would.
class StopLater {
public:
    StopLater(std::atomic<bool> &stop, std::chrono::milliseconds delay)
        : thread_([&stop, delay] {
              std::this_thread::sleep_for(delay);
              stop = true;
          })
    {
    }
    ~StopLater() { join(); }

    void join()
    {
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::thread thread_;
};
