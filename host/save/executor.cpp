/*
 * Runs posted tasks in order on one thread, with a mutex guarding the queue and the stop flag.
 */
#include "host/save/executor.h"

namespace tembrel::host {

// thread_ is declared last, so run finds the mutex and queue already constructed.
WorkerThread::WorkerThread() : thread_([this] { run(); }) {}

WorkerThread::~WorkerThread() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void WorkerThread::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void WorkerThread::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) return;  // stopping, with nothing left
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // The lock is released by now, so a task can itself call post without deadlock.
        task();
    }
}

}  // namespace tembrel::host
