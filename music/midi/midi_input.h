#pragma once
// Every MIDI input port the system offers, listened to with no setting:
// ports that appear later are opened at the next poll, ports that go are
// closed, and a person may turn one off for this run.
//
// Threads: the UI thread makes this object and calls every method. Each
// open port delivers on the MIDI system's thread, which only parses the
// message, pushes a small MidiEvent into that port's bounded, preallocated
// single-producer queue (the engine's SpscQueue) and, if the UI thread has
// not been woken yet, writes an eventfd: no lock, no allocation, no wait.
// The UI thread's event loop watches wakeFd() and calls drain(); tools and
// tests wait in waitForInput(). An event that finds its queue full is
// dropped and counted, never waited for.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/thread_check.h"
#include "music/midi/midi_event.h"
#include "music/midi/midi_system.h"

namespace tembrel::music {

struct MidiPort {
    std::string name;   // unique, as the system names it
    std::string label;  // for a person to read
    bool enabled = true;  // false once turned off for this run
    bool open = false;    // listened to now
};

enum class MidiState {
    NoSystem,   // no MIDI system at all (no ALSA sequencer, no JACK server)
    NoPorts,    // a system, but no input port in it (or every one turned off)
    Listening,  // at least one port is open
};

class MidiInput {
public:
    static constexpr std::size_t QUEUE_EVENTS = 1024;  // per port

    explicit MidiInput(std::unique_ptr<MidiSystem> system);
    ~MidiInput();
    MidiInput(const MidiInput&) = delete;
    MidiInput& operator=(const MidiInput&) = delete;

    // Looks at the system's ports now: opens those that appeared (and those
    // that would not open before), closes those that went. True when the
    // list, a port's state or the state() changed.
    bool poll();
    MidiState state() const;
    // "ALSA" or "JACK", or empty with no system.
    std::string_view systemName() const { return system_->name(); }
    // In the system's order.
    const std::vector<MidiPort>& ports() const { return ports_; }
    // Closes a port and keeps it closed for the life of this object, or
    // opens it again. False for a name that is not listed.
    bool setPortEnabled(std::string_view name, bool enabled);

    // Hands every event that has arrived to `fn`, port by port, each port's
    // in arrival order. Returns how many.
    std::size_t drain(const std::function<void(const MidiEvent&)>& fn);
    // True once after a port closed or dropped events since the last call:
    // a key it held down may never see its note-off.
    bool takeLost();

    // Readable while events wait (level-triggered until drain()).
    int wakeFd() const;
    // Blocks until an event has arrived or the timeout passed; true when one
    // waits. For tools and tests, which have no event loop.
    bool waitForInput(std::chrono::milliseconds timeout) const;

private:
    struct Listener;
    struct Wake;
    void openPort(MidiPort& port);
    void closePort(const std::string& name);

    ThreadOwner owner_;
    std::unique_ptr<MidiSystem> system_;
    std::unique_ptr<Wake> wake_;
    bool hasSystem_ = false;
    std::vector<MidiPort> ports_;
    std::set<std::string, std::less<>> disabled_;
    std::vector<std::pair<std::string, std::unique_ptr<Listener>>> listeners_;
    bool lost_ = false;
};

}  // namespace tembrel::music
