/*
 * Builds the projects for the store's tests, one small and one filled to the model's limits. Note
 * lists point to tracks by id and the song points to patterns by id, so each id is set before it
 * is copied into a reference.
 */
#include "tests/composer/store/store_support.h"

namespace tembrel::testing {

namespace {

std::string noteId(int n) {
    // The shape of a uid: 18 characters, too long for the small-string buffer.
    std::string id = "x" + std::to_string(100000000 + n) + "lq3k9z2a";
    return id;
}

Track makeTrack(int index) {
    Track track;
    track.id = "t" + std::to_string(index) + "kq81mz0a7lq3k9z2a";
    track.type = "piano";
    track.name = "Studio piano";
    track.reverb = 0.22;
    return track;
}

}  // namespace

Project smallProject(const std::string& name) {
    Project p;
    p.name = name;
    p.tracks = {makeTrack(0)};
    Pattern a;
    a.id = "pA";
    a.name = "Pattern A";
    a.notes = {NoteList{p.tracks[0].id, {}}};
    p.patterns = {a};
    p.song = {a.id};
    return p;
}

Project projectAtLimits(const std::string& name) {
    Project p;
    p.name = name;
    for (int t = 0; t < MAX_TRACKS; ++t) p.tracks.push_back(makeTrack(t));
    int n = 0;
    for (int i = 0; i < MAX_PATTERNS; ++i) {
        Pattern pattern;
        pattern.id = "p" + std::to_string(i) + "kq81mz0a7lq3k9z2a";
        pattern.name = std::string("Pattern ") + char('A' + i);
        pattern.length = 64;
        for (const auto& track : p.tracks) {
            NoteList list{track.id, {}};
            // With 16 tracks and 2048 notes a pattern, k stays below 128. The second and fourth
            // values never add up to more than 63, within the length of 64. The counter n runs on
            // across tracks and patterns, so no note id repeats.
            for (int k = 0; k < MAX_NOTES_PER_PATTERN / MAX_TRACKS; ++k, ++n)
                list.notes.push_back(Note{noteId(n), k % 60, 24 + (k * 7) % 73, 1 + k % 4, 0.05 + (k % 19) * 0.05});
            pattern.notes.push_back(std::move(list));
        }
        p.patterns.push_back(std::move(pattern));
        p.song.push_back(p.patterns.back().id);
    }
    return p;
}

}  // namespace tembrel::testing
