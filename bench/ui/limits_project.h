#pragma once
// A project at the model's limits for the interface's benchmarks: 16
// tracks, 8 patterns of 64 steps, 512 notes of the selected track inside
// the roll's window (2,042 in each pattern), 32 song clips.

#include <algorithm>
#include <random>

#include "composer/model/factory.h"
#include "composer/model/instruments.h"
#include "composer/model/project.h"

namespace tembrel::bench {

inline constexpr int ROLL_TRACK = 6;  // Studio piano

inline Project uiLimitsProject() {
    Project p = makeProject(false);
    p.tracks.clear();
    for (int i = 0; i < MAX_TRACKS; ++i) p.tracks.push_back(makeTrack(p, INSTRUMENTS[i % INSTRUMENTS.size()].type));
    p.patterns.resize(1);
    std::mt19937 rng(11);
    for (int n = 0; n < MAX_PATTERNS; ++n) {
        if (n > 0) p.patterns.push_back(makeProject(false).patterns[0]);
        Pattern& pat = p.patterns.back();
        pat.name = "Pattern " + std::string(1, static_cast<char>('A' + n));
        pat.length = 64;
        pat.notes.clear();
        for (int t = 0; t < MAX_TRACKS; ++t) {
            NoteList list{p.tracks[t].id, {}};
            const int count = t == ROLL_TRACK ? MAX_NOTES_PER_TRACK : 102;
            for (int k = 0; k < count; ++k) {
                const int step = static_cast<int>(rng() % 64);
                const int pitch = t == ROLL_TRACK ? 48 + static_cast<int>(rng() % 25) : 36 + static_cast<int>(rng() % 48);
                list.notes.push_back(makeNote(step, pitch, std::min<int>(1 + rng() % 4, 64 - step), 0.4 + (rng() % 60) / 100.0));
            }
            pat.notes.push_back(std::move(list));
        }
    }
    p.song.clear();
    for (int i = 0; i < MAX_SONG; ++i) p.song.push_back(p.patterns[static_cast<std::size_t>(i % MAX_PATTERNS)].id);
    return p;
}

}  // namespace tembrel::bench
