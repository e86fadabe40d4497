#include "audio/engine/render/context_core.h"

#include <cstring>

#include "audio/engine/render/wavetable.h"

namespace tembrel::audio {

namespace {
constexpr std::size_t COMMAND_CAPACITY = 1 << 15;
constexpr std::size_t EVENT_CAPACITY = 1 << 15;
}  // namespace

ContextCore::ContextCore(float rate, bool isOffline)
    : sampleRate(rate),
      offline(isOffline),
      commands_(COMMAND_CAPACITY),
      settling_(isOffline ? COMMAND_CAPACITY : 2),
      events_(EVENT_CAPACITY) {
    state_.sampleRate = rate;
    state_.scratch = &scratch_;
    silence_.setSilent(1);
    orderCapacity_ = 256;
    order_ = new OrderStorage(orderCapacity_);
    first_ = orderCapacity_;
}

ContextCore::~ContextCore() {
    // The render is stopped: everything left is ours to free.
    closed_ = true;
    drainCommands();
    flushRetired();
    drainEvents([](const Processor*) {});
    while (retired_) {
        Retirable* next = retired_->retireNext;
        delete retired_;
        retired_ = next;
    }
    for (std::size_t i = first_; i < order_->items.size(); ++i) {
        Processor* p = order_->items[i].processor;
        if (!p) continue;
        for (Connection* c = p->outputs; c;) {
            Connection* n = c->nextOut;
            delete c;
            c = n;
        }
        delete p;
    }
    delete order_;
}

void ContextCore::send(const Command& command) {
    assertUiThread();
    if (!offline && liveRunning_ && deviceFault_.load(std::memory_order_acquire)) failLive();
    if (closed_) {
        apply(command);
        flushRetired();
        return;
    }
    Command stamped = command;
    stamped.notBefore = stamp_;
    // What an `ended` handler sends waits out its settling time in a queue
    // of its own, so that it holds back nothing else.
    SpscQueue<Command>& queue = stamped.notBefore > 0 ? settling_ : commands_;
    if (queue.push(stamped)) return;
    if (!offline && liveRunning_) {
        if (waitForRoom(stamped)) return;
        // The render is gone: the UI thread owns the graph now.
        apply(command);
        flushRetired();
        return;
    }
    while (!queue.push(stamped)) {
        if (offline) {
            std::lock_guard lock(renderMutex);
            drainCommands();
        } else {
            drainCommands();
        }
    }
}

bool ContextCore::waitForRoom(const Command& command) {
    // A slow render still advances its clock; a stalled or unplugged device
    // does not, and then waiting longer would hang the UI thread for good.
    using Clock = std::chrono::steady_clock;
    std::int64_t seen = framesRendered();
    auto progressed = Clock::now();
    while (!commands_.push(command)) {
        if (deviceFault_.load(std::memory_order_acquire)) {
            failLive();
            return false;
        }
        const std::int64_t now = framesRendered();
        const auto t = Clock::now();
        if (now != seen) {
            seen = now;
            progressed = t;
        } else if (t - progressed > LIVE_STALL_LIMIT) {
            failLive();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

bool ContextCore::failLive() {
    assertUiThread();
    if (offline || failed()) return false;
    // Wait out a callback in the middle of a quantum (it never blocks), then
    // shut the gate so later callbacks leave the graph alone.
    for (;;) {
        int idle = RENDER_IDLE;
        if (renderGate_.compare_exchange_weak(idle, RENDER_ABANDONED, std::memory_order_acq_rel)) break;
        std::this_thread::yield();
    }
    liveRunning_ = false;
    failed_.store(true, std::memory_order_release);
    closeRender();
    return true;
}

void ContextCore::addProcessor(Processor* processor) {
    assertUiThread();
    ++liveProcessors_;
    // Room for four times what lives: the order then always has space at
    // its front once its gaps are closed.
    if (4 * liveProcessors_ > orderCapacity_) {
        orderCapacity_ *= 2;
        Command grow;
        grow.type = CommandType::AdoptOrder;
        grow.pointer = new OrderStorage(orderCapacity_);
        send(grow);
    }
    Command add;
    add.type = CommandType::AddNode;
    add.processor = processor;
    send(add);
}

const Wavetable* ContextCore::wavetable(OscillatorType type) {
    auto& slot = wavetables_[static_cast<int>(type)];
    if (!slot) slot = Wavetable::get(type, sampleRate);
    return slot.get();
}

void ContextCore::closeRender() {
    assertUiThread();
    closed_ = true;
    drainCommands();
    flushRetired();
}

void ContextCore::signalUi() {
    {
        std::lock_guard lock(signalMutex);
        ++signalSeq;
    }
    signalCv.notify_all();
}

void ContextCore::signalUiIfDue() {
    bool due = postedSinceSignal_ >= EVENT_CAPACITY / 4;
    if (!due && endedFound_ != signaledFound_) {
        const std::int64_t soon = frames_.load(std::memory_order_relaxed) + QUANTUM * (ENDED_SETTLE_QUANTA / 2);
        for (std::size_t i = 0; i < dueCount_; ++i) {
            const Due& d = due_[(dueHead_ + i) % due_.size()];
            if (d.found <= signaledFound_) continue;
            due = d.frame <= soon;
            break;
        }
    }
    if (!due) return;
    signaledFound_ = endedFound_;
    postedSinceSignal_ = 0;
    signalUi();
}

void ContextCore::drainCommands() {
    Command c;
    while (settling_.pop(c)) apply(c);
    while (commands_.pop(c)) apply(c);
}

void ContextCore::drainDueCommands(std::int64_t frame) {
    const bool all = releaseAll_;
    releaseAll_ = false;
    // What `ended` handlers sent, in order, as it falls due (one not yet due
    // holds back those behind it); then everything else, as it came.
    while (const Command* next = settling_.front()) {
        if (!all && next->notBefore > frame) break;
        const Command c = *next;
        settling_.dropFront();
        apply(c);
    }
    Command c;
    while (commands_.pop(c)) apply(c);
}

void ContextCore::unlink(Connection* c) {
    wake(c->target);  // one input fewer
    // From the source's output list.
    if (c->prevOut) c->prevOut->nextOut = c->nextOut;
    else c->source->outputs = c->nextOut;
    if (c->nextOut) c->nextOut->prevOut = c->prevOut;
    // From the target's input list (node input or parameter).
    Connection*& head = c->param < 0 ? c->target->inputs : c->target->params[c->param].inputs;
    if (c->prevIn) c->prevIn->nextIn = c->nextIn;
    else head = c->nextIn;
    if (c->nextIn) c->nextIn->prevIn = c->prevIn;
    c->retireNext = retired_;
    retired_ = c;
}

void ContextCore::removeProcessor(Processor* p) {
    while (p->outputs) unlink(p->outputs);
    while (p->inputs) unlink(p->inputs);
    for (int i = 0; i < p->paramCount; ++i) {
        while (p->params[i].inputs) unlink(p->params[i].inputs);
    }
    if (p->inGraph) {
        leaveOrder(p);
        p->inGraph = false;
    }
    if (p->pendingEnded) {
        // Drop it from the overflow list of ended notices.
        Processor* prev = nullptr;
        for (Processor* q = endedPending_; q; prev = q, q = q->pendingEndedNext) {
            if (q != p) continue;
            if (prev) prev->pendingEndedNext = q->pendingEndedNext;
            else endedPending_ = q->pendingEndedNext;
            if (endedTail_ == q) endedTail_ = prev;
            break;
        }
        p->pendingEnded = false;
        ++endedDropped_;
    }
    if (p == destination_) destination_ = nullptr;
    p->retireNext = retired_;
    retired_ = p;
}

void ContextCore::apply(const Command& c) {
    switch (c.type) {
        case CommandType::AddNode:
            // Nothing connects to it yet: the front is as good as anywhere.
            placeFirst(c.processor);
            c.processor->inGraph = true;
            break;
        case CommandType::RemoveNode: removeProcessor(c.processor); break;
        case CommandType::Connect: {
            auto* conn = static_cast<Connection*>(c.pointer);
            conn->nextOut = conn->source->outputs;
            if (conn->nextOut) conn->nextOut->prevOut = conn;
            conn->source->outputs = conn;
            Connection*& head = conn->param < 0 ? conn->target->inputs : conn->target->params[conn->param].inputs;
            wake(conn->target);
            if (conn->param >= 0) conn->target->paramsHoldUntil = -1;
            conn->nextIn = head;
            if (head) head->prevIn = conn;
            head = conn;
            if (conn->source->rank >= conn->target->rank) moveUpstreamToFront(conn->source);
            break;
        }
        case CommandType::DisconnectAll:
            // Fewer connections leave the order as good as it was.
            while (c.processor->outputs) unlink(c.processor->outputs);
            break;
        case CommandType::InsertEvent:
            wake(c.processor);
            c.processor->paramsHoldUntil = -1;
            c.processor->params[static_cast<int>(c.a)].insert(static_cast<AutomationEvent*>(c.pointer), retired_);
            break;
        case CommandType::CancelEvents:
            wake(c.processor);
            c.processor->paramsHoldUntil = -1;
            c.processor->params[static_cast<int>(c.a)].cancel(c.b, retired_);
            break;
        case CommandType::AdoptOrder: {
            auto* grown = static_cast<OrderStorage*>(c.pointer);
            compactOrder(*grown);
            order_->retireNext = retired_;
            retired_ = order_;
            order_ = grown;
            break;
        }
        case CommandType::Node:
            wake(c.processor);
            c.processor->apply(c, retired_);
            break;
    }
}

void ContextCore::flushRetired() {
    while (endedPending_) {
        RenderEvent e{RenderEvent::Kind::Ended, endedPending_, endedPending_->endedFrame};
        if (!events_.push(e)) return;
        ++postedSinceSignal_;
        endedPending_->pendingEnded = false;
        endedPending_ = endedPending_->pendingEndedNext;
        if (!endedPending_) endedTail_ = nullptr;
    }
    while (retired_) {
        // Once pushed, the UI thread may delete it at any moment.
        Retirable* next = retired_->retireNext;
        RenderEvent e{RenderEvent::Kind::Retire, retired_};
        if (!events_.push(e)) return;
        ++postedSinceSignal_;
        retired_ = next;
    }
}

void ContextCore::compactOrder(OrderStorage& into) {
    // From the back, so storage moved into itself is never overwritten
    // before it is read.
    std::vector<OrderEntry>& from = order_->items;
    std::size_t w = into.items.size();
    for (std::size_t r = from.size(); r-- > first_;) {
        if (!from[r].processor) continue;
        into.items[--w] = from[r];
        into.items[w].processor->rank = w;
    }
    first_ = w;
    gaps_ = 0;
}

void ContextCore::placeFirst(Processor* p) {
    // The UI thread keeps the storage at four times what lives, so closing
    // the gaps always makes room.
    if (first_ == 0) compactOrder(*order_);
    --first_;
    order_->items[first_] = OrderEntry{p};
    p->rank = first_;
    ++placed_;
}

void ContextCore::leaveOrder(Processor* p) {
    order_->items[p->rank].processor = nullptr;
    ++gaps_;
    --placed_;
}

void ContextCore::moveUpstreamToFront(Processor* source) {
    // What reaches `source` is all that must now come before its new
    // target. Put at the front in depth-first order (inputs first), it
    // comes before everything it feeds: nothing outside it feeds into it,
    // or that would reach `source` too. Voices rarely get here: they
    // connect each new node into one already placed.
    struct Visit {
        ContextCore& core;
        bool move;         // else only count
        std::size_t next;  // where the next one goes
        std::size_t count = 0;
        void operator()(Processor* p) {
            if (p->mark == core.mark_) return;
            p->mark = core.mark_;
            for (Connection* c = p->inputs; c; c = c->nextIn) (*this)(c->source);
            for (int i = 0; i < p->paramCount; ++i)
                for (Connection* c = p->params[i].inputs; c; c = c->nextIn) (*this)(c->source);
            ++count;
            if (!move) return;
            core.order_->items[p->rank].processor = nullptr;
            core.order_->items[next] = OrderEntry{p};
            p->rank = next++;
        }
    };
    ++mark_;
    Visit counting{*this, false, 0};
    counting(source);
    if (first_ < counting.count) compactOrder(*order_);
    ++mark_;
    Visit moving{*this, true, first_ - counting.count};
    moving(source);
    first_ -= counting.count;
    gaps_ += counting.count;
}

const Bus& ContextCore::renderQuantum() {
    state_.frame = frames_.load(std::memory_order_relaxed);
    drainDueCommands(state_.frame);
    // Gaps cost a step each: close them once they outnumber the processors.
    if (gaps_ > 64 && gaps_ > placed_) compactOrder(*order_);
    const std::uint64_t foundBefore = endedFound_;
    OrderEntry* items = order_->items.data();
    const std::size_t size = order_->items.size();
    const std::int64_t frame = state_.frame;
    for (std::size_t i = first_; i < size; ++i) {
        OrderEntry& e = items[i];
        Processor* p = e.processor;
        if (!p || (e.resting && !e.woken && frame + QUANTUM <= e.alarm)) continue;
        e.woken = false;
        p->pullInputs(scratch_);
        p->computeParams(state_, retired_);
        p->process(state_);
        if (p->isSource() && p->justEnded() && !p->pendingEnded) {
            p->pendingEnded = true;
            p->pendingEndedNext = nullptr;
            p->endedFrame = state_.frame;
            ++endedFound_;
            if (endedTail_) endedTail_->pendingEndedNext = p;
            else endedPending_ = p;
            endedTail_ = p;
        }
        const Bus& out = *p->output;
        // What it feeds must see a change, and silence after sound is one.
        if (!out.silent || !p->wasSilent || out.channels != p->wasChannels)
            for (Connection* c = p->outputs; c; c = c->nextOut) items[c->target->rank].woken = true;
        p->wasSilent = out.silent;
        p->wasChannels = out.channels;
        e.resting = false;
        if (out.silent && p->soundingInputs == 0) {
            const std::int64_t until = p->idleUntil();
            if (until >= frame + 2 * QUANTUM) {
                e.resting = true;
                e.alarm = until;
            }
        }
    }
    if (offline && endedFound_ != foundBefore) {
        // Full only for a caller that renders without awaitHandlersDue: it
        // gives up the oldest wait rather than writing past the ring.
        if (dueCount_ == due_.size()) {
            dueHead_ = (dueHead_ + 1) % due_.size();
            --dueCount_;
        }
        due_[(dueHead_ + dueCount_) % due_.size()] = {state_.frame + QUANTUM * (1 + ENDED_SETTLE_QUANTA), endedFound_};
        ++dueCount_;
    }
    flushRetired();
    frames_.store(state_.frame + QUANTUM, std::memory_order_release);
    return destination_ ? *destination_->input : silence_;
}

}  // namespace tembrel::audio
