#include "music/export/midi.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <string_view>

#include "music/mixer/timing.h"
#include "composer/model/instruments.h"

namespace tembrel::music {

namespace {

constexpr int MELODIC_CHANNELS = 15;  // 16 less the drum channel

// A General MIDI sound: a drum key on channel 10, or a melodic program.
struct Sound {
    bool drum = false;
    int value = 0;  // key for drums, program for melodic
};

Sound presetSound(std::string_view type) {
    static const std::map<std::string_view, Sound, std::less<>> sounds{
        {"kick", {true, 36}},      // Bass Drum 1
        {"snare", {true, 38}},     // Acoustic Snare
        {"hihat", {true, 42}},     // Closed Hi-Hat
        {"openhat", {true, 46}},   // Open Hi-Hat
        {"clap", {true, 39}},      // Hand Clap
        {"tom", {true, 45}},       // Low Tom
        {"piano", {false, 0}},     // Acoustic Grand Piano
        {"epiano", {false, 4}},    // Electric Piano 1
        {"violin", {false, 40}},   // Violin
        {"bass", {false, 38}},     // Synth Bass 1
        {"pluck", {false, 46}},    // Orchestral Harp
        {"pad", {false, 89}},      // Pad 2 (warm)
        {"bell", {false, 8}},      // Celesta
    };
    auto it = sounds.find(type);
    // Playback sounds an unknown type as the pluck.
    return it != sounds.end() ? it->second : sounds.at("pluck");
}

Sound trackSound(const Project& project, const Track& track) {
    if (const SampleInfo* sample = project.findSample(track.type)) {
        // A drum sample plays unpitched: its root key is where a sampler
        // plays it as recorded. A pitched sample has no General MIDI match;
        // the piano is the default every synthesiser starts on.
        if (sample->drum) return {true, std::clamp(sample->pitch, 0, 127)};
        return {false, 0};
    }
    return presetSound(track.type);
}

// Melodic tracks take the free channels in order. Past 15 a track shares
// the channel of an earlier track with the same program, so no program
// change overrides another; failing that, channels are reused in order.
std::vector<int> channelsOf(const std::vector<Sound>& sounds) {
    std::vector<int> channels(sounds.size(), MIDI_DRUM_CHANNEL);
    std::vector<std::pair<int, int>> used;  // program, channel
    int melodic = 0;
    for (std::size_t i = 0; i < sounds.size(); ++i) {
        if (sounds[i].drum) continue;
        int channel = -1;
        if (melodic >= MELODIC_CHANNELS) {
            for (auto [program, ch] : used)
                if (program == sounds[i].value) channel = ch;
        }
        if (channel < 0) {
            const int n = melodic % MELODIC_CHANNELS;
            channel = n < MIDI_DRUM_CHANNEL ? n : n + 1;
        }
        used.emplace_back(sounds[i].value, channel);
        channels[i] = channel;
        ++melodic;
    }
    return channels;
}

// Ticks from a pattern's start to each of its steps and its end, from the
// step durations playback schedules with. Rounded per step from the
// pattern's start, so every repeat of a pattern lands on the same ticks.
std::vector<long long> stepTicks(const Pattern& pattern, const Project& project) {
    const double ticksPerSecond = project.bpm / 60.0 * MIDI_TICKS_PER_QUARTER;
    std::vector<long long> ticks(static_cast<std::size_t>(std::max(pattern.length, 0)) + 1);
    double seconds = 0;
    for (int s = 0; s < pattern.length; ++s) {
        seconds += stepDuration(s, project);
        ticks[s + 1] = std::llround(seconds * ticksPerSecond);
    }
    return ticks;
}

struct TimedNote {
    long long on, off;
    int key, velocity;
};

struct Writer {
    std::vector<std::uint8_t> bytes;

