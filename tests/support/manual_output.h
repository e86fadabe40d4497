#pragma once
// A stand-in for the sound device: it renders only when the test pumps it,
// so a device that stalls is one the test stops pumping, and a lost one is a
// fault it reports as the back end would.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/engine/audio_context.h"

namespace tembrel::testing {

// Where a stand-in device waits as a sound server that stopped answering
// would: shut, a call through it blocks until the test opens it.
class Gate {
public:
    void shut() {
        std::lock_guard lock(mutex_);
        shut_ = true;
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            shut_ = false;
        }
        changed_.notify_all();
    }
    void pass() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !shut_; });
        --waiting_;
    }
    // A call waits here now.
    bool waiting() {
        std::lock_guard lock(mutex_);
        return waiting_ > 0;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool shut_ = false;
    int waiting_ = 0;
};

class ManualOutput : public audio::OutputStream {
public:
    // What the test keeps once the context owns the stream.
    struct Handle {
        Render render = nullptr;
        void* user = nullptr;
        std::atomic<bool>* fault = nullptr;
        std::atomic<int> opened{0}, starts{0}, stops{0}, closes{0};
        // open(), start() and close() pass these first.
        Gate openGate, startGate, closeGate;

        // One device callback of `frames` stereo frames; returns them.
        std::vector<float> pump(unsigned frames = 256) {
            std::vector<float> out(static_cast<std::size_t>(frames) * 2, 1.0f);
            render(user, out.data(), frames, false);
            return out;
        }
        // The back end reporting that it cannot go on.
        void fail() { fault->store(true, std::memory_order_release); }
    };

    explicit ManualOutput(std::shared_ptr<Handle> handle, unsigned rate = 48000)
        : handle_(std::move(handle)), rate_(rate) {}

    unsigned sampleRate() const override { return rate_; }
    unsigned channels() const override { return 2; }
    void open(Render render, void* user, std::atomic<bool>& fault) override {
        handle_->openGate.pass();
        handle_->render = render;
        handle_->user = user;
        handle_->fault = &fault;
        ++handle_->opened;
    }
    void start() override {
        handle_->startGate.pass();
        ++handle_->starts;
    }
    void stop() override { ++handle_->stops; }
    void close() override {
        handle_->closeGate.pass();
        ++handle_->closes;
    }
    unsigned bufferFrames() const override { return 256; }
    double latencySeconds() const override { return 0; }

private:
    std::shared_ptr<Handle> handle_;
    unsigned rate_;
};

}  // namespace tembrel::testing
