#pragma once
// A project at the model's limits for the music floor's tests and benchmarks.

#include <algorithm>
#include <random>
#include <string>

#include "composer/model/factory.h"
#include "composer/model/instruments.h"

namespace tembrel::music::test {

// 16 tracks over all 13 instruments, one 64-step pattern holding 2,048
// notes (128 a track, two on every step), 240 bpm.
inline Project limitsProject() {
    Project p = makeProject(false);
    p.bpm = 240;
    p.tracks.clear();
    for (int i = 0; i < MAX_TRACKS; ++i) {
        Track t = makeTrack(p, INSTRUMENTS[i % INSTRUMENTS.size()].type);
        t.reverb = 0.22;
        p.tracks.push_back(t);
    }
    Pattern& pat = p.patterns[0];
    pat.length = 64;
    pat.notes.clear();
    std::mt19937 rng(7);
    for (const Track& t : p.tracks) {
        NoteList list{t.id, {}};
        for (int step = 0; step < 64; ++step)
            for (int k = 0; k < 2; ++k) {
                const int length = std::min<int>(1 + rng() % 4, 64 - step);
                list.notes.push_back(makeNote(step, 36 + static_cast<int>(rng() % 48), length, 0.5 + (rng() % 50) / 100.0));
            }
        pat.notes.push_back(std::move(list));
    }
    p.song = {pat.id};
    return p;
}

// The limits project with the master and every track at full volume: too
// loud for unit gain, so the export brings it down and starts over.
inline Project loudLimitsProject() {
    Project p = limitsProject();
    p.master = 1;
    for (auto& t : p.tracks) t.volume = 1;
    return p;
}

// The heaviest project the model allows: 16 tracks over all 13 instruments,
// 8 patterns of 64 steps with 2,048 notes each (128 a track, two on every
// step, each held to the pattern's end), 240 bpm, a song of 32 sections.
inline Project heaviestProject() {
    Project p = limitsProject();
    Pattern first = p.patterns[0];
    p.patterns.clear();
    std::mt19937 rng(13);
    for (int n = 0; n < MAX_PATTERNS; ++n) {
        Pattern pat = first;
        pat.id = "heavy" + std::to_string(n);
        pat.name = "Pattern " + std::string(1, static_cast<char>('A' + n));
        pat.notes.clear();
        for (const Track& t : p.tracks) {
            NoteList list{t.id, {}};
            for (int step = 0; step < 64; ++step)
                for (int k = 0; k < 2; ++k)
                    list.notes.push_back(makeNote(step, 36 + static_cast<int>(rng() % 48), 64 - step,
                                                  0.5 + (rng() % 50) / 100.0));
            pat.notes.push_back(std::move(list));
        }
        p.patterns.push_back(std::move(pat));
    }
    p.song.clear();
    for (int i = 0; i < MAX_SONG; ++i) p.song.push_back(p.patterns[static_cast<std::size_t>(i % MAX_PATTERNS)].id);
    return p;
}

}  // namespace tembrel::music::test
