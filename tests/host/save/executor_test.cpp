// The I/O worker: order, its own thread, and a stop that finishes the work
// already queued.

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <future>
#include <thread>
#include <vector>

#include "host/save/executor.h"

namespace tembrel::host {
namespace {

TEST(WorkerThread, RunsTasksInOrderOffTheCallersThread) {
    std::vector<int> ran;
    std::vector<std::thread::id> threads;
    {
        WorkerThread worker;
        for (int i = 0; i < 100; ++i)
            worker.post([&, i] {
                ran.push_back(i);
                threads.push_back(std::this_thread::get_id());
            });
    }
    ASSERT_EQ(ran.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(ran[static_cast<std::size_t>(i)], i);
    EXPECT_NE(threads.front(), std::this_thread::get_id());
    EXPECT_EQ(std::count(threads.begin(), threads.end(), threads.front()), 100);
}

// The stop begins while a task is still running and more wait behind it.
TEST(WorkerThread, StopsOnlyOnceEveryQueuedTaskHasRun) {
    std::promise<void> gate;
    std::vector<int> ran;
    std::thread opener;
    {
        WorkerThread worker;
        worker.post([open = gate.get_future().share()] { open.wait(); });
        for (int i = 0; i < 50; ++i) worker.post([&ran, i] { ran.push_back(i); });
        // Work queued by a queued task, while the stop drains.
        worker.post([&] { worker.post([&ran] { ran.push_back(50); }); });
        opener = std::thread([&gate] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));  // lets the destructor begin
            gate.set_value();
        });
    }
    opener.join();
    ASSERT_EQ(ran.size(), 51u);
    for (int i = 0; i <= 50; ++i) EXPECT_EQ(ran[static_cast<std::size_t>(i)], i);
}

}  // namespace
}  // namespace tembrel::host
