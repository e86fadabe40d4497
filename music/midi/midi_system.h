#pragma once
// The platform's MIDI inputs, behind a small interface: RtMidi's ALSA
// sequencer or JACK back end in the program, anything in a test. Each call
// may wait on the system (a stopped JACK server holds it for good), so
// MidiInput makes them all, and drops connections and the system, on a
// scanning thread of its own, one call at a time; the UI thread never does.
// Only the delivery runs elsewhere.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tembrel::music {

// One complete MIDI message, on the system's own thread (RtMidi's ALSA
// thread, or JACK's process thread, which is real-time): it must not block,
// lock or allocate.
using MidiDeliver = void (*)(void* user, const unsigned char* bytes, std::size_t size);

// An open input port. Once the destructor has returned, no delivery for it
// runs any more.
class MidiConnection {
public:
    virtual ~MidiConnection() = default;
};

class MidiSystem {
public:
    virtual ~MidiSystem() = default;
    // Finds a MIDI system if none is open yet (a JACK server started later is
    // found here), then lists its input ports by unique name. False when
    // there is no MIDI system now; that is a normal state and prints nothing.
    virtual bool scan(std::vector<std::string>& ports) = 0;
    // Opens one listed port; null when it cannot be opened (it went
    // meanwhile). `deliver` runs for every message until the connection goes.
    virtual std::unique_ptr<MidiConnection> open(const std::string& port, MidiDeliver deliver, void* user) = 0;
    // "ALSA" or "JACK" while a system is open, else empty.
    virtual std::string_view name() const = 0;
};

struct RtMidiOptions {
    // The ALSA sequencer is used when this device exists (it does not in most
    // containers); otherwise a running JACK server, the one JACK_DEFAULT_SERVER
    // names or the default. A JACK server is never started.
    std::string alsaDevice = "/dev/snd/seq";
    bool jack = true;
    // The client name other MIDI programs see.
    std::string clientName = "Tembrel";
};

std::unique_ptr<MidiSystem> makeRtMidiSystem(RtMidiOptions options = {});

// An ALSA port's name as a person reads it: its trailing "client:port"
// address dropped.
std::string midiPortLabel(std::string_view name);

}  // namespace tembrel::music
