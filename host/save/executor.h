#pragma once
// Where a piece of work runs: the UI thread's event loop, or a worker.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tembrel::host {

class Executor {
public:
    virtual ~Executor() = default;
    // Queues `task`; it never runs inside post itself. Tasks run in the order
    // they were posted.
    virtual void post(std::function<void()> task) = 0;
};

// One thread that runs its tasks one after another. The destructor drains:
// it returns once every task posted before it, and every task those post
// in turn, has run. Whoever stops it must keep what queued tasks use alive
// until then, and a task that posts itself forever never lets it stop.
class WorkerThread final : public Executor {
public:
    WorkerThread();
    ~WorkerThread() override;
    void post(std::function<void()> task) override;

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tembrel::host
