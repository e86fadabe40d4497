/*
 * Runs the composer's editing operations against the fakes and checks what they do to the project,
 * the history, playback and the view. Two tables carry most of it: accepted operations go through
 * one check of recording, stopping and exact undo and redo, and refused ones must leave project
 * and history alone. The separate tests after them cover rules that need several steps, such as
 * drags, questions, octaves and previews. Tracks and patterns are mostly addressed by index, so
 * the order of the demo project matters throughout.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "composer/i18n/i18n.h"
#include "composer/model/factory.h"
#include "composer/model/helpers.h"
#include "tests/composer/ops/fakes.h"

namespace tembrel::testing {
namespace {

// Demo layout: tracks kick, snare, hihat, piano (selected), violin, bass;
// patterns A (selected) and B; song A A B A.
const std::string& trackId(const Composer& c, int i) { return c.project().tracks[static_cast<std::size_t>(i)].id; }
// Takes the pattern before the track, so list(c, 0, 3) is the piano in pattern A. The reference
// points into the live project and holds only until an operation changes or replaces it; rows that
// need old values read the copy in before.
const std::vector<Note>& list(const Composer& c, int pattern, int track) {
    return c.project().patterns[static_cast<std::size_t>(pattern)].notes[static_cast<std::size_t>(track)].notes;
}
// 512 notes in the piano's list on steps 0..56; steps 57..63 stay free.
void fillPianoToTheTrackLimit(Composer& c) {
    // Lengthening comes first, because the demo pattern has 32 steps and the fill reaches step 56.
    c.changePatternLength(64);
    c.clearTrack();
    for (int n = 0; n < 512; ++n) {
        // Nine rows per step give each note its own cell: the last, n = 511, lands on step 56, row
        // 7.
        c.addNote(n / 9, n % 9);
        // addNote leaves the new note pressed as the start of a drag, so each one is released
        // before the next.
        c.releaseNote();
    }
}
std::size_t totalNotes(const Project& p) {
    std::size_t n = 0;
    for (const auto& pat : p.patterns) n += pat.noteCount();
    return n;
}

// One row of the accepted operations. The effect check runs after the question is answered and
// before the undo and redo round trip, so it sees the operation's own result.
struct OpCase {
    const char* name;
    std::function<void(Composer&)> op;  // questions are answered "continue"
    bool records;
    bool stopsPlayback;
    std::function<void(const Project& before, const Composer& c)> effect;
};

class OperationRoad : public ::testing::TestWithParam<OpCase> {};

TEST_P(OperationRoad, RecordsStopsChangesAndUndoesExactly) {
    setLanguage("en");
    Rig rig;
    Composer& c = rig.c();
    const Project before = c.project();
    // Playback is already running when the operation starts, as it would be when a user edits
    // while listening.
    rig.playback.playing = true;
    GetParam().op(c);
    // Rows that ask nothing pass through unchanged, since answer just returns false when no
    // question is pending.
    rig.view.answer(true);
    const Project after = c.project();
    // Exactly one step is expected, which is what holds slider edits and drags made of several
    // calls to a single undo.
    EXPECT_EQ(c.history().undoDepth(), GetParam().records ? 1u : 0u);
    EXPECT_EQ(rig.playback.stops > 0, GetParam().stopsPlayback);
    GetParam().effect(before, c);
    if (GetParam().records) {
        EXPECT_GT(rig.playback.graphUpdates, 0) << "changed() pushes mixer values";
        c.restoreHistory(true);
        // Equality includes the ids, so undo and redo have to bring back the very same tracks and
        // notes, not rebuilt ones.
        EXPECT_EQ(c.project(), before);
        c.restoreHistory(false);
        EXPECT_EQ(c.project(), after);
    }
}

// Each row starts from a fresh demo with the piano and pattern A selected. The two flags say
// whether the operation records a step and whether it stops playback; they are independent, as
// choosing a clip stops playback without recording.
const OpCase OP_CASES[] = {
    {"Tempo", [](Composer& c) { c.changeTempo(128); }, true, false,
     [](const Project&, const Composer& c) { EXPECT_EQ(c.project().bpm, 128); }},
    {"SwingDragIsOneStep",
     [](Composer& c) {
         // Opens the undo step that the following values join, so one undo goes from 45 past 30 to
         // the original swing. The slider works in percent: 45 is stored as 0.45.
         c.beginSliderEdit();
         c.setSwing(30);
         c.setSwing(45);
     },
     true, false, [](const Project&, const Composer& c) { EXPECT_DOUBLE_EQ(c.project().swing, 0.45); }},
    {"Master",
     [](Composer& c) {
         c.beginSliderEdit();
         c.setMaster(33);
     },
     true, false, [](const Project&, const Composer& c) { EXPECT_DOUBLE_EQ(c.project().master, 0.33); }},
    {"TrackSliders",
     [](Composer& c) {
         // Three different sliders within one edit still make a single step.
         c.beginSliderEdit();
         c.setTrackVolume(trackId(c, 1), 50);
         c.setTrackPan(trackId(c, 1), -35);
         c.setTrackReverb(trackId(c, 1), 12);
     },
     true, false,
     [](const Project&, const Composer& c) {
         const Track& t = c.project().tracks[1];
         EXPECT_DOUBLE_EQ(t.volume, 0.5);
         EXPECT_DOUBLE_EQ(t.pan, -0.35);
         EXPECT_DOUBLE_EQ(t.reverb, 0.12);
     }},
    {"RenameTrims", [](Composer& c) { c.renameProject("  Lagu malam \t"); }, true, false,
     [](const Project&, const Composer& c) { EXPECT_EQ(c.project().name, "Lagu malam"); }},
    {"RenameBlank", [](Composer& c) { c.renameProject(" \u00a0 "); }, true, false,
     [](const Project&, const Composer& c) { EXPECT_EQ(c.project().name, "Untitled session"); }},
    {"NewProject", [](Composer& c) { c.newProject(); }, true, true,
     [](const Project&, const Composer& c) {
         EXPECT_EQ(c.project().name, "Untitled session");
         EXPECT_EQ(c.project().patterns.size(), 1u);
         // The new tracks have new ids, so the old selection cannot match and the piano, the first
         // track that is not a drum, is chosen again.
         EXPECT_EQ(c.editor().selectedTrack, trackId(c, 3));
         EXPECT_EQ(c.editor().octave, 3);
     }},
    {"LoadDemo", [](Composer& c) { c.loadDemo(); }, true, true,
     [](const Project& before, const Composer& c) {
         EXPECT_EQ(c.project().name, "Midnight sketches");
         // Loading the demo over the demo builds it anew, which only the ids reveal.
         EXPECT_NE(c.project().tracks[0].id, before.tracks[0].id);
     }},
    {"AddTrack", [](Composer& c) { c.addTrack("bass"); }, true, false,
     [](const Project&, const Composer& c) {
         ASSERT_EQ(c.project().tracks.size(), 7u);
         const Track& t = c.project().tracks.back();
         EXPECT_EQ(t.name, "Sub bass");
         // The new track gets a list in both patterns, not just the selected one, and at the end,
         // so that lists stay in track order.
         for (const auto& p : c.project().patterns) {
             ASSERT_EQ(p.notes.size(), 7u);
             EXPECT_EQ(p.notes.back().trackId, t.id);
         }
         EXPECT_EQ(c.editor().selectedTrack, t.id);
         EXPECT_EQ(c.editor().octave, 2);
     }},
    {"Mute", [](Composer& c) { c.toggleMute(trackId(c, 2)); }, true, false,
     [](const Project&, const Composer& c) { EXPECT_TRUE(c.project().tracks[2].mute); }},
    {"Solo", [](Composer& c) { c.toggleSolo(trackId(c, 4)); }, true, false,
     [](const Project&, const Composer& c) { EXPECT_TRUE(c.project().tracks[4].solo); }},
    {"ClearTrack", [](Composer& c) { c.clearTrack(); }, true, false,
     [](const Project& before, const Composer& c) {
         EXPECT_TRUE(list(c, 0, 3).empty());
         EXPECT_EQ(c.project().patterns[1], before.patterns[1]);
     }},
    {"DeleteTrack", [](Composer& c) { c.deleteTrack(); }, true, true,
     [](const Project& before, const Composer& c) {
         ASSERT_EQ(c.project().tracks.size(), 5u);
         for (const auto& p : c.project().patterns) EXPECT_EQ(p.find(before.tracks[3].id), nullptr);
         // The deleted track was the selected one, and the selection goes to the first track
         // rather than to a neighbour.
         EXPECT_EQ(c.editor().selectedTrack, trackId(c, 0));
         EXPECT_EQ(c.project().song, before.song);
     }},
    {"ChangeSource", [](Composer& c) { c.changeTrackSource("epiano"); }, true, true,
     [](const Project& before, const Composer& c) {
         const Track& t = c.project().tracks[3];
         EXPECT_EQ(t.type, "epiano");
         EXPECT_EQ(t.name, "Electric keys");
         // Notes refer to the track by id, so keeping the id keeps them attached while type and
         // name change.
         EXPECT_EQ(t.id, before.tracks[3].id);
         EXPECT_EQ(list(c, 0, 3), before.patterns[0].notes[3].notes);
     }},
    {"AddEmptyPattern", [](Composer& c) { c.addPattern(false); }, true, true,
     [](const Project&, const Composer& c) {
         ASSERT_EQ(c.project().patterns.size(), 3u);
         const Pattern& p = c.project().patterns.back();
         EXPECT_EQ(p.name, "Pattern C");
         EXPECT_EQ(p.length, 32);
         EXPECT_EQ(p.notes.size(), 6u);
         EXPECT_EQ(p.noteCount(), 0u);
         EXPECT_EQ(c.editor().selectedPattern, p.id);
     }},
    {"DuplicatePattern", [](Composer& c) { c.addPattern(true); }, true, true,
     [](const Project& before, const Composer& c) {
         const Pattern& p = c.project().patterns.back();
         const Pattern& a = before.patterns[0];
         ASSERT_EQ(p.noteCount(), a.noteCount());
         for (std::size_t t = 0; t < a.notes.size(); ++t)
             for (std::size_t i = 0; i < a.notes[t].notes.size(); ++i) {
                 // A duplicate needs fresh note ids because ids are unique across the whole
                 // project.
                 EXPECT_NE(p.notes[t].notes[i].id, a.notes[t].notes[i].id);
                 EXPECT_EQ(p.notes[t].notes[i].pitch, a.notes[t].notes[i].pitch);
             }
     }},
    {"ShortenPatternAfterQuestion", [](Composer& c) { c.changePatternLength(16); }, true, true,
     [](const Project&, const Composer& c) {
         const Pattern& a = c.project().patterns[0];
         EXPECT_EQ(a.length, 16);
         for (const auto& l : a.notes)
             for (const auto& n : l.notes) EXPECT_LE(n.step + n.length, 16);
     }},
    {"ClearPattern", [](Composer& c) { c.clearPattern(); }, true, true,
     [](const Project&, const Composer& c) { EXPECT_EQ(c.project().patterns[0].noteCount(), 0u); }},
    {"ToggleStepOn", [](Composer& c) { c.toggleStep(trackId(c, 0), 1); }, true, false,
     [](const Project& before, const Composer& c) { EXPECT_EQ(totalNotes(c.project()), totalNotes(before) + 1); }},
    {"ToggleStepOff", [](Composer& c) { c.toggleStep(trackId(c, 0), 0); }, true, false,
     [](const Project& before, const Composer& c) { EXPECT_EQ(totalNotes(c.project()), totalNotes(before) - 1); }},
    {"RemoveNote", [](Composer& c) { c.removeNote(list(c, 0, 3)[0].id); }, true, false,
     [](const Project& before, const Composer& c) { EXPECT_EQ(list(c, 0, 3).size(), before.patterns[0].notes[3].notes.size() - 1); }},
    {"AddNoteInPianoRoll",
     [](Composer& c) {
         c.addNote(5, 0);
         c.releaseNote();
     },
     true, false,
     [](const Project&, const Composer& c) {
         // A new note goes to the end of its list, whatever its step.
         const Note& n = list(c, 0, 3).back();
         EXPECT_EQ(n.step, 5);
         EXPECT_EQ(n.pitch, 72);  // octave 3: top row (3 + 1) * 12 + 24
         EXPECT_EQ(n.length, 2);
         EXPECT_EQ(c.editor().focusedNote, n.id);
     }},
    {"DragNote",
     [](Composer& c) {
         c.pressNote(list(c, 0, 3)[0].id, false);
         c.dragNote(1, 0);
         // Offsets count from the press and not from the previous call, so the note ends on step 0
         // + 3 and not on 4. Rows grow downwards, so -2 raises pitch 60 to 62.
         c.dragNote(3, -2);
         c.releaseNote();
     },
     true, false,
     [](const Project&, const Composer& c) {
         EXPECT_EQ(list(c, 0, 3)[0].step, 3);
         EXPECT_EQ(list(c, 0, 3)[0].pitch, 62);
     }},
    {"ArrowKeys",
     [](Composer& c) {
         // The press gives the note the focus that arrowKey needs, and the focus outlasts the
         // release. A press without movement records nothing, so the arrow key makes the only
         // step.
         c.pressNote(list(c, 0, 3)[1].id, false);
         c.releaseNote();
         c.arrowKey(ArrowKey::Up, false);
     },
     true, false, [](const Project& before, const Composer& c) {
         EXPECT_EQ(list(c, 0, 3)[1].pitch, before.patterns[0].notes[3].notes[1].pitch + 1);
     }},
    {"FocusedNoteVelocity",
     [](Composer& c) {
         c.pressNote(list(c, 0, 3)[0].id, false);
         c.releaseNote();
         c.setVelocity(1);
     },
     true, false, [](const Project&, const Composer& c) { EXPECT_EQ(list(c, 0, 3)[0].velocity, 1); }},
    {"AddClip", [](Composer& c) { c.addClip(); }, true, false,
     [](const Project&, const Composer& c) { EXPECT_EQ(c.project().song.size(), 5u); }},
    {"RemoveClip", [](Composer& c) { EXPECT_TRUE(c.removeSongClip(2)); }, true, true,
     [](const Project& before, const Composer& c) {
         // The song was A A B A. Dropping index 2 takes out the one section that plays B.
         EXPECT_EQ(c.project().song, (std::vector<std::string>{before.song[0], before.song[1], before.song[3]}));
     }},
    {"ChooseTrack", [](Composer& c) { c.chooseTrack(trackId(c, 1)); }, false, false,
     [](const Project& before, const Composer& c) { EXPECT_EQ(c.project(), before); }},
    {"ChoosePatternStopsInPatternMode", [](Composer& c) { c.choosePattern(c.project().patterns[1].id); }, false, true,
     [](const Project&, const Composer& c) { EXPECT_EQ(c.editor().selectedPattern, c.project().patterns[1].id); }},
    {"ChooseClip", [](Composer& c) { c.chooseClip(2); }, false, true,
     [](const Project&, const Composer& c) { EXPECT_EQ(c.editor().selectedPattern, c.project().patterns[1].id); }},
};

// The row name becomes part of the test name, so it must be unique in its table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Operations, OperationRoad, ::testing::ValuesIn(OP_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Refusals: each leaves the project and the history as they were.
struct RefusalCase {
    const char* name;
    // May be null. Steps that the setup records are counted before the operation runs, so they do
    // not disturb the check.
    std::function<void(Composer&)> setup;
    std::function<void(Composer&)> op;
    const char* toast;  // empty: refused silently
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, RecordsNothingAndChangesNothing) {
    setLanguage("en");
    Rig rig;
    Composer& c = rig.c();
    if (GetParam().setup) GetParam().setup(c);
    const Project before = c.project();
    const auto depth = c.history().undoDepth();
    // Toasts from the setup are dropped, so that only the refusal itself can supply the expected
    // text.
    rig.view.toasts.clear();
    GetParam().op(c);
    EXPECT_EQ(c.project(), before);
    EXPECT_EQ(c.history().undoDepth(), depth);
    // Reads the first character to spot an empty text, so a row must give a string here and never
    // null.
    if (*GetParam().toast)
        EXPECT_EQ(rig.view.lastToast(), GetParam().toast);
    else
        EXPECT_TRUE(rig.view.toasts.empty());
}

const RefusalCase REFUSAL_CASES[] = {
    {"SeventeenthTrack",
     [](Composer& c) {
         // The demo has 6 tracks, and ten more reach the limit of 16.
         for (int i = 0; i < 10; ++i) c.addTrack("pad");
     },
     [](Composer& c) { c.addTrack("kick"); }, "Up to 16 tracks per project."},
    {"NinthPattern",
     [](Composer& c) {
         // 2 patterns plus 6 reach the limit of 8.
         for (int i = 0; i < 6; ++i) c.addPattern(false);
     },
     [](Composer& c) { c.addPattern(true); }, ""},
    {"ThirtyThirdClip",
     [](Composer& c) {
         // 4 sections plus 28 reach the limit of 32.
         for (int i = 0; i < 28; ++i) c.addClip();
     },
     [](Composer& c) { c.addClip(); }, ""},
    {"LastSongClip",
     [](Composer& c) {
         // Three removals leave one of the four sections.
         for (int i = 0; i < 3; ++i) c.removeSongClip(0);
     },
     [](Composer& c) { EXPECT_FALSE(c.removeSongClip(0)); }, "Keep at least one song section."},
    {"ClipOutsideSong", nullptr, [](Composer& c) { EXPECT_FALSE(c.removeSongClip(4)); }, ""},
    {"TempoDownAtForty", [](Composer& c) { c.changeTempo(40); },
     [](Composer& c) { c.changeTempo(c.project().bpm - 1); }, ""},
    {"TempoSameAfterRounding", nullptr, [](Composer& c) { c.changeTempoText("100.4"); }, ""},
    {"SamePatternLength", nullptr, [](Composer& c) { c.changePatternLength(32); }, ""},
    {"UnknownInstrument", nullptr, [](Composer& c) { c.addTrack("sample_missing"); }, ""},
    {"RemoveNoteOfAnotherTrack", nullptr, [](Composer& c) { c.removeNote(list(c, 0, 0)[0].id); }, ""},
    {"DeclinedQuestion", nullptr,
     [](Composer& c) {
         c.clearPattern();
         // A row receives only the composer, so it reaches the rig's view through the services.
         // The cast holds because Rig always wires a FakeView, and the view object itself is not
         // const.
         static_cast<FakeView&>(const_cast<ComposerView&>(*c.services().view)).answer(false);
     },
     ""},
    {"PressWithoutMovement", nullptr,
     [](Composer& c) {
         // With true the press takes hold of the note's length instead of its position; without
         // movement neither kind records a step.
         c.pressNote(list(c, 0, 3)[0].id, true);
         c.dragNote(0, 0);
         c.releaseNote();
     },
     ""},
    {"TrackNoteLimitOnTheGrid",
     fillPianoToTheTrackLimit,
     [](Composer& c) { c.toggleStep(trackId(c, 3), 60); },
     "Note limit reached. Start another pattern to continue."},
    {"TrackNoteLimitInThePianoRoll",
     fillPianoToTheTrackLimit,
     [](Composer& c) { EXPECT_FALSE(c.addNote(60, 20)); },
     "Note limit reached. Start another pattern to continue."},
    {"PatternNoteLimit",
     [](Composer& c) {
         c.changePatternLength(64);
         for (int i = 0; i < 10; ++i) c.addTrack("pad");
         // 16 tracks: fill until 2048 notes, then the next add is refused.
         while (c.project().patterns[0].noteCount() < 2048) {
             // The current count picks the cell, 128 per track in two rows of 64 steps. At n = 130
             // that is track 1, step 2, row 0. Counting starts at 49 because the demo notes are
             // still there, and 16 * 128 gives exactly 2048. Each pass must add a note, or the
             // loop would not end.
             const auto n = c.project().patterns[0].noteCount();
             const int track = static_cast<int>(n / 128);
             const int step = static_cast<int>(n % 64);
             c.chooseTrack(trackId(c, track));
             c.addNote(step, static_cast<int>(n % 128 / 64));
             c.releaseNote();
         }
     },
     [](Composer& c) {
         c.chooseTrack(trackId(c, 15));
         // This cell is free and the track holds 128 notes, well under its own limit of 512, so
         // only the pattern's total can cause the refusal.
         c.addNote(63, 24);
     },
     "Note limit reached. Start another pattern to continue."},
};

INSTANTIATE_TEST_SUITE_P(Operations, Refusal, ::testing::ValuesIn(REFUSAL_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

class OperationRules : public ::testing::Test {
protected:
    void SetUp() override { setLanguage("en"); }
    Rig rig;
    Composer& c = rig.c();
};

TEST_F(OperationRules, TempoReadsTheFieldLikeThePage) {
    struct Row {
        const char* text;
        int bpm;
    };
    // Numbers are read as JavaScript reads them, so blanks around them, 1e2 and hexadecimal count.
    // Halves round up and the result is held to 40 to 240. Zero behaves like unreadable text and
    // gives 100, whereas -5 is a number and is raised to 40.
    for (const Row& r : {Row{"0", 100}, Row{"250", 240}, Row{"120.6", 121}, Row{"abc", 100}, Row{"", 100},
                         Row{" 39 ", 40}, Row{"60.5", 61}, Row{"1e2", 100}, Row{"-5", 40}, Row{"0x50", 80}}) {
        // No row expects 77, so a text that was silently ignored would show.
        c.changeTempo(77);
        c.changeTempoText(r.text);
        EXPECT_EQ(c.project().bpm, r.bpm) << r.text;
    }
}

TEST_F(OperationRules, StepLengthFollowsInstrumentAndPatternEnd) {
    c.setNoteLength(8);
    // The chosen length of 8 is cut to what is left: from step 31 of 32 that is 1. The kick gets 1
    // although there is room, because drum hits ignore the chosen length.
    c.toggleStep(trackId(c, 3), 31);  // piano, last step
    c.toggleStep(trackId(c, 0), 1);   // kick
    c.toggleStep(trackId(c, 4), 20);  // violin
    auto find = [&](int track, int step) {
        const auto& l = list(c, 0, track);
        return *std::find_if(l.begin(), l.end(), [&](const Note& n) { return n.step == step; });
    };
    EXPECT_EQ(find(3, 31).length, 1);
    // The grid has no pitch of its own, so each instrument supplies one: 60 for the piano, 36 for
    // the kick and 67 for the violin.
    EXPECT_EQ(find(3, 31).pitch, 60);
    EXPECT_EQ(find(0, 1).length, 1);
    EXPECT_EQ(find(0, 1).pitch, 36);
    EXPECT_EQ(find(4, 20).length, 8);
    EXPECT_EQ(find(4, 20).pitch, 67);
    EXPECT_EQ(find(4, 20).velocity, 0.7);
    ASSERT_EQ(rig.playback.previews.size(), 3u);
    EXPECT_EQ(rig.playback.previews[0].type, "piano");
    // Not previewed while playing.
    rig.playback.playing = true;
    c.toggleStep(trackId(c, 4), 21);
    EXPECT_EQ(rig.playback.previews.size(), 3u);
}

TEST_F(OperationRules, OneClickRemovesEveryNoteOnTheStep) {
    c.clearTrack();
    c.addNote(4, 0);
    c.releaseNote();
    c.addNote(4, 5);
    c.releaseNote();
    ASSERT_EQ(list(c, 0, 3).size(), 2u);
    // The step holds pitches 72 and 67. It counts as on when any note starts there, so the click
    // clears it instead of adding a third.
    c.toggleStep(trackId(c, 3), 4);
    EXPECT_TRUE(list(c, 0, 3).empty());
}

TEST_F(OperationRules, ShorteningAsksTrimsAndUndoes) {
    c.clearTrack();
    c.addNote(14, 0);  // length 2 by default; make it 4
    c.releaseNote();
    // With true the right arrow lengthens the note by one step, so after two presses it covers
    // steps 14 to 17.
    c.arrowKey(ArrowKey::Right, true);
    c.arrowKey(ArrowKey::Right, true);
    c.addNote(20, 3);
    c.releaseNote();
    const Project before = c.project();
    c.changePatternLength(16);
    ASSERT_TRUE(rig.view.pending);
    EXPECT_EQ(rig.view.pending->title, "Shorten the pattern?");
    EXPECT_EQ(c.project(), before) << "nothing changes before the answer";
    EXPECT_EQ(rig.view.fields.back(), Field::PatternLength) << "the control goes back";
    rig.view.answer(true);
    // The note at 14 is cut from length 4 to 16 - 14 = 2 and the one at 20 is dropped. The same id
    // below shows that the first was trimmed and not made anew.
    ASSERT_EQ(list(c, 0, 3).size(), 1u);
    EXPECT_EQ(list(c, 0, 3)[0].length, 2);
    EXPECT_EQ(list(c, 0, 3)[0].id, before.patterns[0].notes[3].notes[0].id);
    c.restoreHistory(true);
    EXPECT_EQ(c.project(), before);
}

TEST_F(OperationRules, LengtheningAndShorteningWithoutCutsDoNotAsk) {
    c.changePatternLength(64);
    EXPECT_FALSE(rig.view.pending);
    EXPECT_EQ(c.project().patterns[0].length, 64);
    c.changePatternLength(32);  // every note ends by step 32
    EXPECT_FALSE(rig.view.pending);
    EXPECT_EQ(c.project().patterns[0].length, 32);
    // Changes that cut nothing skip the question but still record one step each.
    EXPECT_EQ(c.history().undoDepth(), 2u);
}

TEST_F(OperationRules, OctaveFollowsTheChosenTrack) {
    c.chooseTrack(trackId(c, 5));  // bass
    EXPECT_EQ(c.editor().octave, 2);
    c.chooseTrack(trackId(c, 3));  // piano
    EXPECT_EQ(c.editor().octave, 3);
    c.setOctave(5);
    c.chooseTrack(trackId(c, 4));
    // The violin leaves the octave where it was, while bass and piano bring their own.
    EXPECT_EQ(c.editor().octave, 5);
    c.addTrack("piano");
    EXPECT_EQ(c.editor().octave, 3);
}

TEST_F(OperationRules, LoadProjectSelectsTheFirstMelodicTrack) {
    Project p = makeProject(false);
    // Together with the swap this gives bass, violin, snare, hihat, piano, kick. The bass is then
    // the first melodic track, although the piano comes later.
    std::rotate(p.tracks.begin(), p.tracks.begin() + 5, p.tracks.end());  // bass first
    std::swap(p.tracks[1], p.tracks[5]);                                    // no drums before piano
    c.chooseTrack(trackId(c, 2));
    c.loadProject(p);
    EXPECT_EQ(c.editor().selectedTrack, p.tracks[0].id);
    EXPECT_EQ(c.editor().octave, 2);
    EXPECT_EQ(c.editor().selectedPattern, p.patterns[0].id);

    Project drums = makeProject(false);
    drums.tracks.resize(3);
    // The note lists shrink with the tracks, to keep one list per track.
    for (auto& pat : drums.patterns) pat.notes.resize(3);
    c.loadProject(drums);
    // With no melodic track to pick, the first track is taken and the octave is 3.
    EXPECT_EQ(c.editor().selectedTrack, drums.tracks[0].id);
    EXPECT_EQ(c.editor().octave, 3);
}

TEST_F(OperationRules, UndoOfDeleteRestoresPlaceAndSelection) {
    c.chooseTrack(trackId(c, 2));
    const std::string hat = trackId(c, 2);
    const Project before = c.project();
    c.deleteTrack();
    rig.view.answer(true);
    c.chooseTrack(trackId(c, 1));
    c.restoreHistory(true);
    // Equality covers order too, so the hihat and its note lists have to return to index 2 and not
    // to the end.
    EXPECT_EQ(c.project(), before);
    EXPECT_EQ(c.editor().selectedTrack, trackId(c, 1)) << "a selection that still exists is kept";
}

TEST_F(OperationRules, ArrowAtTheLimitStillRecords) {
    c.clearTrack();
    c.setOctave(5);
    // Octave 5 puts the top row at (5 + 1) * 12 + 24 = 96.
    c.addNote(0, 0);  // pitch 96
    c.releaseNote();
    const auto depth = c.history().undoDepth();
    c.arrowKey(ArrowKey::Up, true);
    EXPECT_EQ(list(c, 0, 3)[0].pitch, 96);
    // The step is recorded although the pitch could not rise, so one undo here changes nothing
    // that is visible.
    EXPECT_EQ(c.history().undoDepth(), depth + 1);
    c.arrowKey(ArrowKey::Left, false);
    EXPECT_EQ(list(c, 0, 3)[0].step, 0);
}

TEST_F(OperationRules, NoteKeysPlayTheSelectedTrackByCharacterDuringPlaybackToo) {
    // The demo selects Studio piano (octave 3): a is C4, k is C5.
    rig.playback.playing = true;
    // Upper and lower case name the same key, so W plays the C sharp just as w would.
    for (char32_t key : {U'a', U'W', U'k'}) EXPECT_TRUE(c.previewNoteKey(key));
    EXPECT_FALSE(c.previewNoteKey(U'z'));
    EXPECT_FALSE(c.previewNoteKey(U'1'));
    // The two refused keys made no sound: only the three accepted ones were previewed.
    ASSERT_EQ(rig.playback.previews.size(), 3u);
    EXPECT_EQ(rig.playback.previews[0].pitch, 60);
    EXPECT_EQ(rig.playback.previews[1].pitch, 61);
    EXPECT_EQ(rig.playback.previews[2].pitch, 72);
    c.setOctave(5);
    c.previewNoteKey(U'k');
    // The a key is (octave + 2) * 12, which is 84 here, and k lies an octave above it at 96.
    EXPECT_EQ(rig.playback.previews.back().pitch, 96);
    // A drum plays its own sound whatever the key.
    c.chooseTrack(c.project().tracks[0].id);
    c.previewNoteKey(U'a');
    c.previewNoteKey(U'j');
    EXPECT_EQ(rig.playback.previews.back().type, "kick");
    EXPECT_EQ(rig.playback.previews.back().pitch, 36);
    EXPECT_EQ(rig.playback.previews[rig.playback.previews.size() - 2].pitch, 36);
    EXPECT_EQ(c.history().undoDepth(), 0u) << "note keys write nothing";
}

TEST_F(OperationRules, ArrowKeysWithoutAFocusedNoteRecordNothing) {
    EXPECT_FALSE(c.arrowKey(ArrowKey::Left, false));
    EXPECT_EQ(c.history().undoDepth(), 0u);
}

TEST_F(OperationRules, DragIsOneStepAndStaysInTheWindow) {
    c.clearTrack();
    // Octave 3 has 72 on its top row, so row 24 is 72 - 24 = 48, the lowest pitch in view.
    c.addNote(30, 24);  // bottom row: pitch 48, length min(2, 32 - 30)
    // Step 35 would be out of reach, so the note stays at 32 - 2 = 30, and three rows further down
    // would leave the window, so the pitch stays too.
    c.dragNote(5, 3);   // the same press moves the new note
    c.releaseNote();
    EXPECT_EQ(list(c, 0, 3)[0].step, 30);  // 32 - length at the press
    EXPECT_EQ(list(c, 0, 3)[0].pitch, 48);
    EXPECT_EQ(c.history().undoDepth(), 2u);  // clear, add+drag
    c.pressNote(list(c, 0, 3)[0].id, true);
    c.dragNote(-10, 0);
    // Counted from the press this asks for 2 - 1 = 1. Before it, 2 - 10 was already held at the
    // minimum of 1. Both belong to the same step.
    c.dragNote(-1, 0);
    c.releaseNote();
    EXPECT_EQ(list(c, 0, 3)[0].length, 1);
    EXPECT_EQ(c.history().undoDepth(), 3u);
}

TEST_F(OperationRules, DragEndsWhenTheSelectionChanges) {
    c.pressNote(list(c, 0, 3)[0].id, false);
    c.dragNote(1, 0);
    // Choosing another track ends the press, so the next drag finds nothing to move. What the
    // first drag did stays.
    c.chooseTrack(trackId(c, 4));
    const Project now = c.project();
    c.dragNote(4, 0);
    EXPECT_EQ(c.project(), now);
}

TEST_F(OperationRules, NewPatternNamedByCount) {
    Project p = makeProject(true);
    p.patterns[0].name = "Verse";
    p.patterns[1].name = "Chorus";
    c.loadProject(p);
    c.addPattern(false);
    // The letter comes from the number of patterns and not from the names in use: the third is C
    // although neither A nor B exists.
    EXPECT_EQ(c.project().patterns.back().name, "Pattern C");
}

TEST_F(OperationRules, ConfirmationTextsAndToasts) {
    c.deleteTrack();
    ASSERT_TRUE(rig.view.pending);
    EXPECT_EQ(rig.view.pending->title, "Delete Studio piano?");
    EXPECT_EQ(rig.view.pending->message, "This track and its notes will be removed from every pattern.");
    rig.view.answer(false);
    // The earlier question was declined and dropped, so the pending one can only come from this
    // call.
    c.clearPattern();
    EXPECT_EQ(rig.view.pending->title, "Clear Pattern A?");
    rig.view.answer(false);
    c.addTrack("kick");
    EXPECT_EQ(rig.view.lastToast(), "Kick 808 added");
    c.chooseClip(3);
    // Sections are counted from 1 for the user and from 0 in the code, so clip 3 is announced as
    // section 4 while playback receives 3.
    EXPECT_EQ(rig.view.lastToast(), "Section 4 selected");
    EXPECT_EQ(rig.playback.songClip, 3);
    c.newProject();
    rig.view.answer(true);
    EXPECT_EQ(rig.view.lastToast(), "New project ready");
    // Texts are looked up when they are shown, so the next toast already follows the new language
    // without rebuilding the composer.
    setLanguage("id");
    c.clearTrack();
    EXPECT_EQ(rig.view.lastToast(), "Nada track dikosongkan");
    setLanguage("en");
}

TEST_F(OperationRules, AnswerAfterUndoActsOnNothingThatIsGone) {
    c.addPattern(false);
    c.clearPattern();  // asks about the new pattern
    // Removes the pattern while its question is still open. The callback therefore has to find the
    // pattern again when the answer comes, and do nothing if it is gone.
    c.restoreHistory(true);
    const Project now = c.project();
    const auto depth = c.history().undoDepth();
    rig.view.answer(true);
    EXPECT_EQ(c.project(), now);
    EXPECT_EQ(c.history().undoDepth(), depth);
}

}  // namespace
}  // namespace tembrel::testing