    void u8(int v) { bytes.push_back(static_cast<std::uint8_t>(v)); }
    void u16(int v) { u8(v >> 8), u8(v); }
    void u32(std::uint32_t v) { u8(v >> 24), u8(v >> 16), u8(v >> 8), u8(v); }
    void vlq(std::uint32_t v) {
        std::uint8_t groups[5];
        int n = 0;
        do groups[n++] = v & 0x7f, v >>= 7;
        while (v);
        while (n > 1) u8(groups[--n] | 0x80);
        u8(groups[0]);
    }
    void text(int type, std::string_view s) {
        u8(0xff), u8(type), vlq(static_cast<std::uint32_t>(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
    }
};

// One MTrk chunk: events are appended with their absolute ticks.
class TrackChunk {
public:
    void meta(long long tick, int type, std::string_view data) {
        delta(tick);
        body_.text(type, data);
        status_ = 0;  // meta events cancel running status
    }
    void channel(long long tick, int status, int a, int b = -1) {
        delta(tick);
        if (status != status_) body_.u8(status);
        status_ = status;
        body_.u8(a);
        if (b >= 0) body_.u8(b);
    }
    void end(long long tick) { meta(std::max(tick, last_), 0x2f, {}); }

    void appendTo(Writer& file) const {
        file.bytes.insert(file.bytes.end(), {'M', 'T', 'r', 'k'});
        file.u32(static_cast<std::uint32_t>(body_.bytes.size()));
        file.bytes.insert(file.bytes.end(), body_.bytes.begin(), body_.bytes.end());
    }

private:
    void delta(long long tick) {
        tick = std::max(tick, last_);
        body_.vlq(static_cast<std::uint32_t>(tick - last_));
        last_ = tick;
    }

    Writer body_;
    long long last_ = 0;
    int status_ = 0;
};

std::string bigEndian(std::uint32_t v, int bytes) {
    std::string s;
    for (int i = bytes - 1; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
}

}  // namespace

std::vector<std::uint8_t> midiFile(const Project& project, const ExportPlan& plan) {
    std::vector<Sound> sounds;
    for (const Track& track : project.tracks) sounds.push_back(trackSound(project, track));
    const std::vector<int> channels = channelsOf(sounds);

    // Where each pattern of the plan starts; its step ticks are shared by
    // its repeats.
    std::map<const Pattern*, std::vector<long long>> ticksOf;
    std::vector<long long> starts;
    long long end = 0;
    for (const Pattern* pattern : plan.list) {
        auto [it, added] = ticksOf.try_emplace(pattern);
        if (added) it->second = stepTicks(*pattern, project);
        starts.push_back(end);
        end += it->second.back();
    }

    Writer file;
    file.bytes = {'M', 'T', 'h', 'd'};
    file.u32(6);
    file.u16(1);
    file.u16(static_cast<int>(project.tracks.size()) + 1);
    file.u16(MIDI_TICKS_PER_QUARTER);

    TrackChunk tempo;
    tempo.meta(0, 0x03, project.name);
    const int bpm = std::max(project.bpm, 1);
    tempo.meta(0, 0x51, bigEndian(static_cast<std::uint32_t>(std::lround(60'000'000.0 / bpm)), 3));
    tempo.meta(0, 0x58, std::string{4, 2, 24, 8});  // 4/4, a click every quarter
    // A marker at each section of the song names its pattern, as sequencers
    // mark sections; reading the file back finds the song's patterns there.
    for (std::size_t p = 0; p < plan.list.size(); ++p) tempo.meta(starts[p], 0x06, plan.list[p]->name);
    tempo.end(end);
    tempo.appendTo(file);

    for (std::size_t t = 0; t < project.tracks.size(); ++t) {
        const Track& track = project.tracks[t];
        const Sound sound = sounds[t];
        const int ch = channels[t];
        TrackChunk chunk;
        chunk.meta(0, 0x03, trackName(track));
        if (!sound.drum) chunk.channel(0, 0xc0 | ch, sound.value);

        std::vector<TimedNote> notes;
        for (std::size_t p = 0; p < plan.list.size(); ++p) {
            const Pattern& pattern = *plan.list[p];
            const std::vector<Note>* list = pattern.find(track.id);
            if (!list) continue;
            const std::vector<long long>& ticks = ticksOf.at(&pattern);
            for (const Note& note : *list) {
                if (note.step < 0 || note.step >= pattern.length) continue;
                const int last = std::clamp(note.step + std::max(note.length, 1), note.step + 1, pattern.length);
                const int velocity = std::clamp(static_cast<int>(std::lround(note.velocity * 127)), 1, 127);
                notes.push_back({starts[p] + ticks[note.step], starts[p] + ticks[last],
                                 sound.drum ? sound.value : std::clamp(note.pitch, 0, 127), velocity});
            }
        }
        // A key struck again while it still sounds ends there, so each
        // note-off pairs with its own note-on; two strikes at once are one,
        // at the louder velocity.
        std::stable_sort(notes.begin(), notes.end(),
                         [](const TimedNote& a, const TimedNote& b) { return a.on < b.on; });
        std::map<int, std::size_t> sounding;
        std::vector<bool> dropped(notes.size());
        for (std::size_t i = 0; i < notes.size(); ++i) {
            auto [it, fresh] = sounding.try_emplace(notes[i].key, i);
            if (fresh) continue;
            TimedNote& before = notes[it->second];
            if (before.on == notes[i].on) {
                notes[i].velocity = std::max(notes[i].velocity, before.velocity);
                notes[i].off = std::max(notes[i].off, before.off);
                dropped[it->second] = true;
            } else {
                before.off = std::min(before.off, notes[i].on);
            }
            it->second = i;
        }

        struct Event {
            long long tick;
            bool on;
            int key, velocity;
        };
        std::vector<Event> events;
        for (std::size_t i = 0; i < notes.size(); ++i) {
            if (dropped[i]) continue;
            events.push_back({notes[i].on, true, notes[i].key, notes[i].velocity});
            events.push_back({notes[i].off, false, notes[i].key, 64});
        }
        // At one tick the ending notes go first, so a note ending where the
        // same key starts again does not cut the new one.
        std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
            if (a.tick != b.tick) return a.tick < b.tick;
            if (a.on != b.on) return !a.on;
            return a.key < b.key;
        });
        for (const Event& e : events) chunk.channel(e.tick, (e.on ? 0x90 : 0x80) | ch, e.key, e.velocity);
        chunk.end(end);
        chunk.appendTo(file);
    }
    return std::move(file.bytes);
}

}  // namespace tembrel::music
