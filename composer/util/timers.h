#pragma once
// Timers of the UI thread. The program runs them on Qt's event loop; tests
// and the command-line tool step a ManualTimers by hand, so timing-driven
// behaviour (autosave wait, scheduler ticks, frames) is deterministic.

#include <cstdint>
#include <functional>
#include <map>

namespace tembrel {

class Timers {
public:
    using Id = std::uint64_t;  // 0 is never issued
    virtual ~Timers() = default;

    // Runs fn once after ms milliseconds, on the UI thread.
    virtual Id setTimeout(double ms, std::function<void()> fn) = 0;
    // Runs fn every ms milliseconds until cleared.
    virtual Id setInterval(double ms, std::function<void()> fn) = 0;
    // Runs fn at the next display frame with the frame time in ms.
    virtual Id requestFrame(std::function<void(double)> fn) = 0;
    // Clearing an id that already fired or was cleared does nothing.
    virtual void clear(Id id) = 0;
    // Monotonic milliseconds.
    virtual double now() const = 0;
};

// Timers that only move when advanced. Frames fire every frameMs.
class ManualTimers : public Timers {
public:
    explicit ManualTimers(double frameMs = 1000.0 / 60.0) : frameMs_(frameMs) {}

    Id setTimeout(double ms, std::function<void()> fn) override;
    Id setInterval(double ms, std::function<void()> fn) override;
    Id requestFrame(std::function<void(double)> fn) override;
    void clear(Id id) override;
    double now() const override { return now_; }

    // Moves time forward by ms, firing everything due in time order.
    void advance(double ms);
    // Fires what is due now without moving time.
    void runDue() { advance(0); }
    std::size_t pending() const { return entries_.size(); }

private:
    struct Entry {
        double due;
        double interval;  // 0 for one-shot
        std::function<void()> fn;
        std::function<void(double)> frameFn;
    };
    Id add(double due, double interval, std::function<void()> fn, std::function<void(double)> frameFn);

    double now_ = 0;
    double frameMs_;
    Id next_ = 1;
    std::map<Id, Entry> entries_;
};

}  // namespace tembrel
