#include "music/midi/midi_input.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "audio/engine/render/spsc_queue.h"

namespace tembrel::music {

namespace {

// The scanning threads of every input, those of inputs already gone among
// them. Never destroyed: a detached thread may outlive every static.
struct Scanning {
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    // Set as the process exits: a thread whose call returns then touches
    // nothing more (the libraries' own state is being torn down), counts
    // itself out and waits for the end.
    bool exiting = false;
};

Scanning& scanning() {
    static auto* s = new Scanning;
    return *s;
}

void countOut(Scanning& s) {
    std::lock_guard lock(s.mutex);
    --s.running;
    s.changed.notify_all();
}

void parkIfExiting() {
    Scanning& s = scanning();
    {
        std::lock_guard lock(s.mutex);
        if (!s.exiting) return;
    }
    countOut(s);
    for (;;) pause();
}

// At exit the scanning threads are given a moment to finish the call they
// are in (closing a port on a healthy server takes a cycle or two of it)
// before the libraries' state goes; one stuck on a stopped server is left.
void noteExit() {
    static const bool registered = [] {
        std::atexit([] {
            Scanning& s = scanning();
            std::unique_lock lock(s.mutex);
            s.exiting = true;
            s.changed.wait_for(lock, MidiInput::EXIT_WAIT, [&] { return s.running == 0; });
        });
        return true;
    }();
    (void)registered;
}

int makeEventFd() {
    const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) throw std::runtime_error("eventfd failed");
    return fd;
}

void consumeFd(int fd) noexcept {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto got = read(fd, &count, sizeof count);
}

void writeFd(int fd) noexcept {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(fd, &one, sizeof one);
}

}  // namespace

// The UI thread's wake: one eventfd for events, written once per batch (the
// MIDI threads write it only when `pending` was clear, so a burst of
// messages costs one system call), one for a scan's answer, and an epoll
// descriptor readable while either is, for the event loop to watch.
struct MidiInput::Wake {
    Wake() : events(makeEventFd()), answers(-1), both(-1) {
        try {
            answers = makeEventFd();
            both = epoll_create1(EPOLL_CLOEXEC);
            if (both < 0) throw std::runtime_error("epoll_create1 failed");
            for (int fd : {events, answers}) {
                epoll_event e{};
                e.events = EPOLLIN;
                e.data.fd = fd;
                if (epoll_ctl(both, EPOLL_CTL_ADD, fd, &e) != 0) throw std::runtime_error("epoll_ctl failed");
            }
        } catch (...) {
            closeAll();
            throw;
        }
    }
    ~Wake() { closeAll(); }

    // Any thread; never blocks.
    void notify() noexcept {
        if (pending.exchange(true, std::memory_order_acq_rel)) return;
        writeFd(events);
    }
    // UI thread, before it looks at the queues: an event pushed after this
    // wakes it again.
    void consume() noexcept {
        pending.store(false, std::memory_order_release);
        consumeFd(events);
    }

    void closeAll() noexcept {
        for (int fd : {events, answers, both})
            if (fd >= 0) close(fd);
    }

    const int events;
    int answers;
    int both;
    std::atomic<bool> pending{false};
};

// One open port's queue. The scanning thread makes it with the port's
// connection and keeps it while the connection is open; the UI thread holds
// it from the answer that gave it until a later one no longer does.
struct MidiInput::Listener {
    explicit Listener(std::shared_ptr<Wake> w) : wake(std::move(w)) {}

    // On the MIDI system's thread.
    static void deliver(void* self, const unsigned char* bytes, std::size_t size) {
        auto* l = static_cast<Listener*>(self);
        if (l->muted.load(std::memory_order_acquire)) return;
        MidiEvent event;
        if (!parseMidiMessage(bytes, size, event)) return;
        event.arrivalNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
        if (!l->queue.push(event)) l->dropped.fetch_add(1, std::memory_order_relaxed);
        l->wake->notify();
    }

    const std::shared_ptr<Wake> wake;
    audio::SpscQueue<MidiEvent> queue{QUEUE_EVENTS};
    std::atomic<std::uint32_t> dropped{0};
    // Turned off while its connection is still open: what it delivers is
    // dropped, and does not wake the UI thread.
    std::atomic<bool> muted{false};
    std::uint32_t droppedSeen = 0;  // UI thread
};

