#pragma once
// Whether the UI thread stalled: a 10 ms timer on it notes the longest gap
// between its firings. A stall inside a synchronous call shows up as the
// gap that ends at the next firing, or as the time since the last one.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>

namespace tembrel::testing {

class Watchdog {
public:
    // Must be made, used and destroyed on the UI thread, while it has a loop.
    Watchdog() {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.elapsed();
            longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
        clock_.start();
        timer_.start(10);
    }
    qint64 longestGapMs() const { return std::max(longest_, clock_.elapsed() - last_); }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0, longest_ = 0;
};

}  // namespace tembrel::testing
