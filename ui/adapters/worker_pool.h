#pragma once
// Work off the UI thread (decoding, reading files): a small pool whose
// results come back on the UI thread. Stopping finishes the work already
// queued before the pool goes, so nothing started is left half done.

#include <QObject>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "composer/ops/composer_ports.h"

namespace tembrel::ui {

class WorkerPool final : public AsyncRunner {
public:
    // context: the UI-thread object whose event loop runs the done callbacks.
    WorkerPool(QObject* context, int threads = 2);
    ~WorkerPool() override;
    void run(std::function<void()> work, std::function<void()> done) override;
    // Finishes every queued job, then stops the threads. Their done
    // callbacks still reach the UI thread if its loop runs.
    void stop();

private:
    void loop();

    QObject* context_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<std::function<void()>, std::function<void()>>> queue_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

}  // namespace tembrel::ui