// What the UI thread and the scanning thread share. The thread holds it for
// as long as it runs, so a call that returns after the input went still
// finds the system, the connections, their queues and the wake.
struct MidiInput::Scanner {
    struct Answer {
        std::uint64_t asked = 0;  // the last scan asked for when it began
        bool hasSystem = false;
        std::string systemName;
        std::vector<std::string> names;
        std::vector<std::pair<std::string, std::shared_ptr<Listener>>> open;
    };
    struct Open {
        std::string name;
        std::shared_ptr<Listener> listener;
        // Last: it goes first, so no delivery outlives the queue.
        std::unique_ptr<MidiConnection> connection;
    };

    Scanner(std::unique_ptr<MidiSystem> s, std::shared_ptr<Wake> w) : system(std::move(s)), wake(std::move(w)) {}

    // The thread.
    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            asking.wait(lock, [this] { return quit || asked > begun; });
            if (quit) break;
            begun = asked;
            const auto off = disabled;
            lock.unlock();
            Answer answer = scan(off);
            answer.asked = begun;
            parkIfExiting();
            lock.lock();
            if (quit) break;
            answered = answer.asked;
            latest = std::move(answer);
            writeFd(wake->answers);
            answering.notify_all();
        }
        latest.reset();
        lock.unlock();
        // Here, not on the UI thread: closing waits on the system too.
        while (!open.empty()) {
            parkIfExiting();
            open.back().connection.reset();
            open.pop_back();
        }
        parkIfExiting();
        system.reset();
        lock.lock();
        ended = true;
        answering.notify_all();
    }

    Answer scan(const std::set<std::string, std::less<>>& off) {
        Answer answer;
        std::vector<std::string> names;
        answer.hasSystem = system->scan(names);
        answer.systemName = std::string(system->name());
        // Ports that went (a system that went takes all) or were turned off.
        for (auto it = open.begin(); it != open.end();) {
            if (!off.contains(it->name) && std::find(names.begin(), names.end(), it->name) != names.end()) {
                ++it;
                continue;
            }
            it->connection.reset();
            it = open.erase(it);
        }
        for (const std::string& name : names) {
            if (off.contains(name) ||
                std::any_of(open.begin(), open.end(), [&](const Open& o) { return o.name == name; }))
                continue;
            auto listener = std::make_shared<Listener>(wake);
            auto connection = system->open(name, &Listener::deliver, listener.get());
            if (connection) open.push_back({name, std::move(listener), std::move(connection)});
        }
        answer.names = std::move(names);
        for (const Open& o : open) answer.open.emplace_back(o.name, o.listener);
        return answer;
    }

    // The scanning thread's alone once it runs.
    std::unique_ptr<MidiSystem> system;
    std::vector<Open> open;
    const std::shared_ptr<Wake> wake;

    std::mutex mutex;
    std::condition_variable asking, answering;
    // Under the mutex.
    std::uint64_t asked = 0, begun = 0, answered = 0;
    std::set<std::string, std::less<>> disabled;
    std::optional<Answer> latest;  // not yet taken
    bool quit = false;
    bool ended = false;
};

MidiInput::MidiInput(std::unique_ptr<MidiSystem> system)
    : wake_(std::make_shared<Wake>()), scanner_(std::make_shared<Scanner>(std::move(system), wake_)) {
    noteExit();
}

MidiInput::~MidiInput() {
    owner_.check("MidiInput::~MidiInput");
    std::unique_lock lock(scanner_->mutex);
    scanner_->quit = true;
    scanner_->asking.notify_all();
    // What the thread still holds it closes when its call returns, however
    // late; the queues and the wake live with it.
    if (scanning_) scanner_->answering.wait_for(lock, CLOSE_WAIT, [this] { return scanner_->ended; });
}

int MidiInput::scanningThreads() {
    Scanning& s = scanning();
    std::lock_guard lock(s.mutex);
    return s.running;
}

bool MidiInput::waitForScanningThreads(std::chrono::milliseconds timeout) {
    Scanning& s = scanning();
    std::unique_lock lock(s.mutex);
    return s.changed.wait_for(lock, timeout, [&] { return s.running == 0; });
}

MidiState MidiInput::state() const {
    if (!hasSystem_) return MidiState::NoSystem;
    return std::any_of(ports_.begin(), ports_.end(), [](const MidiPort& p) { return p.open; }) ? MidiState::Listening
                                                                                             : MidiState::NoPorts;
}

