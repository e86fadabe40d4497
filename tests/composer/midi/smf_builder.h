/*
 * Turns chained calls into the bytes of a MIDI file. A MidiTrack gathers events in whatever order
 * they are added, and body() puts them in time order and writes them with deltas between ticks.
 * appendChunk adds the tag and big-endian length, and midiFile joins a header and the track
 * chunks. The track count and chunk length can be given apart from the real ones, so a file can
 * misstate them while its events stay well formed.
 */
#pragma once
// Standard MIDI Files written by the tests: events at absolute ticks, each
// track sorted in time (ends before starts at one tick), running status
// used as writers use it. Bytes can then be cut or patched for hostile cases.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace tembrel::testing {

using MidiBytes = std::vector<std::uint8_t>;

class MidiTrack {
public:
    // The channel counts from 0 and must stay within 0 to 15, for higher bits would change the
    // kind of event. Rank 1 puts the note after the rank 0 events at its tick, so a program set
    // there already applies.
    MidiTrack& on(long long tick, int channel, int key, int velocity = 100) {
        return add(tick, 1, {static_cast<std::uint8_t>(0x90 | channel), byte(key), byte(velocity)});
    }
    MidiTrack& off(long long tick, int channel, int key) {
        return add(tick, 0, {static_cast<std::uint8_t>(0x80 | channel), byte(key), 64});
    }
    // When another note on the same key starts just as this one ends, the rank writes the note-off
    // first, so it can't cut the new note.
    MidiTrack& note(long long tick, long long length, int channel, int key, int velocity = 100) {
        on(tick, channel, key, velocity);
        return off(tick + length, channel, key);
    }
    MidiTrack& program(long long tick, int channel, int program) {
        return add(tick, 0, {static_cast<std::uint8_t>(0xc0 | channel), byte(program)});
    }
    MidiTrack& meta(long long tick, int type, const std::string& data) {
        MidiBytes e{0xff, byte(type)};
        // One byte holds a variable-length size up to 127; a longer text would need a second.
        e.push_back(byte(static_cast<int>(data.size())));  // short texts only
        e.insert(e.end(), data.begin(), data.end());
        return add(tick, 0, std::move(e));
    }
    MidiTrack& name(const std::string& text) { return meta(0, 0x03, text); }
    MidiTrack& marker(long long tick, const std::string& text) { return meta(tick, 0x06, text); }
    MidiTrack& tempo(long long tick, long long microsPerQuarter) {
        // Three bytes, highest first: 120 BPM is 500,000 microseconds, or 07 A1 20. Building the
        // string from a list of characters keeps a zero byte, which would end a C string.
        return meta(tick, 0x51, std::string{static_cast<char>(microsPerQuarter >> 16),
                                            static_cast<char>(microsPerQuarter >> 8),
                                            static_cast<char>(microsPerQuarter)});
    }
    // Rounded to the nearest microsecond: 93 BPM gives 645,161.29 and is stored as 645,161.
    MidiTrack& bpm(long long tick, double bpm) { return tempo(tick, static_cast<long long>(60'000'000 / bpm + 0.5)); }
    MidiTrack& metre(long long tick, int numerator, int denominator) {
        // The format stores the denominator as a power of two, so 4 becomes 2 and 8 becomes 3.
        int power = 0;
        while ((1 << power) < denominator) ++power;
        return meta(tick, 0x58, std::string{static_cast<char>(numerator), static_cast<char>(power), 24, 8});
    }
    // The end-of-track event; without one the chunk's end serves.
    MidiTrack& end(long long tick) {
        end_ = tick;
        return *this;
    }

    MidiBytes body() const {
        // Sorting a copy leaves the track as it was, so it can be written again or added to.
        auto events = events_;
        // Stability matters: events of equal tick and rank keep the order of the calls, so of two
        // metres at tick 0 the one added later is written later.
        std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
            return a.tick != b.tick ? a.tick < b.tick : a.rank < b.rank;
        });
        MidiBytes out;
        long long last = 0;
        int running = 0;
        auto delta = [&](long long tick) {
            vlq(out, static_cast<std::uint32_t>(tick - last));
            last = tick;
        };
        for (const Event& e : events) {
            delta(e.tick);
            const int status = e.bytes[0];
            const bool channel = status < 0xf0;
            // The status byte is left out when it repeats the one before, as in a chord's second
            // note-on. A meta event is written whole and clears the running status, so the next
            // channel event states its own again.
            out.insert(out.end(), e.bytes.begin() + (channel && status == running ? 1 : 0), e.bytes.end());
            running = channel ? status : 0;
        }
        if (end_ >= 0) {
            // An end set before the last event is moved up to it; a negative delta would wrap
            // round to a huge unsigned one.
            delta(std::max(end_, last));
            out.insert(out.end(), {0xff, 0x2f, 0x00});
        }
        return out;
    }

    static void vlq(MidiBytes& out, std::uint32_t v) {
        std::uint8_t groups[5];
        int n = 0;
        // Splits the value into groups of 7 bits, lowest first, then writes them from the top with
        // the high bit on all but the last: 264 becomes 82 08. Testing after the first round gives
        // 0 its one byte, and 32 bits need at most the five groups.
        do groups[n++] = v & 0x7f, v >>= 7;
        while (v);
        while (n > 1) out.push_back(groups[--n] | 0x80);
        out.push_back(groups[0]);
    }

private:
    struct Event {
        long long tick;
        int rank;  // at one tick: metas and note-offs, then note-ons
        MidiBytes bytes;
    };
    static std::uint8_t byte(int v) { return static_cast<std::uint8_t>(v); }
    MidiTrack& add(long long tick, int rank, MidiBytes bytes) {
        events_.push_back({tick, rank, std::move(bytes)});
        return *this;
    }

    std::vector<Event> events_;
    // Negative means that no end event is written.
    long long end_ = -1;
};

// A length given here goes into the chunk as it is, while the whole body still follows.
inline void appendChunk(MidiBytes& out, const char* tag, const MidiBytes& body, long long length = -1) {
    out.insert(out.end(), tag, tag + 4);
    const auto n = static_cast<std::uint32_t>(length < 0 ? static_cast<long long>(body.size()) : length);
    out.insert(out.end(), {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                           static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    out.insert(out.end(), body.begin(), body.end());
}

inline MidiBytes midiHeader(int format, int tracks, int division) {
    MidiBytes out;
    appendChunk(out, "MThd",
                {0, static_cast<std::uint8_t>(format), static_cast<std::uint8_t>(tracks >> 8),
                 static_cast<std::uint8_t>(tracks), static_cast<std::uint8_t>(division >> 8),
                 static_cast<std::uint8_t>(division)});
    return out;
}

// A whole file; the header counts the tracks unless told otherwise.
inline MidiBytes midiFile(int format, const std::vector<MidiTrack>& tracks, int division = 96, int declared = -1) {
    MidiBytes out = midiHeader(format, declared < 0 ? static_cast<int>(tracks.size()) : declared, division);
    for (const MidiTrack& t : tracks) appendChunk(out, "MTrk", t.body());
    return out;
}

}  // namespace tembrel::testing
