#pragma once
// Standard MIDI Files read event by event: the header, the chunks, running
// status, variable-length quantities, meta and system-exclusive events, and
// notes paired with their ends. Pure, and it keeps nothing of a file beyond
// one track's sounding keys, so what a file costs is up to its visitor (a
// file may hold millions of events). Safe on any thread.

#include <cstdint>
#include <span>

namespace tembrel::midi {

inline constexpr int DRUM_CHANNEL = 9;  // General MIDI's channel 10

// Meta event types the importer reads.
inline constexpr int META_TRACK_NAME = 0x03;
inline constexpr int META_MARKER = 0x06;
inline constexpr int META_END_OF_TRACK = 0x2f;
inline constexpr int META_TEMPO = 0x51;
inline constexpr int META_TIME_SIGNATURE = 0x58;

struct SmfHeader {
    int format = 0;
    int declaredTracks = 0;
    // Musical time: ticks a quarter note. Zero when the file counts SMPTE
    // time instead.
    int ticksPerQuarter = 0;
    // SMPTE time: frames a second (29.97 for drop-frame) times ticks a frame.
    double ticksPerSecond = 0;
};

// A note from its note-on to its note-off, in ticks from the track's start.
// A key struck again while it sounds ends there; a note the track never ends
// ends with the track.
struct SmfNote {
    int track = 0;  // the MTrk chunk, counted from 0
    int channel = 0;
    int key = 0;
    int velocity = 1;  // 1..127
    long long on = 0, off = 0;
};

// What reading meets, in file order: the header first, then each track's
// events, a note when it ends, and the track's end.
class SmfVisitor {
public:
    virtual ~SmfVisitor() = default;
    virtual void header(const SmfHeader&) {}
    virtual void note(const SmfNote&) {}
    virtual void program(int track, long long tick, int channel, int program) {
        (void)track, (void)tick, (void)channel, (void)program;
    }
    // Meta events other than the end of a track; data lies in the file's bytes.
    virtual void meta(int track, long long tick, int type, std::span<const std::uint8_t> data) {
        (void)track, (void)tick, (void)type, (void)data;
    }
    // tick: the end-of-track event's, else the last event's.
    virtual void trackEnd(int track, long long tick) { (void)track, (void)tick; }
};

struct SmfSummary {
    SmfHeader header;
    int tracks = 0;  // MTrk chunks read
    // Reading met damage and went on: a chunk cut short, a length past the
    // end, a data byte without a status, a status no file may hold, or a
    // track count other than the header's. A damaged track ends where its
    // damage starts; every event before it counts.
    bool damaged = false;
};

// Reads a Standard MIDI File, or one wrapped in a RIFF RMID file. Throws
// UserError with a translated message when the bytes are no such file, its
// header cannot be used, or it is of format 2.
SmfSummary readSmf(std::span<const std::uint8_t> bytes, SmfVisitor& visitor);

// True when the bytes begin as a Standard MIDI File or an RMID file does.
bool looksLikeSmf(std::span<const std::uint8_t> start);

}  // namespace tembrel::midi
