/*
 * Builds tracks, notes and whole projects, with the demo's music written out as step tables.
 * makeProject() makes the six tracks first, then a pattern with one empty list per track, and only
 * then fills in the demo notes, since the fill addresses the lists by index. Pattern B starts as a
 * copy of the filled pattern A and is varied from there. The song is set last because it refers to
 * the patterns by id.
 */
#include "composer/model/factory.h"

#include <array>

#include "composer/i18n/i18n.h"
#include "composer/model/helpers.h"
#include "composer/model/instruments.h"

namespace tembrel {
namespace {

struct Spec {
    int step, pitch, length;
};

void add(std::vector<Note>& list, std::initializer_list<Spec> specs, double velocity) {
    for (const auto& s : specs) list.push_back(makeNote(s.step, s.pitch, s.length, velocity));
}

void fillDemoPatternA(Pattern& a) {
    // Lists are in track order: kick, snare, hat, piano, violin, bass.
    auto& kick = a.notes[0].notes;
    for (int step : {0, 6, 10, 16, 22, 26, 30}) kick.push_back(makeNote(step, 36, 1, 0.9));

    auto& snare = a.notes[1].notes;
    for (int step : {4, 12, 20, 28}) snare.push_back(makeNote(step, 38, 1, 0.76));

    auto& hat = a.notes[2].notes;
    // Steps divisible by 4 get 0.72 and those between 0.48, so 0, 4 and 8 sound stronger than 2, 6
    // and 10.
    for (int step = 0; step < 32; step += 2) hat.push_back(makeNote(step, 42, 1, step % 4 == 0 ? 0.72 : 0.48));

    // Chords spread upward, one tone every two steps, each softer. The
    // velocities are written out: 0.64 - 0.06 in doubles is 0.5800000000000001.
    constexpr std::array<double, 3> CHORD_VELOCITY{0.64, 0.58, 0.52};
    struct Chord {
        int step;
        std::array<int, 3> pitches;
    };
    constexpr std::array<Chord, 4> CHORDS{{{0, {60, 63, 67}}, {8, {58, 62, 65}}, {16, {56, 60, 63}}, {24, {58, 62, 65}}}};
    auto& piano = a.notes[3].notes;
    // The chord at step 8 becomes notes at 8, 10 and 12, each three steps long, so neighbours
    // overlap by one step.
    for (const auto& c : CHORDS)
        for (int k = 0; k < 3; ++k) piano.push_back(makeNote(c.step + 2 * k, c.pitches[k], 3, CHORD_VELOCITY[k]));

    add(a.notes[4].notes, {{0, 67, 6}, {8, 65, 6}, {16, 63, 6}, {24, 65, 5}, {30, 67, 2}}, 0.55);
    add(a.notes[5].notes, {{0, 36, 5}, {8, 34, 5}, {16, 32, 5}, {24, 34, 4}, {30, 34, 2}}, 0.8);
}

Pattern demoPatternB(const Pattern& a) {
    Pattern b = a;
    b.id = uid();
    b.name = "Pattern B";
    // The copied notes need ids of their own, as notes are looked up by id.
    for (auto& list : b.notes)
        for (auto& n : list.notes) n.id = uid();
    b.notes[0].notes.push_back(makeNote(27, 36, 1, 0.65));
    b.notes[1].notes.push_back(makeNote(31, 38, 1, 0.42));
    auto& violin = b.notes[4].notes;
    violin.clear();
    add(violin, {{0, 72, 6}, {8, 70, 6}, {16, 68, 6}, {24, 70, 8}}, 0.55);
    return b;
}

}  // namespace

Track makeTrack(const Project& project, std::string_view type) {
    const Instrument inst = instrument(project, type);
    Track t;
    t.id = uid();
    // instrument() falls back to the piano for an unknown type, while the track keeps the type as
    // given.
    t.type = std::string(type);
    t.name = inst.name;
    t.volume = type == "hihat" ? 0.42 : type == "violin" ? 0.38 : type == "bass" ? 0.65 : 0.7;
    t.pan = 0;
    t.reverb = inst.drum ? 0.06 : type == "bass" ? 0 : 0.22;
    t.mute = false;
    t.solo = false;
    return t;
}

Note makeNote(int step, int pitch, int length, double velocity) {
    return Note{uid(), step, pitch, length, velocity};
}

Project makeProject(bool demo) {
    Project p;
    p.app = "morvelle";
    p.version = 2;
    p.name = demo ? std::string("Midnight sketches") : tr("Untitled session");
    p.bpm = 100;
    p.swing = 0.12;
    p.master = 0.75;
    for (std::string_view type : {"kick", "snare", "hihat", "piano", "violin", "bass"})
        p.tracks.push_back(makeTrack(p, type));
    p.tracks[2].pan = 0.16;
    p.tracks[4].pan = -0.2;

    Pattern a;
    a.id = uid();
    a.name = "Pattern A";
    a.length = 32;
    for (const auto& t : p.tracks) a.notes.push_back(NoteList{t.id, {}});
    if (demo) fillDemoPatternA(a);
    p.patterns.push_back(std::move(a));

    if (demo) {
        p.patterns.push_back(demoPatternB(p.patterns[0]));
        // Taken after the last push_back: growing the vector could move the patterns and leave
        // this reference dangling.
        const std::string& idA = p.patterns[0].id;
        p.song = {idA, idA, p.patterns[1].id, idA};
    } else {
        p.song = {p.patterns[0].id};
    }
    return p;
}

}  // namespace tembrel
