#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/engine/nodes.h"
#include "audio/engine/render/processor.h"
#include "audio/engine/render/spsc_queue.h"
#include "base/thread_check.h"

namespace tembrel::audio {

class BaseAudioContext;
struct Wavetable;

// How long a live send waits on a full command queue while the render makes
// no progress before the device counts as gone.
inline constexpr std::chrono::milliseconds LIVE_STALL_LIMIT{200};

// Offline, what an `ended` handler sends reaches the render this many quanta
// after the quantum the source ended in: never sooner, and never later, as the
// worker waits for the handler if it must. So a render's bytes do not depend
// on how quickly the UI thread answered. Long enough that the worker wakes the
// UI thread for a batch of notices rather than for each (a wake is two system
// calls and a context switch); an ended voice only idles that much longer.
inline constexpr int ENDED_SETTLE_QUANTA = 64;

// A place in the render order, and whether its processor rests: silent,
// fed silence and idle, it is skipped until its alarm or until something
// wakes it (an input that changed, a command).
struct OrderEntry {
    Processor* processor = nullptr;  // null: left by a processor that went
    std::int64_t alarm = 0;
    bool resting = false;
    bool woken = true;  // written by other render threads too (atomic_ref)
    std::uint8_t part = 0;  // its processor's
};

// Parts a render splits into for its threads: 0 is what runs after all
// the others, on the render thread itself; 1..MAX_PARTS are what flows only
// into a node that renders separately (a mixer channel and its voices), each
// reading nothing outside itself.
inline constexpr int MAX_PARTS = 63;

// What one render thread works with during a quantum, and what it found.
struct RenderLane {
    RenderScratch scratch;
    RenderState state;
    Retirable* retired = nullptr;
    Processor* endedHead = nullptr;  // sources that ended, in render order
    Processor* endedTail = nullptr;
    std::uint64_t ended = 0;
    std::uint32_t ran[MAX_PARTS + 1] = {};  // processors run, by part
    std::int64_t nanos[MAX_PARTS + 1] = {};  // time each part took (shared quanta)
};

// The render order's storage; swapped in by the UI thread when the graph
// grows, so the render thread never allocates it.
struct OrderStorage : Retirable {
    explicit OrderStorage(std::size_t capacity) : items(capacity), byPart(capacity) {}
    std::vector<OrderEntry> items;
    // A quantum shared out among threads: the places of each part's
    // processors, part after part, each part's in order.
    std::vector<std::uint32_t> byPart;
};

// What both halves of a context share: the queues, the clock and the graph
// as the render thread sees it. Nodes hold it by shared_ptr, so it outlives
// the context object for as long as any node does.
class ContextCore {
public:
    ContextCore(float sampleRate, bool offline);
    ~ContextCore();

    const float sampleRate;
    const bool offline;
    BaseAudioContext* context = nullptr;  // UI thread; null once the context is gone

    // ---- any thread
    std::int64_t framesRendered() const { return frames_.load(std::memory_order_acquire); }
    double currentTime() const { return static_cast<double>(framesRendered()) / sampleRate; }

    // Live only: the device has stopped serving this context (it stalled, or
    // reported an error). From then on the render never runs again and the
    // UI thread applies commands itself.
    bool failed() const { return failed_.load(std::memory_order_acquire); }
    // Live only: where the device reports that it cannot go on.
    std::atomic<bool>& deviceFault() { return deviceFault_; }

    // ---- UI thread
    void assertUiThread() const { uiThread_.check("audio context"); }
    // Never blocks on a live context for longer than LIVE_STALL_LIMIT without
    // render progress: a device that stopped answering fails the context.
    void send(const Command& command);
    void addProcessor(Processor* processor);
    // Where processors, connections and events are made.
    Arena& arena() { return arena_; }
    void setDestination(Processor* processor) { destination_ = processor; }
    // Takes everything the render thread handed back; returns the processors
    // of sources that ended, in order, through `ended`.
    template <class OnEnded>
    void drainEvents(OnEnded&& ended);
    std::size_t liveProcessors() const { return liveProcessors_; }
    // Oscillator tables of this rate, built on first use.
    const Wavetable* wavetable(OscillatorType type);
    // Live only: whether the render callback may be running.
    void setLiveRunning(bool running) { liveRunning_ = running; }
    // After this the UI thread applies every command itself.
    void closeRender();
    // Live only: takes the graph back from the render for good (it may be
    // stuck in the device) and marks the context failed. True the first time.
    bool failLive();

