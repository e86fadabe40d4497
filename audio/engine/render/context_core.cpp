#include "audio/engine/render/context_core.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "audio/engine/render/denormals.h"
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
    lane_.state.sampleRate = rate;
    lane_.state.scratch = &lane_.scratch;
    silence_.setSilent(1);
    orderCapacity_ = 256;
    order_ = new OrderStorage(orderCapacity_);
    first_ = orderCapacity_;
}

ContextCore::~ContextCore() {
    stopHelpers();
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
            // Whatever a part's node reads belongs to that part.
            if (conn->target->part != 0 && conn->source->part != conn->target->part && !regroup_)
                joinPart(conn->source, conn->target->part);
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
        case CommandType::RenderSeparately: {
            Processor* p = c.processor;
            if (p->ownPart) break;
            nextPart_ = static_cast<std::uint8_t>(nextPart_ % MAX_PARTS + 1);
            p->ownPart = nextPart_;  // shared by two heads when there are more: still one part each reads from
            bool alone = !p->inputs;
            for (int i = 0; i < p->paramCount; ++i) alone = alone && !p->params[i].inputs;
            for (Connection* o = p->outputs; o; o = o->nextOut) alone = alone && o->target->part == 0;
            if (alone) setPart(p, p->ownPart);
            else regroup_ = true;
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

OrderEntry ContextCore::entryFor(Processor* p) const {
    OrderEntry e;
    e.processor = p;
    e.part = p->part;
    return e;
}

void ContextCore::placeFirst(Processor* p) {
    // The UI thread keeps the storage at four times what lives, so closing
    // the gaps always makes room.
    if (first_ == 0) compactOrder(*order_);
    --first_;
    order_->items[first_] = entryFor(p);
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
            core.order_->items[next] = core.entryFor(p);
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

void ContextCore::setPart(Processor* p, std::uint8_t part) {
    p->part = part;
    order_->items[p->rank].part = part;
}

void ContextCore::joinPart(Processor* source, std::uint8_t part) {
    // `source` and what reaches it join the part, unless some of it is in
    // another part already: then the parts are worked out afresh. A voice's
    // new node reads nothing yet, so it just joins.
    struct Check {
        ContextCore& core;
        std::uint8_t part;
        bool ok = true;
        void operator()(Processor* p) {
            if (!ok || p->part == part || p->mark == core.mark_) return;
            p->mark = core.mark_;
            if (p->part != 0 || p->ownPart) {
                ok = false;
                return;
            }
            for (Connection* c = p->inputs; c; c = c->nextIn) (*this)(c->source);
            for (int i = 0; i < p->paramCount; ++i)
                for (Connection* c = p->params[i].inputs; c; c = c->nextIn) (*this)(c->source);
        }
    };
    ++mark_;
    Check check{*this, part};
    check(source);
    if (!check.ok) {
        regroup_ = true;
        return;
    }
    struct Join {
        ContextCore& core;
        std::uint8_t part;
        void operator()(Processor* p) {
            if (p->part == part) return;
            core.setPart(p, part);
            for (Connection* c = p->inputs; c; c = c->nextIn) (*this)(c->source);
            for (int i = 0; i < p->paramCount; ++i)
                for (Connection* c = p->params[i].inputs; c; c = c->nextIn) (*this)(c->source);
        }
    };
    Join{*this, part}(source);
}

void ContextCore::regroup() {
    // From the end of the order: a node joins the part all it feeds is in
    // (a head keeps its own). Then from the start: one reading anything
    // outside its part leaves it for part 0, and so on down the line.
    OrderEntry* items = order_->items.data();
    const std::size_t size = order_->items.size();
    for (std::size_t i = size; i-- > first_;) {
        Processor* p = items[i].processor;
        if (!p) continue;
        if (p->ownPart) {
            p->part = p->ownPart;
            continue;
        }
        int part = -1;
        for (Connection* c = p->outputs; c && part != 0; c = c->nextOut)
            part = part < 0 || part == c->target->part ? c->target->part : 0;
        p->part = static_cast<std::uint8_t>(std::max(part, 0));
    }
    for (std::size_t i = first_; i < size; ++i) {
        Processor* p = items[i].processor;
        if (!p) continue;
        auto outside = [p](const Connection* c) { return c->source->part != p->part; };
        bool leaves = false;
        for (Connection* c = p->inputs; c && !leaves; c = c->nextIn) leaves = outside(c);
        for (int k = 0; k < p->paramCount && !leaves; ++k)
            for (Connection* c = p->params[k].inputs; c && !leaves; c = c->nextIn) leaves = outside(c);
        if (leaves) p->part = 0;
        items[i].part = p->part;
    }
    regroup_ = false;
}

void ContextCore::runEntry(RenderLane& lane, OrderEntry& e) {
    Processor* p = e.processor;
    const std::int64_t frame = lane.state.frame;
    if (e.resting && !std::atomic_ref<bool>(e.woken).load(std::memory_order_relaxed) && frame + QUANTUM <= e.alarm)
        return;
    e.woken = false;
    ++lane.ran[e.part];
    p->pullInputs(lane.scratch);
    p->computeParams(lane.state, lane.retired);
    p->process(lane.state);
    if (p->isSource() && p->justEnded() && !p->pendingEnded) {
        p->pendingEnded = true;
        p->pendingEndedNext = nullptr;
        p->endedFrame = frame;
        ++lane.ended;
        if (lane.endedTail) lane.endedTail->pendingEndedNext = p;
        else lane.endedHead = p;
        lane.endedTail = p;
    }
    const Bus& out = *p->output;
    // What it feeds must see a change, and silence after sound is one. A
    // part's last node may feed part 0, which other threads feed too.
    OrderEntry* items = order_->items.data();
    if (!out.silent || !p->wasSilent || out.channels != p->wasChannels)
        for (Connection* c = p->outputs; c; c = c->nextOut)
            std::atomic_ref<bool>(items[c->target->rank].woken).store(true, std::memory_order_relaxed);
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

namespace {

// Whether runEntry will run it this quantum, as far as can be told before.
bool likelyToRun(OrderEntry& e, std::int64_t frame) {
    return e.processor &&
           (!e.resting || frame + QUANTUM > e.alarm || std::atomic_ref<bool>(e.woken).load(std::memory_order_relaxed));
}

inline void prefetch(const void* p) { __builtin_prefetch(p, 0, 3); }

// A quantum walks thousands of processors, each with its connections and
// automation events elsewhere, and waits on memory rather than on work: ask
// for what the processors a few places ahead read, in stages, each reading
// only what an earlier stage asked for. `at(i)` is the i-th entry to run.
template <class At>
void prefetchAhead(At at, std::size_t i, std::size_t end, std::int64_t frame) {
    constexpr std::size_t HEADER = 12, LINKS = 6, TARGETS = 3, NEXT_EVENTS = 1;
    if (i + HEADER < end) {
        OrderEntry& e = at(i + HEADER);
        if (likelyToRun(e, frame)) {
            prefetch(e.processor);
            prefetch(reinterpret_cast<const char*>(e.processor) + 64);
        }
    }
    if (i + LINKS < end) {
        OrderEntry& e = at(i + LINKS);
        if (likelyToRun(e, frame)) {
            const Processor* p = e.processor;
            if (p->outputs) prefetch(p->outputs);
            if (p->inputs) prefetch(p->inputs);
            if (frame + QUANTUM > p->paramsHoldUntil)
                for (int j = 0; j < p->paramCount; ++j) prefetch(&p->params[j]);
        }
    }
    if (i + TARGETS < end) {
        OrderEntry& e = at(i + TARGETS);
        if (likelyToRun(e, frame)) {
            const Processor* p = e.processor;
            if (p->outputs) prefetch(p->outputs->target);
            if (frame + QUANTUM > p->paramsHoldUntil)
                for (int j = 0; j < p->paramCount; ++j)
                    if (p->params[j].head) prefetch(p->params[j].head);
        }
    }
    if (i + NEXT_EVENTS < end) {
        OrderEntry& e = at(i + NEXT_EVENTS);
        if (likelyToRun(e, frame)) {
            const Processor* p = e.processor;
            if (frame + QUANTUM > p->paramsHoldUntil)
                for (int j = 0; j < p->paramCount; ++j)
                    if (const AutomationEvent* h = p->params[j].head; h && p->params[j].reached && h->next)
                        prefetch(h->next);
        }
    }
}

}  // namespace

void ContextCore::runOrder(RenderLane& lane, std::uint64_t parts) {
    OrderEntry* items = order_->items.data();
    const std::size_t size = order_->items.size();
    const std::int64_t frame = lane.state.frame;
    auto at = [items](std::size_t i) -> OrderEntry& { return items[i]; };
    for (std::size_t i = first_; i < size; ++i) {
        prefetchAhead(at, i, size, frame);
        OrderEntry& e = items[i];
        if (e.processor && (parts >> e.part & 1)) runEntry(lane, e);
    }
}

void ContextCore::runPart(RenderLane& lane, int k) {
    OrderEntry* items = order_->items.data();
    const std::uint32_t* places = order_->byPart.data();
    const std::int64_t frame = lane.state.frame;
    auto at = [items, places](std::size_t i) -> OrderEntry& { return items[places[i]]; };
    const auto started = std::chrono::steady_clock::now();
    for (std::uint32_t i = partStart_[k]; i < partStart_[k + 1]; ++i) {
        prefetchAhead(at, i, partStart_[k + 1], frame);
        runEntry(lane, items[places[i]]);
    }
    lane.nanos[k] = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
}

namespace {

// Two lists of ended sources, each in render order (rank), as one.
Processor* mergeEnded(Processor* a, Processor* b) {
    Processor* head = nullptr;
    Processor** link = &head;
    while (a && b) {
        Processor*& first = a->rank <= b->rank ? a : b;
        *link = first;
        link = &first->pendingEndedNext;
        first = first->pendingEndedNext;
    }
    *link = a ? a : b;
    return head;
}

// A list of ended sources in render order, as one thread alone finds them.
Processor* sortEnded(Processor* list) {
    if (!list || !list->pendingEndedNext) return list;
    Processor* slow = list;
    for (Processor* fast = list->pendingEndedNext; fast && fast->pendingEndedNext;
         fast = fast->pendingEndedNext->pendingEndedNext)
        slow = slow->pendingEndedNext;
    Processor* second = slow->pendingEndedNext;
    slow->pendingEndedNext = nullptr;
    return mergeEnded(sortEnded(list), sortEnded(second));
}

Processor* lastOf(Processor* p) {
    while (p && p->pendingEndedNext) p = p->pendingEndedNext;
    return p;
}

// Moves what `from` found into `into`.
void absorb(RenderLane& into, RenderLane& from) {
    if (from.endedHead) {
        if (into.endedTail) into.endedTail->pendingEndedNext = from.endedHead;
        else into.endedHead = from.endedHead;
        into.endedTail = from.endedTail;
    }
    into.ended += from.ended;
    if (from.retired) {
        Retirable* last = from.retired;
        while (last->retireNext) last = last->retireNext;
        last->retireNext = into.retired;
        into.retired = from.retired;
    }
    for (int k = 0; k <= MAX_PARTS; ++k) {
        into.ran[k] += from.ran[k];
        into.nanos[k] += from.nanos[k];
    }
    from.endedHead = from.endedTail = nullptr;
    from.ended = 0;
    from.retired = nullptr;
    std::fill(std::begin(from.ran), std::end(from.ran), 0u);
    std::fill(std::begin(from.nanos), std::end(from.nanos), 0);
}

inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// How long the render thread spins for parts others are finishing before it
// sleeps (they take well under a millisecond), and how long a helper spins
// for the next quantum.
constexpr int SPINS = 2000;
constexpr int HELPER_SPINS = 200;

// Below this many processors run in parts (last quantum) the render thread
// runs everything itself: handing over costs more than it shares.
constexpr std::uint32_t SPLIT_FROM = 64;

constexpr std::size_t MAX_HELPERS = 15;

}  // namespace

// The helpers and the render thread take the parts of a shared quantum one
// by one: each first those it was given (where its caches hold them), then
// any left, so a helper the system has not woken yet holds up nothing. The
// render thread waits only for parts another thread has begun.
struct ContextCore::Helpers {
    Helpers(ContextCore& owner, std::size_t count) : core(owner), given(count) {
        for (std::size_t i = 0; i < count; ++i) {
            lanes.push_back(std::make_unique<RenderLane>());
            lanes.back()->state.sampleRate = core.sampleRate;
            lanes.back()->state.scratch = &lanes.back()->scratch;
        }
        for (std::size_t i = 0; i < count; ++i) threads.emplace_back([this, i] { run(i); });
    }
    ~Helpers() {
        stopping.store(true, std::memory_order_release);
        epoch.fetch_add(2, std::memory_order_release);
        epoch.notify_all();
        for (auto& t : threads) t.join();
    }

    // The render thread, before and after it lays out a quantum: odd while
    // it does, so that no helper acts on what is half written.
    void preparing() { epoch.fetch_add(1, std::memory_order_release); }
    void release() {
        epoch.fetch_add(1, std::memory_order_release);
        epoch.notify_all();
    }

    // Takes part k of quantum `now` unless some thread did; true if run.
    bool take(RenderLane& lane, int k, std::uint64_t now) {
        std::uint64_t was = claimed[k].load(std::memory_order_relaxed);
        if (was >= now || !claimed[k].compare_exchange_strong(was, now, std::memory_order_acq_rel)) return false;
        core.runPart(lane, k);
        done.fetch_add(1, std::memory_order_release);
        done.notify_all();
        return true;
    }
    // Its own parts, then any left.
    void work(RenderLane& lane, std::uint64_t own, std::uint64_t now) {
        const std::uint64_t all = parts.load(std::memory_order_relaxed);
        for (int k = 1; k <= MAX_PARTS; ++k)
            if ((own & all) >> k & 1) take(lane, k, now);
        const int n = count.load(std::memory_order_relaxed);
        for (int i = 0; i < n; ++i) take(lane, byCost[i].load(std::memory_order_relaxed), now);
    }

    void run(std::size_t i) {
        DenormalsOff guard;  // as the render thread: the same samples
        std::uint64_t seen = 0;
        for (;;) {
            std::uint64_t now = epoch.load(std::memory_order_acquire);
            // Between quanta the render thread applies commands and runs
            // part 0: longer than a short spin, so sleep soon.
            for (int spin = 0; (now == seen || now & 1) && spin < HELPER_SPINS; ++spin) {
                pause();
                now = epoch.load(std::memory_order_acquire);
            }
            while (now == seen || now & 1) {
                epoch.wait(now, std::memory_order_acquire);
                now = epoch.load(std::memory_order_acquire);
            }
            seen = now;
            if (stopping.load(std::memory_order_acquire)) return;
            const std::uint64_t own = given[i].load(std::memory_order_relaxed);
            if (epoch.load(std::memory_order_acquire) != now) continue;  // laid out anew meanwhile
            work(*lanes[i], own, now);
        }
    }

    ContextCore& core;
    std::vector<std::unique_ptr<RenderLane>> lanes;
    std::atomic<std::uint64_t> epoch{0};  // even: a quantum's parts may be taken
    std::atomic<std::uint64_t> parts{0};  // this quantum's, a bit each
    std::vector<std::atomic<std::uint64_t>> given;  // each helper's own
    std::atomic<std::uint8_t> byCost[MAX_PARTS] = {};  // the parts, costliest first
    std::atomic<int> count{0};
    std::atomic<std::uint64_t> claimed[MAX_PARTS + 1] = {};  // the epoch that took it
    std::atomic<std::uint32_t> done{0};
    std::atomic<bool> stopping{false};
    std::vector<std::thread> threads;  // last: they start once the rest is there
};

void ContextCore::startHelpers(int threads) {
    stopHelpers();
    const auto count = std::min<std::size_t>(threads > 1 ? static_cast<std::size_t>(threads - 1) : 0, MAX_HELPERS);
    if (count > 0) helpers_ = std::make_unique<Helpers>(*this, count);
}

void ContextCore::stopHelpers() { helpers_.reset(); }

void ContextCore::collect(RenderLane& lane) {
    if (lane.endedHead) {
        if (endedTail_) endedTail_->pendingEndedNext = lane.endedHead;
        else endedPending_ = lane.endedHead;
        endedTail_ = lane.endedTail;
    }
    endedFound_ += lane.ended;
    if (lane.retired) {
        Retirable* last = lane.retired;
        while (last->retireNext) last = last->retireNext;
        last->retireNext = retired_;
        retired_ = lane.retired;
    }
    std::copy(std::begin(lane.ran), std::end(lane.ran), std::begin(partRan_));
    lane.endedHead = lane.endedTail = nullptr;
    lane.ended = 0;
    lane.retired = nullptr;
    std::fill(std::begin(lane.ran), std::end(lane.ran), 0u);
}

void ContextCore::runSplit() {
    Helpers& h = *helpers_;
    const std::size_t threads = h.lanes.size() + 1;
    // Each part's places, part after part (each part's in order).
    const OrderEntry* items = order_->items.data();
    const std::size_t size = order_->items.size();
    std::uint32_t count[MAX_PARTS + 1] = {};
    for (std::size_t i = first_; i < size; ++i)
        if (items[i].processor) ++count[items[i].part];
    partStart_[0] = 0;
    for (int k = 0; k <= MAX_PARTS; ++k) partStart_[k + 1] = partStart_[k] + count[k];
    std::uint32_t next[MAX_PARTS + 1];
    std::copy(partStart_, partStart_ + MAX_PARTS + 1, next);
    std::uint32_t* places = order_->byPart.data();
    for (std::size_t i = first_; i < size; ++i)
        if (items[i].processor) places[next[items[i].part]++] = static_cast<std::uint32_t>(i);
    // The parts that took longest last time first, each to the thread with
    // the least so far; the render thread's share is the parts, then part 0.
    int parts[MAX_PARTS];
    int n = 0;
    for (int k = 1; k <= MAX_PARTS; ++k)
        if (count[k]) parts[n++] = k;
    std::sort(parts, parts + n, [this](int a, int b) {
        return partNanos_[a] != partNanos_[b] ? partNanos_[a] > partNanos_[b] : partRan_[a] > partRan_[b];
    });
    std::uint64_t masks[MAX_HELPERS + 1] = {};
    std::int64_t loads[MAX_HELPERS + 1] = {};
    for (int i = 0; i < n; ++i) {
        const int k = parts[i];
        const std::size_t least = static_cast<std::size_t>(std::min_element(loads, loads + threads) - loads);
        masks[least] |= std::uint64_t{1} << k;
        // Time where the last shared quantum took it, else its processors
        // run; one more keeps empty parts from piling onto one thread.
        loads[least] += partNanos_[k] + partRan_[k] + 1;
    }
    h.preparing();
    std::uint64_t all = 0;
    for (int i = 0; i < n; ++i) {
        all |= std::uint64_t{1} << parts[i];
        h.byCost[i].store(static_cast<std::uint8_t>(parts[i]), std::memory_order_relaxed);
    }
    h.parts.store(all, std::memory_order_relaxed);
    h.count.store(n, std::memory_order_relaxed);
    for (std::size_t i = 0; i < h.lanes.size(); ++i) {
        h.given[i].store(masks[i + 1], std::memory_order_relaxed);
        h.lanes[i]->state.frame = lane_.state.frame;
    }
    h.done.store(0, std::memory_order_relaxed);
    h.release();
    const std::uint64_t now = h.epoch.load(std::memory_order_relaxed);
    h.work(lane_, masks[0], now);
    std::uint32_t finished = h.done.load(std::memory_order_acquire);
    for (int spin = 0; finished < static_cast<std::uint32_t>(n) && spin < SPINS; ++spin) {
        pause();
        finished = h.done.load(std::memory_order_acquire);
    }
    while (finished < static_cast<std::uint32_t>(n)) {
        h.done.wait(finished, std::memory_order_acquire);
        finished = h.done.load(std::memory_order_acquire);
    }
    for (auto& lane : h.lanes) absorb(lane_, *lane);
    // Part 0 reads what the parts made.
    runPart(lane_, 0);
    std::copy(std::begin(lane_.nanos), std::end(lane_.nanos), std::begin(partNanos_));
    std::fill(std::begin(lane_.nanos), std::end(lane_.nanos), 0);
    // Told in the order one thread would have found them.
    lane_.endedHead = sortEnded(lane_.endedHead);
    lane_.endedTail = lastOf(lane_.endedHead);
}

const Bus& ContextCore::renderQuantum() {
    const std::int64_t frame = frames_.load(std::memory_order_relaxed);
    drainDueCommands(frame);
    // Gaps cost a step each: close them once they outnumber the processors.
    if (gaps_ > 64 && gaps_ > placed_) compactOrder(*order_);
    if (regroup_) regroup();
    lane_.state.frame = frame;
    const std::uint64_t foundBefore = endedFound_;
    std::uint32_t inParts = 0;
    int busyParts = 0;
    for (int k = 1; k <= MAX_PARTS; ++k) {
        inParts += partRan_[k];
        busyParts += partRan_[k] > 0;
    }
    if (helpers_ && busyParts > 1 && inParts >= SPLIT_FROM) runSplit();
    else runOrder(lane_, ~std::uint64_t{0});
    collect(lane_);
    if (offline && endedFound_ != foundBefore) {
        // Full only for a caller that renders without awaitHandlersDue: it
        // gives up the oldest wait rather than writing past the ring.
        if (dueCount_ == due_.size()) {
            dueHead_ = (dueHead_ + 1) % due_.size();
            --dueCount_;
        }
        due_[(dueHead_ + dueCount_) % due_.size()] = {frame + QUANTUM * (1 + ENDED_SETTLE_QUANTA), endedFound_};
        ++dueCount_;
    }
    flushRetired();
    frames_.store(frame + QUANTUM, std::memory_order_release);
    return destination_ ? *destination_->input : silence_;
}

}  // namespace tembrel::audio
