#pragma once
// The project records. Fields stay in file order: the writer, the autosave
// and the validator all walk them in this order.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tembrel {

struct Note {
    std::string id;
    int step = 0;
    int pitch = 60;
    int length = 1;  // steps
    double velocity = 0.7;

    bool operator==(const Note&) const = default;
};

// One track's notes in one pattern. A pattern keeps exactly one list per
// track, in track order.
struct NoteList {
    std::string trackId;
    std::vector<Note> notes;

    bool operator==(const NoteList&) const = default;
};

struct Pattern {
    std::string id;
    std::string name;
    int length = 32;  // 16, 32 or 64 steps
    std::vector<NoteList> notes;

    // The list of a track, or null when the pattern has none for it.
    std::vector<Note>* find(std::string_view trackId);
    const std::vector<Note>* find(std::string_view trackId) const;
    // Notes over all lists.
    std::size_t noteCount() const;

    bool operator==(const Pattern&) const = default;
};

struct Track {
    std::string id;
    std::string type;  // a preset type or a sample id
    std::string name;
    double volume = 0.7;
    double pan = 0;
    double reverb = 0;
    bool mute = false;
    bool solo = false;

    bool operator==(const Track&) const = default;
};

struct SampleInfo {
    std::string id;  // "sample_" + uid
    std::string name;
    std::string fileName;
    std::string mime;
    long long bytes = 0;
    double duration = 0;  // seconds
    int pitch = 60;
    bool drum = false;

    bool operator==(const SampleInfo&) const = default;
};

struct Project {
    std::string app = "morvelle";
    int version = 2;
    std::vector<SampleInfo> samples;
    std::string name;
    int bpm = 100;
    double swing = 0.12;
    double master = 0.75;
    std::vector<Track> tracks;
    std::vector<Pattern> patterns;
    std::vector<std::string> song;  // pattern ids in playing order

    const Track* findTrack(std::string_view id) const;
    const Pattern* findPattern(std::string_view id) const;
    Pattern* findPattern(std::string_view id);
    const SampleInfo* findSample(std::string_view id) const;

    bool operator==(const Project&) const = default;
};

// Limits of the model.
inline constexpr int MAX_TRACKS = 16;
inline constexpr int MAX_PATTERNS = 8;
inline constexpr int MAX_SONG = 32;
inline constexpr int MAX_NOTES_PER_TRACK = 512;
inline constexpr int MAX_NOTES_PER_PATTERN = 2048;
inline constexpr int MIN_PITCH = 24;
inline constexpr int MAX_PITCH = 96;
inline constexpr int MAX_SAMPLES = 32;

}  // namespace tembrel