    // ---- signalling between the render worker and waitForEvents
    std::mutex signalMutex;
    std::condition_variable signalCv;
    std::uint64_t signalSeq = 0;  // guarded by signalMutex
    void signalUi();
    // Offline: held by the worker around each quantum, so the UI thread can
    // apply commands itself when the queue is full.
    std::mutex renderMutex;
    // Offline: told when the UI thread has handled `ended` notices.
    std::condition_variable handledCv;

    // ---- offline render worker, holding renderMutex
    // Before the next quantum: waits, with the lock released, until the UI
    // thread has handled every `ended` whose commands are due by then. False
    // if `stop` turned true meanwhile.
    template <class Stop>
    bool awaitHandlersDue(std::unique_lock<std::mutex>& lock, Stop&& stop);
    // After a halt: what `ended` handlers sent applies at once too, however
    // long it was to wait.
    void releaseDeferred() { releaseAll_ = true; }
    // After a quantum: wakes the UI thread if an `ended` notice it has not
    // been told of falls due within half the settling time, or if many
    // events wait for it.
    void signalUiIfDue();

    // ---- render thread
    // Renders one quantum and leaves the destination's input in `out`.
    const Bus& renderQuantum();
    // Applies every queued command (the UI thread, when the render cannot be
    // running or the queue is full).
    void drainCommands();
    // Offline, before the render starts and after it stopped: how many
    // threads share each quantum (1 and up, the render thread included).
    void startHelpers(int threads);
    void stopHelpers();
    // Live: brackets each device callback's use of the graph. False once the
    // UI thread has taken the graph back; then the callback plays silence.
    bool beginLiveRender() {
        int idle = RENDER_IDLE;
        return renderGate_.compare_exchange_strong(idle, RENDER_BUSY, std::memory_order_acquire);
    }
    void endLiveRender() { renderGate_.store(RENDER_IDLE, std::memory_order_release); }

private:
    void apply(const Command& command);
    // Render thread: the queued commands that are due at `frame`, in order.
    void drainDueCommands(std::int64_t frame);
    void flushRetired();
    // The render order: the processors sit at the end of the storage, each
    // after everything it reads; new ones come in at the front.
    void placeFirst(Processor* p);
    void leaveOrder(Processor* p);
    // After a connection from `source` to a processor before it: moves it
    // and everything upstream of it to the front, in an order of their own.
    void moveUpstreamToFront(Processor* source);
    // Closes the gaps, moving everything to the end of the storage.
    void compactOrder(OrderStorage& into);
    OrderEntry entryFor(Processor* p) const;
    // Parts: after a connection into a part, what feeds it joins it if it
    // can; anything else the incremental rules do not cover has every part
    // worked out afresh before the next quantum.
    void joinPart(Processor* source, std::uint8_t part);
    void setPart(Processor* p, std::uint8_t part);
    void regroup();
    // Runs the processors of the parts in `parts` (a bit each), in order.
    void runOrder(RenderLane& lane, std::uint64_t parts);
    // Runs part k from byPart, timing it.
    void runPart(RenderLane& lane, int k);
    void runEntry(RenderLane& lane, OrderEntry& e);
    // Hands a lane's findings on: ended sources and what it retired.
    void collect(RenderLane& lane);
    // The parts on the helpers and this thread, then part 0 here.
    void runSplit();
    struct Helpers;
    void unlink(Connection* c);
    // It runs in the quantum being rendered or the next one.
    void wake(Processor* p) { order_->items[p->rank].woken = true; }
    bool regroup_ = false;
    std::uint8_t nextPart_ = 0;
    std::uint32_t partRan_[MAX_PARTS + 1] = {};  // in the last quantum
    std::int64_t partNanos_[MAX_PARTS + 1] = {};  // in the last shared quantum
    std::uint32_t partStart_[MAX_PARTS + 2] = {};  // into byPart
    std::unique_ptr<Helpers> helpers_;
    void removeProcessor(Processor* p);
    // Waits for room in the live command queue while the render progresses.
    bool waitForRoom(const Command& command);

