#pragma once
// An executor whose tasks run only when the test says so, standing in for
// the UI thread's event loop.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>

#include "host/save/executor.h"

namespace tembrel::testing {

class ManualExecutor final : public host::Executor {
public:
    void post(std::function<void()> task) override {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        posted_.notify_all();
    }

    // Runs queued tasks, waiting for more as they are posted, until `done`.
    // A reply that never comes fails the test after `patience` (a thrown
    // error ends the test body) instead of hanging it until CTest's timeout.
    template <class Pred>
    void runUntil(Pred done) {
        while (!done()) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                if (!posted_.wait_for(lock, patience, [&] { return !tasks_.empty(); }))
                    throw std::runtime_error("ManualExecutor: nothing was posted for " +
                                             std::to_string(patience.count()) + " ms; a reply was lost");
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

    std::size_t queued() {
        std::lock_guard lock(mutex_);
        return tasks_.size();
    }

    std::chrono::milliseconds patience{5000};

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> tasks_;
};

}  // namespace tembrel::testing
