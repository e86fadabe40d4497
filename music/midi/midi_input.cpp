#include "music/midi/midi_input.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "audio/engine/render/spsc_queue.h"

namespace tembrel::music {

// The UI thread's wake: an eventfd written once per batch of events. The
// MIDI threads write it only when `pending` was clear, so a burst of
// messages costs one system call.
struct MidiInput::Wake {
    Wake() : fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
        if (fd < 0) throw std::runtime_error("eventfd failed");
    }
    ~Wake() { close(fd); }

    // Any thread; never blocks.
    void notify() noexcept {
        if (pending.exchange(true, std::memory_order_acq_rel)) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = write(fd, &one, sizeof one);
    }
    // UI thread, before it looks at the queues: an event pushed after this
    // wakes it again.
    void consume() noexcept {
        pending.store(false, std::memory_order_release);
        std::uint64_t count = 0;
        [[maybe_unused]] const auto got = read(fd, &count, sizeof count);
    }

    const int fd;
    std::atomic<bool> pending{false};
};

struct MidiInput::Listener {
    explicit Listener(Wake& w) : wake(w) {}

    // On the MIDI system's thread.
    static void deliver(void* self, const unsigned char* bytes, std::size_t size) {
        auto* l = static_cast<Listener*>(self);
        MidiEvent event;
        if (!parseMidiMessage(bytes, size, event)) return;
        event.arrivalNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
        if (!l->queue.push(event)) l->dropped.fetch_add(1, std::memory_order_relaxed);
        l->wake.notify();
    }

    Wake& wake;
    audio::SpscQueue<MidiEvent> queue{QUEUE_EVENTS};
    std::atomic<std::uint32_t> dropped{0};
    std::uint32_t droppedSeen = 0;
    // Last: it goes first, so no delivery outlives the queue.
    std::unique_ptr<MidiConnection> connection;
};

MidiInput::MidiInput(std::unique_ptr<MidiSystem> system)
    : system_(std::move(system)), wake_(std::make_unique<Wake>()) {}

MidiInput::~MidiInput() {
    owner_.check("MidiInput::~MidiInput");
    listeners_.clear();
}

MidiState MidiInput::state() const {
    if (!hasSystem_) return MidiState::NoSystem;
    return std::any_of(ports_.begin(), ports_.end(), [](const MidiPort& p) { return p.open; }) ? MidiState::Listening
                                                                                             : MidiState::NoPorts;
}

bool MidiInput::poll() {
    owner_.check("MidiInput::poll");
    const MidiState before = state();
    std::vector<std::string> names;
    hasSystem_ = system_->scan(names);
    bool changed = false;

    // Ports that went: their listeners close (a system that went takes all).
    for (auto it = ports_.begin(); it != ports_.end();) {
        if (std::find(names.begin(), names.end(), it->name) != names.end()) {
            ++it;
            continue;
        }
        closePort(it->name);
        it = ports_.erase(it);
        changed = true;
    }
    std::vector<MidiPort> next;
    next.reserve(names.size());
    for (std::string& name : names) {
        auto known = std::find_if(ports_.begin(), ports_.end(), [&](const MidiPort& p) { return p.name == name; });
        if (known != ports_.end()) {
            next.push_back(std::move(*known));
            continue;
        }
        MidiPort port;
        // ALSA's names end in the client:port address; JACK's are as shown.
        port.label = system_->name() == "ALSA" ? midiPortLabel(name) : name;
        port.name = std::move(name);
        port.enabled = !disabled_.contains(port.name);
        next.push_back(std::move(port));
        changed = true;
    }
    ports_ = std::move(next);
    for (MidiPort& port : ports_) {
        if (!port.enabled || port.open) continue;
        openPort(port);
        changed = changed || port.open;
    }
    return changed || state() != before;
}

void MidiInput::openPort(MidiPort& port) {
    auto listener = std::make_unique<Listener>(*wake_);
    listener->connection = system_->open(port.name, &Listener::deliver, listener.get());
    if (!listener->connection) return;
    port.open = true;
    listeners_.emplace_back(port.name, std::move(listener));
}

void MidiInput::closePort(const std::string& name) {
    auto it = std::find_if(listeners_.begin(), listeners_.end(), [&](const auto& l) { return l.first == name; });
    if (it == listeners_.end()) return;
    // Whatever it still held is dropped with it.
    listeners_.erase(it);
    lost_ = true;
    for (MidiPort& p : ports_)
        if (p.name == name) p.open = false;
}

bool MidiInput::setPortEnabled(std::string_view name, bool enabled) {
    owner_.check("MidiInput::setPortEnabled");
    auto port = std::find_if(ports_.begin(), ports_.end(), [&](const MidiPort& p) { return p.name == name; });
    if (port == ports_.end()) return false;
    port->enabled = enabled;
    if (enabled) {
        disabled_.erase(port->name);
        if (!port->open) openPort(*port);
    } else {
        disabled_.insert(port->name);
        closePort(port->name);
    }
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

int MidiInput::wakeFd() const { return wake_->fd; }

bool MidiInput::waitForInput(std::chrono::milliseconds timeout) const {
    pollfd p{wake_->fd, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (r < 0 && errno == EINTR);
    return r > 0;
}

}  // namespace tembrel::music