    static constexpr int RENDER_IDLE = 0, RENDER_BUSY = 1, RENDER_ABANDONED = 2;

    Arena arena_;  // first: goes last, after everything in it
    ThreadOwner uiThread_;
    std::atomic<std::int64_t> frames_{0};
    SpscQueue<Command> commands_;
    SpscQueue<Command> settling_;  // offline: what `ended` handlers sent
    SpscQueue<RenderEvent> events_;
    bool liveRunning_ = false;
    bool closed_ = false;
    std::atomic<bool> failed_{false};
    std::atomic<bool> deviceFault_{false};
    std::atomic<int> renderGate_{RENDER_IDLE};

    // UI side bookkeeping
    std::size_t liveProcessors_ = 0;
    std::size_t orderCapacity_ = 0;
    std::array<std::shared_ptr<const Wavetable>, 4> wavetables_;

    // Render side
    Processor* destination_ = nullptr;
    OrderStorage* order_ = nullptr;
    std::size_t first_ = 0;  // the order is items [first_, size)
    std::size_t gaps_ = 0;   // empty places in it
    std::size_t placed_ = 0;
    std::uint32_t mark_ = 0;
    Retirable* retired_ = nullptr;       // waiting for room in the event queue
    Processor* endedPending_ = nullptr;  // ditto
    Processor* endedTail_ = nullptr;
    // Offline bookkeeping of `ended`: the stamp a handler's commands get (UI
    // thread, 0 outside handlers); notices handled (UI to worker); notices
    // found and notices dropped unposted (render side); and per quantum that
    // found some, the frame their commands are due and the count through it.
    std::int64_t stamp_ = 0;
    std::atomic<std::uint64_t> endedHandled_{0};
    std::uint64_t endedFound_ = 0, endedDropped_ = 0;
    struct Due {
        std::int64_t frame;
        std::uint64_t found;
    };
    // The worker waits before each quantum, so no more than one entry per
    // quantum of the settling time is ever pending.
    std::array<Due, ENDED_SETTLE_QUANTA + 2> due_{};
    std::size_t dueHead_ = 0, dueCount_ = 0;
    bool releaseAll_ = false;
    // Worker side: notices found and events posted when the UI thread was
    // last woken.
    std::uint64_t signaledFound_ = 0;
    std::size_t postedSinceSignal_ = 0;
    RenderLane lane_;  // the render thread's
    Bus silence_;
};

template <class OnEnded>
void ContextCore::drainEvents(OnEnded&& ended) {
    RenderEvent e;
    bool handled = false;
    while (events_.pop(e)) {
        if (e.kind == RenderEvent::Kind::Ended) {
            // Counted as handled however the handler leaves.
            struct Settle {
                ContextCore& core;
                ~Settle() {
                    core.stamp_ = 0;
                    core.endedHandled_.fetch_add(1, std::memory_order_release);
                }
            } settle{*this};
            if (offline) stamp_ = e.frame + QUANTUM * (1 + ENDED_SETTLE_QUANTA);
            handled = true;
            ended(static_cast<const Processor*>(e.pointer));
        } else {
            auto* r = static_cast<Retirable*>(e.pointer);
            if (dynamic_cast<Processor*>(r)) --liveProcessors_;
            delete r;
        }
    }
    if (handled && offline) handledCv.notify_all();
}

template <class Stop>
bool ContextCore::awaitHandlersDue(std::unique_lock<std::mutex>& lock, Stop&& stop) {
    const std::int64_t frame = frames_.load(std::memory_order_relaxed);
    while (dueCount_ > 0 && due_[dueHead_].frame <= frame) {
        const std::uint64_t needed = due_[dueHead_].found;
        while (endedHandled_.load(std::memory_order_acquire) + endedDropped_ < needed) {
            flushRetired();  // notices that wait for room in the event queue
            signalUi();
            // A notify between the check and the wait is missed; the
            // timeout bounds what that costs.
            handledCv.wait_for(lock, std::chrono::milliseconds(1));
            if (stop()) return false;
        }
        dueHead_ = (dueHead_ + 1) % due_.size();
        --dueCount_;
    }
    return true;
}

}  // namespace tembrel::audio
