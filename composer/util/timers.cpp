#include "composer/util/timers.h"

#include <cmath>
#include <limits>

namespace tembrel {

Timers::Id ManualTimers::add(double due, double interval, std::function<void()> fn,
                             std::function<void(double)> frameFn) {
    Id id = next_++;
    entries_.emplace(id, Entry{due, interval, std::move(fn), std::move(frameFn)});
    return id;
}

Timers::Id ManualTimers::setTimeout(double ms, std::function<void()> fn) {
    return add(now_ + std::max(0.0, ms), 0, std::move(fn), nullptr);
}

Timers::Id ManualTimers::setInterval(double ms, std::function<void()> fn) {
    double step = std::max(1.0, ms);
    return add(now_ + step, step, std::move(fn), nullptr);
}

Timers::Id ManualTimers::requestFrame(std::function<void(double)> fn) {
    // The next frame boundary strictly after now. Rounding can put
    // floor(now / frameMs) one frame short when now sits on a boundary,
    // which would fire the frame at once, forever; step past it.
    double k = std::floor(now_ / frameMs_) + 1;
    while (k * frameMs_ <= now_) ++k;
    double due = k * frameMs_;
    return add(due, 0, nullptr, std::move(fn));
}

void ManualTimers::clear(Id id) { entries_.erase(id); }

void ManualTimers::advance(double ms) {
    const double end = now_ + std::max(0.0, ms);
    for (;;) {
        // Earliest due entry; ties fire in the order they were made.
        Id best = 0;
        double bestDue = std::numeric_limits<double>::infinity();
        for (const auto& [id, e] : entries_)
            if (e.due < bestDue) {
                bestDue = e.due;
                best = id;
            }
        if (best == 0 || bestDue > end) break;
        now_ = std::max(now_, bestDue);
        Entry e = entries_.at(best);
        if (e.interval > 0)
            entries_.at(best).due += e.interval;
        else
            entries_.erase(best);
        if (e.frameFn)
            e.frameFn(now_);
        else
            e.fn();
    }
    now_ = end;
}

}  // namespace tembrel
