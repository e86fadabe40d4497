/*
 * Renders a graph of fixed length into one buffer on a worker thread and reports back to the UI
 * thread. suspend() records the frames to halt at; the worker looks each quantum's frame up,
 * halts, posts an event and sleeps until resume() or the destructor wakes it.
 * dispatchControlEvents() takes one posted event at a time and runs the matching handler on the UI
 * thread. The shared state is guarded by the core's renderMutex, which the worker holds while it
 * renders, and two atomics let the UI thread look without taking it.
 */
#include "audio/engine/offline_audio_context.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "audio/engine/render/context_core.h"
#include "audio/engine/render/denormals.h"

namespace tembrel::audio {

struct OfflineAudioContext::Worker {
    // Guarded by core->renderMutex.
    std::map<std::int64_t, std::function<void()>> suspensions;  // frame -> handler (UI side)
    // Separate from the handlers because the two entries end at different times: the worker erases
    // this one as it halts, the UI thread takes the handler when it dispatches the event.
    std::map<std::int64_t, Pending> requested;                  // frames the worker halts at
    // Stays true after resume() until the worker has woken, so a test for a render still waiting
    // must look at resumeRequested too.
    bool halted = false;
    bool resumeRequested = false;
    bool stopping = false;
    std::condition_variable resumed;
    // Control events posted by the worker for the UI thread.
    enum class Kind { Suspended, Complete };
    struct Event {
        Kind kind;
        std::int64_t frame;
    };
    std::deque<Event> posted;
    // Size of `posted` and `halted`, readable without the lock: the UI thread
    // looks here first, so it never queues on the lock the worker holds
    // while it renders.
    std::atomic<std::size_t> postedCount{0};
    std::atomic<bool> haltedFlag{false};
    std::thread thread;
    // Set once and not cleared, so a context renders a single time.
    bool started = false;
};

OfflineAudioContext::OfflineAudioContext(int numberOfChannels, std::size_t length, float sampleRate)
    : BaseAudioContext(sampleRate, std::clamp(numberOfChannels, 1, 32), true),
      length_(length),
      channels_(numberOfChannels),
      worker_(std::make_unique<Worker>()) {
    buffer_ = std::make_shared<AudioBuffer>(numberOfChannels, length, sampleRate);
    setState(AudioContextState::Suspended);
}

// The flag is set under the lock so that a worker about to sleep cannot miss the notification. It
// may be waiting at a halt or for handlers, hence the two condition variables. The join must come
// before the members go, since the thread holds bare pointers to them.
OfflineAudioContext::~OfflineAudioContext() {
    if (worker_->thread.joinable()) {
        {
            std::lock_guard lock(core_->renderMutex);
            worker_->stopping = true;
        }
        worker_->resumed.notify_all();
        core_->handledCv.notify_all();
        worker_->thread.join();
    }
    core_->stopHelpers();
}

void OfflineAudioContext::startRendering(std::function<void(AudioBufferPtr)> onComplete) {
    core_->assertUiThread();
    if (worker_->started) throw std::logic_error("startRendering: rendering was already started");
    worker_->started = true;
    onComplete_ = std::move(onComplete);
    setState(AudioContextState::Running);
    core_->startHelpers(threads_);
    ContextCore* core = core_.get();
    Worker* w = worker_.get();
    AudioBuffer* out = buffer_.get();
    const auto total = static_cast<std::int64_t>(length_);
    w->thread = std::thread([core, w, out, total] {
        DenormalsOff guard;
        const int channels = out->numberOfChannels();
        std::vector<float*> dst;
        for (int c = 0; c < channels; ++c) dst.push_back(out->getChannelData(c).data());
        std::unique_lock lock(core->renderMutex);
        std::int64_t frame = 0;
        while (frame < total && !w->stopping) {
            // An exact look-up works because both sides are multiples of QUANTUM: frame advances
            // by it and suspend() rounds to it.
            if (auto it = w->requested.find(frame); it != w->requested.end()) {
                const Pending pending = it->second;
                w->requested.erase(it);
                w->halted = true;
                w->haltedFlag.store(true, std::memory_order_release);
                // Cleared before the event is posted, so only a resume() made during this halt can
                // end the wait.
                w->resumeRequested = false;
                w->posted.push_back({Worker::Kind::Suspended, frame});
                w->postedCount.fetch_add(1, std::memory_order_release);
                core->signalUi();
                // Waiting lets go of renderMutex, which is what allows the UI thread to take the
                // event and call resume().
                w->resumed.wait(lock, [&] { return w->resumeRequested || w->stopping; });
                w->halted = false;
                w->haltedFlag.store(false, std::memory_order_release);
                if (w->stopping) break;
                if (pending == Pending::Apply) core->releaseDeferred();
            }
            if (!core->awaitHandlersDue(lock, [w] { return w->stopping; })) break;
            const Bus& bus = core->renderQuantum();
            // The last quantum may be cut short: with 300 frames in all, the one starting at 256
            // copies 44.
            const int n = static_cast<int>(std::min<std::int64_t>(QUANTUM, total - frame));
            for (int c = 0; c < channels; ++c) {
                float* d = dst[static_cast<std::size_t>(c)] + frame;
                // Up-mix by the speaker rules: mono to every channel of a
                // stereo render, stereo into the first two of a wider one.
                const int from = bus.channels == 1 ? (channels <= 2 ? 0 : (c == 0 ? 0 : -1)) : (c < 2 ? c : -1);
                // A source of -1 marks a channel the bus has nothing for; it is written with
                // zeros, as is every channel when the bus is silent.
                if (bus.silent || from < 0) std::fill(d, d + n, 0.0f);
                else std::copy_n(bus.data[from], n, d);
            }
            if (bus.channels == 1 && channels > 2 && !bus.silent) {
                // Mono into a wider render: left and right carry it.
                std::copy_n(bus.data[0], n, dst[1] + frame);
            }
            frame += QUANTUM;
            core->signalUiIfDue();
            // Let the UI thread in when it needs to apply commands itself.
            lock.unlock();
            lock.lock();
        }
        // frame can overshoot on the last quantum, so it is capped: a render of 300 frames leaves
        // the loop at 384 and reports 300.
        w->posted.push_back({Worker::Kind::Complete, std::min(frame, total)});
        w->postedCount.fetch_add(1, std::memory_order_release);
        lock.unlock();
        core->signalUi();
    });
}

void OfflineAudioContext::suspend(double when, std::function<void()> onSuspended, Pending pending) {
    core_->assertUiThread();
    if (!std::isfinite(when) || when < 0) throw std::invalid_argument("suspend: time must be finite and not negative");
    auto frame = static_cast<std::int64_t>(when * sampleRate());
    // Rounds up to a quantum boundary: one second at 44100 Hz is frame 44100, which becomes 44160.
    // The test against the length comes after this, so a time inside a last partial quantum is
    // refused as well.
    frame = (frame + QUANTUM - 1) / QUANTUM * QUANTUM;
    if (frame >= static_cast<std::int64_t>(length_)) {
        throw std::invalid_argument("suspend: the time lies at or past the end of the render");
    }
    std::lock_guard lock(core_->renderMutex);
    const std::int64_t rendered = core_->framesRendered();
    // At a halt the request for the current frame has already been erased, so a new one there is
    // refused. If the frame is still requested, the call goes on to the duplicate test below.
    if (worker_->started && (frame < rendered || (frame == rendered && !worker_->requested.count(frame)))) {
        throw std::invalid_argument("suspend: that time has already been rendered");
    }
    if (worker_->suspensions.count(frame)) throw std::invalid_argument("suspend: a suspension already falls there");
    worker_->suspensions[frame] = std::move(onSuspended);
    worker_->requested[frame] = pending;
}

void OfflineAudioContext::resume() {
    core_->assertUiThread();
    {
        std::lock_guard lock(core_->renderMutex);
        if (!worker_->halted) return;
        worker_->resumeRequested = true;
    }
    // Setting the flag alone would not wake the worker, and notifying alone would not satisfy its
    // wait; both are needed.
    worker_->resumed.notify_all();
    setState(AudioContextState::Running);
}

int OfflineAudioContext::dispatchControlEvents() {
    Worker::Event e;
    std::function<void()> handler;
    // The acquire load pairs with the worker's release increment. The queue is tested again under
    // the lock before anything is taken from it.
    if (worker_->postedCount.load(std::memory_order_acquire) == 0) return 0;
    {
        std::lock_guard lock(core_->renderMutex);
        if (worker_->posted.empty()) return 0;
        e = worker_->posted.front();
        worker_->posted.pop_front();
        worker_->postedCount.fetch_sub(1, std::memory_order_relaxed);
        if (e.kind == Worker::Kind::Suspended) {
            auto it = worker_->suspensions.find(e.frame);
            if (it != worker_->suspensions.end()) {
                // Moved out under the lock but run after it is released, because a handler may
                // call suspend() or resume(), and both lock the same mutex.
                handler = std::move(it->second);
                worker_->suspensions.erase(it);
            }
        }
    }
    // Everything the worker posted before this event is in the queue now.
    int handled = 1 + dispatchRenderEvents();
    if (e.kind == Worker::Kind::Suspended) {
        // The state is set before the handler runs, so a resume() inside the handler leaves it at
        // Running.
        setState(AudioContextState::Suspended);
        if (handler) handler();
        return handled;
    }
    // Complete is the last event the worker posts, so the join waits only for the thread to finish
    // up.
    worker_->thread.join();
    core_->stopHelpers();
    // From here the UI thread applies graph changes itself, so nodes let go
    // of after the render are still freed.
    shutDownRender();
    handled += dispatchRenderEvents();
    complete_ = true;
    setState(AudioContextState::Closed);
    if (onComplete_) {
        // Emptied before the call, so the callback cannot run twice. By then complete_ and the
        // state are set, and the callback sees a finished render.
        auto done = std::move(onComplete_);
        onComplete_ = nullptr;
        done(buffer_);
    }
    return handled;
}

AudioBufferPtr OfflineAudioContext::renderToEnd() {
    core_->assertUiThread();
    if (!worker_->started) startRendering(nullptr);
    while (!complete_) {
        waitForEvents(std::chrono::seconds(1));
        bool halted = false;
        if (worker_->haltedFlag.load(std::memory_order_acquire)) {
            std::lock_guard lock(core_->renderMutex);
            // An empty queue means the halt's event was taken, so its handler has run inside
            // waitForEvents(). If that handler resumed the render itself, resumeRequested is set
            // and no second resume follows.
            halted = worker_->halted && !worker_->resumeRequested && worker_->posted.empty();
        }
        if (halted) resume();
    }
    return buffer_;
}

}  // namespace tembrel::audio
