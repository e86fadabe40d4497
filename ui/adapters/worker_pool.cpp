/*
 * Runs jobs on a fixed set of threads and posts their completion callbacks to the context's
 * thread. run queues a pair under the mutex, and loop takes pairs from the front. stop lets the
 * threads drain the queue before joining them.
 */
#include "ui/adapters/worker_pool.h"

#include "ui/adapters/qt_timers.h"

namespace tembrel::ui {

WorkerPool::WorkerPool(QObject* context, int threads) : context_(context) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { loop(); });
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::run(std::function<void()> work, std::function<void()> done) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            queue_.emplace_back(std::move(work), std::move(done));
            wake_.notify_one();
            return;
        }
    }
    // Stopped: the work still runs, here, so its caller hears back.
    if (work) work();
    if (done) uiPoster(context_)(std::move(done));
}

// Can be called again, as the destructor does, since the joined threads are cleared. It must not
// be called from a job, because a thread cannot join itself.
void WorkerPool::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
}

void WorkerPool::loop() {
    const auto post = uiPoster(context_);
    for (;;) {
        std::pair<std::function<void()>, std::function<void()>> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, and nothing left
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        // Runs with the mutex released, so other threads can take jobs meanwhile and the work may
        // itself call run.
        if (job.first) job.first();
        if (job.second) post(std::move(job.second));
    }
}

}  // namespace tembrel::ui
