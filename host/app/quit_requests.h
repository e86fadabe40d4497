#pragma once
// The ways the program is told to end from outside the window: a signal
// (a logout, a shutdown, `kill`, Ctrl+C), the session manager, the loss of
// the display. Each ends through the window's close path so the autosave
// waiting for its timer is written first.

#include <QObject>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

class QSocketNotifier;

namespace tembrel::app {

// SIGTERM, SIGHUP and SIGINT while this lives: the handler only writes the
// signal's number to a socket pair, and `requested` runs on the UI thread
// from the event loop. A second one while the first is being served ends
// the process at once, by that signal. The former handlers come back when
// this goes.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(std::function<void(int signal)> requested, QObject* parent = nullptr);
    ~QuitSignals() override;

private:
    std::function<void(int)> requested_;
    int fds_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
};

// The store's way back to the UI thread: the event loop's, except while the
// UI thread waits for a write without one (the display is gone and Qt ends
// the process when the message handler returns): then the wait runs them.
class StoreCallbacks {
public:
    using Post = std::function<void(std::function<void()>)>;
    explicit StoreCallbacks(Post loop) : loop_(std::move(loop)) {}

    // What the store is given; safe from any thread. Needs this to live.
    Post poster();

    // UI thread. Starts holding the callbacks, calls `start`, then runs the
    // callbacks as they come until `finished` is true or `deadline` passes.
    void runUntil(const std::function<void()>& start, const std::function<bool()>& finished,
                  std::chrono::steady_clock::time_point deadline);

private:
    Post loop_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::function<void()>> held_;
    bool holding_ = false;
};

}  // namespace tembrel::app