void MidiInput::poll() {
    owner_.check("MidiInput::poll");
    {
        std::lock_guard lock(scanner_->mutex);
        asked_ = ++scanner_->asked;
        scanner_->disabled = disabled_;
    }
    scanner_->asking.notify_all();
    if (scanning_) return;
    Scanning& s = scanning();
    {
        std::lock_guard lock(s.mutex);
        ++s.running;
    }
    try {
        std::thread([scanner = scanner_] {
            scanner->run();
            countOut(scanning());
        }).detach();
        scanning_ = true;
    } catch (const std::system_error&) {
        // No thread now: the next poll tries again, and until then there is
        // no MIDI system.
        countOut(s);
    }
}

bool MidiInput::takeScan() {
    owner_.check("MidiInput::takeScan");
    consumeFd(wake_->answers);
    std::optional<Scanner::Answer> answer;
    {
        std::lock_guard lock(scanner_->mutex);
        answer.swap(scanner_->latest);
    }
    if (!answer) return false;
    const MidiState before = state();
    const std::vector<MidiPort> was = ports_;
    hasSystem_ = answer->hasSystem;
    systemName_ = std::move(answer->systemName);

    // A port turned off since that scan began is not taken back: its
    // connection closes at the scan asked for then.
    std::vector<std::pair<std::string, std::shared_ptr<Listener>>> next;
    for (auto& [name, listener] : answer->open)
        if (!disabled_.contains(name)) next.emplace_back(std::move(name), std::move(listener));
    for (const auto& [name, listener] : listeners_) {
        const bool kept = std::any_of(next.begin(), next.end(), [&](const auto& n) { return n.second == listener; });
        // Whatever it still held is dropped with it.
        if (!kept) lost_ = true;
    }
    // One turned on again before its connection closed: what it queued as
    // it was turned off is not heard.
    for (auto& [name, listener] : next) {
        if (!listener->muted.load(std::memory_order_relaxed)) continue;
        MidiEvent event;
        while (listener->queue.pop(event)) {
        }
        listener->muted.store(false, std::memory_order_release);
    }
    listeners_ = std::move(next);

    ports_.clear();
    ports_.reserve(answer->names.size());
    for (std::string& name : answer->names) {
        MidiPort port;
        // ALSA's names end in the client:port address; JACK's are as shown.
        port.label = systemName_ == "ALSA" ? midiPortLabel(name) : name;
        port.enabled = !disabled_.contains(name);
        port.open = std::any_of(listeners_.begin(), listeners_.end(), [&](const auto& l) { return l.first == name; });
        port.name = std::move(name);
        ports_.push_back(std::move(port));
    }
    return ports_ != was || state() != before;
}

bool MidiInput::waitForScan(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(scanner_->mutex);
    return scanner_->answering.wait_for(lock, timeout, [this] { return scanner_->answered >= asked_; });
}

bool MidiInput::setPortEnabled(std::string_view name, bool enabled) {
    owner_.check("MidiInput::setPortEnabled");
    auto port = std::find_if(ports_.begin(), ports_.end(), [&](const MidiPort& p) { return p.name == name; });
    if (port == ports_.end()) return false;
    port->enabled = enabled;
    if (enabled) {
        disabled_.erase(port->name);
    } else {
        disabled_.insert(port->name);
        auto it = std::find_if(listeners_.begin(), listeners_.end(), [&](const auto& l) { return l.first == name; });
        if (it != listeners_.end()) {
            it->second->muted.store(true, std::memory_order_release);
            listeners_.erase(it);
            lost_ = true;
        }
        port->open = false;
    }
    poll();
    return true;
}

std::size_t MidiInput::drain(const std::function<void(const MidiEvent&)>& fn) {
    owner_.check("MidiInput::drain");
    wake_->consume();
    std::size_t count = 0;
    for (auto& [name, listener] : listeners_) {
        MidiEvent event;
        while (listener->queue.pop(event)) {
            fn(event);
            ++count;
        }
        const std::uint32_t dropped = listener->dropped.load(std::memory_order_relaxed);
        if (dropped != listener->droppedSeen) {
            listener->droppedSeen = dropped;
            lost_ = true;
        }
    }
    return count;
}

bool MidiInput::takeLost() {
    owner_.check("MidiInput::takeLost");
    return std::exchange(lost_, false);
}

int MidiInput::wakeFd() const { return wake_->both; }

bool MidiInput::waitForInput(std::chrono::milliseconds timeout) const {
    pollfd p{wake_->events, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (r < 0 && errno == EINTR);
    return r > 0;
}

}  // namespace tembrel::music
