#pragma once
// Every MIDI input port the system offers, listened to with no setting:
// ports that appear later are opened at the next poll, ports that go are
// closed, and a person may turn one off for this run.
//
// Threads: the UI thread makes this object and calls every method. Every
// call into the MIDI system (finding it, listing and opening ports,
// closing them) runs on a scanning thread of this object's own, since a
// system that stopped answering (a stopped JACK server) holds such a call
// for as long as it is stopped. poll() only asks that thread for a scan; its
// answer (the ports, and a queue for each port it opened) wakes wakeFd()
// and is taken on the UI thread by takeScan(). A scan that is stuck is not
// asked again: polls made meanwhile are one scan once it returns, so the
// thread never piles up. The destructor waits for the thread at most
// CLOSE_WAIT; a thread still stuck then closes what it opened once its call
// returns, on its own, and what it touches it shares with nobody else. The
// process's exit waits for such threads at most EXIT_WAIT, and one that
// comes back later touches nothing.
//
// Each open port delivers on the MIDI system's thread, which only parses
// the message, pushes a small MidiEvent into that port's bounded,
// preallocated single-producer queue (the engine's SpscQueue) and, if the
// UI thread has not been woken yet, writes an eventfd: no lock, no
// allocation, no wait. The UI thread's event loop watches wakeFd() and
// calls takeScan() and drain(); tools and tests wait in waitForInput() and
// waitForScan(). An event that finds its queue full is dropped and counted,
// never waited for.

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
    bool operator==(const MidiPort&) const = default;
};

enum class MidiState {
    NoSystem,   // no MIDI system at all (no ALSA sequencer, no JACK server),
                // or no scan has answered yet
    NoPorts,    // a system, but no input port in it (or every one turned off)
    Listening,  // at least one port is open
};

class MidiInput {
public:
    static constexpr std::size_t QUEUE_EVENTS = 1024;  // per port
    // How long the destructor lets the scanning thread close the ports.
    static constexpr std::chrono::milliseconds CLOSE_WAIT{50};
    // How long the process's exit lets the scanning threads end.
    static constexpr std::chrono::milliseconds EXIT_WAIT{500};

    explicit MidiInput(std::unique_ptr<MidiSystem> system);
    // Never waits longer than CLOSE_WAIT.
    ~MidiInput();
    MidiInput(const MidiInput&) = delete;
    MidiInput& operator=(const MidiInput&) = delete;

    // Asks for a look at the system's ports (opening those that appeared and
    // those that would not open before, closing those that went). Never
    // waits; the answer wakes wakeFd().
    void poll();
    // Takes the answer of the latest scan, if one came. True when the list,
    // a port's state or the state() changed.
    bool takeScan();
    // Blocks until every scan asked for so far has answered (takeScan()
    // then takes it); false at the timeout. For tools and tests.
    bool waitForScan(std::chrono::milliseconds timeout) const;

    // As of the last answer taken.
    MidiState state() const;
    // "ALSA" or "JACK", or empty with no system.
    std::string_view systemName() const { return systemName_; }
    // In the system's order.
    const std::vector<MidiPort>& ports() const { return ports_; }
    // Closes a port and keeps it closed for the life of this object (its
    // notes are not heard from this call on), or opens it again at the scan
    // this asks for. False for a name that is not listed.
    bool setPortEnabled(std::string_view name, bool enabled);

    // Hands every event that has arrived to `fn`, port by port, each port's
    // in arrival order. Returns how many.
    std::size_t drain(const std::function<void(const MidiEvent&)>& fn);
    // True once after a port closed or dropped events since the last call:
    // a key it held down may never see its note-off.
    bool takeLost();

    // Readable while events or a scan's answer wait (level-triggered until
    // drain() and takeScan()).
    int wakeFd() const;
    // Blocks until an event has arrived or the timeout passed; true when one
    // waits. For tools and tests, which have no event loop.
    bool waitForInput(std::chrono::milliseconds timeout) const;

    // Scanning threads still running in this process, those of inputs
    // already gone among them.
    static int scanningThreads();
    // Blocks until none runs; false at the timeout. For tests.
    static bool waitForScanningThreads(std::chrono::milliseconds timeout);

private:
    struct Listener;
    struct Wake;
    struct Scanner;

    ThreadOwner owner_;
    std::shared_ptr<Wake> wake_;
    std::shared_ptr<Scanner> scanner_;
    bool scanning_ = false;  // the thread runs
    std::uint64_t asked_ = 0;
    bool hasSystem_ = false;
    std::string systemName_;
    std::vector<MidiPort> ports_;
    std::set<std::string, std::less<>> disabled_;
    // The queues of the ports open, as the last answer gave them.
    std::vector<std::pair<std::string, std::shared_ptr<Listener>>> listeners_;
    bool lost_ = false;
};

}  // namespace tembrel::music
