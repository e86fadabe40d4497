#pragma once
// What the keyboard takes from a MIDI message: keys and the sustain pedal.
// Small values, so they travel through a preallocated queue from the MIDI
// thread to the UI thread.

#include <cstddef>
#include <cstdint>

namespace tembrel::music {

struct MidiEvent {
    enum class Kind : std::uint8_t { NoteOn, NoteOff, Sustain };
    Kind kind = Kind::NoteOn;
    std::uint8_t key = 0;    // note number (NoteOn, NoteOff)
    std::uint8_t value = 0;  // velocity 1..127 (NoteOn); 1 pedal down, 0 up (Sustain)
    // When the message reached this process, in steady_clock nanoseconds.
    std::int64_t arrivalNs = 0;
};

// Reads one complete message. Note-on (velocity 0 is a note-off), note-off
// and controller 64 (down from 64) on any channel; false for everything
// else (pitch bend, other controllers, system messages). Any thread; no
// allocation.
constexpr bool parseMidiMessage(const unsigned char* bytes, std::size_t size, MidiEvent& out) {
    if (size != 3) return false;
    const unsigned status = bytes[0] & 0xF0u;
    const auto data1 = static_cast<std::uint8_t>(bytes[1] & 0x7Fu);
    const auto data2 = static_cast<std::uint8_t>(bytes[2] & 0x7Fu);
    switch (status) {
        case 0x90:
            out.kind = data2 == 0 ? MidiEvent::Kind::NoteOff : MidiEvent::Kind::NoteOn;
            out.key = data1;
            out.value = data2;
            return true;
        case 0x80:
            out.kind = MidiEvent::Kind::NoteOff;
            out.key = data1;
            out.value = 0;
            return true;
        case 0xB0:
            if (data1 != 64) return false;
            out.kind = MidiEvent::Kind::Sustain;
            out.key = 64;
            out.value = data2 >= 64 ? 1 : 0;
            return true;
        default: return false;
    }
}

// A key's velocity 1..127 on the model's velocity range 0.05..1.
constexpr double modelVelocity(int midiVelocity) {
    const int v = midiVelocity < 1 ? 1 : (midiVelocity > 127 ? 127 : midiVelocity);
    return 0.05 + (v - 1) * 0.95 / 126.0;
}

}  // namespace tembrel::music
