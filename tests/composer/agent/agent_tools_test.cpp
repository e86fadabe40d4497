// The two agent tools driven through runAgentTool on a composer wired to
// fakes, as a carrier of an agent's call would drive them.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "composer/agent/agent_tools.h"
#include "composer/format/json_writer.h"
#include "composer/i18n/i18n.h"
#include "composer/model/factory.h"
#include "tests/composer/ops/fakes.h"

namespace tembrel::testing {
namespace {

// The tool names as an agent sends them. The descriptor test spells them out again instead of
// using these constants, so a renamed tool fails there too.
constexpr const char* READ = "read_music_project";
constexpr const char* WRITE = "replace_pattern_notes";

// These three answers stay in English whatever the interface language is, unlike the messages for
// invalid note data and for too many notes, which are translated.
const std::string BAD_INPUT = "Supply patternId, trackId, and a notes array.";
const std::string NOT_FOUND = "Pattern or track not found.";
const std::string BAD_VELOCITY = "Velocity must be between 0.05 and 1.";

// Adds the quotes without escaping anything, so it suits ids and similar text that holds no quotes
// or backslashes.
std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// Values go in unchecked, so the same helper also builds notes that must be refused, such as pitch
// 23 or length 0.
std::string note(int step, int pitch, int length, double velocity) {
    std::string out = "{\"step\":" + std::to_string(step) + ",\"pitch\":" + std::to_string(pitch) +
                      ",\"length\":" + std::to_string(length) + ",\"velocity\":";
    // The velocity has to read back as the same double, because written notes are later compared
    // with EXPECT_EQ and no tolerance.
    appendJsonNumber(out, velocity);
    return out + "}";
}

// `count` valid notes as a JSON array.
std::string manyNotes(int count) {
    std::string out = "[";
    // Steps wrap at 32, the length of pattern A, so that the number of notes is the one thing left
    // to refuse. With 512 notes each step gets 512 / 32 = 16 identical notes, which also shows
    // that duplicates are accepted.
    for (int i = 0; i < count; ++i) out += (i ? "," : "") + note(i % 32, 60, 1, 0.5);
    return out + "]";
}

// `notes` goes in as raw JSON rather than as a string, so a test can put null or an object where
// the array belongs.
std::string writeArgs(const std::string& patternId, const std::string& trackId, const std::string& notes) {
    return "{\"patternId\":" + quoted(patternId) + ",\"trackId\":" + quoted(trackId) + ",\"notes\":" + notes + "}";
}

// A set drops repeated ids, so a set as large as the number of notes proves that the ids are
// unique.
std::set<std::string> noteIds(const Project& p) {
    std::set<std::string> ids;
    for (const auto& pat : p.patterns)
        for (const auto& list : pat.notes)
            for (const auto& n : list.notes) ids.insert(n.id);
    return ids;
}

// Demo layout: tracks kick, snare, hihat, piano (selected), violin, bass;
// patterns A (selected, 32 steps) and B.
class AgentTools : public ::testing::Test {
protected:
    void SetUp() override { setLanguage("en"); }
    // The language is not part of the fixture and would carry over into the next test. Resetting
    // it here also covers a test that stops at a failed ASSERT while Indonesian is set.
    void TearDown() override { setLanguage("en"); }

    AgentToolResult call(const char* name, const std::string& arguments) {
        // The document is held in a local so that it outlives the call reading its root. The
        // result has to stand on its own once this returns.
        const JsonDocument doc = parseJson(arguments);
        return runAgentTool(c, name, doc.root());
    }
    AgentToolResult write(const std::string& patternId, const std::string& trackId, const std::string& notes) {
        return call(WRITE, writeArgs(patternId, trackId, notes));
    }
    // These return references into the current project. A write replaces that project, so ask for
    // the id again afterwards or copy it, rather than hold the reference.
    const std::string& patternId(int i) const { return c.project().patterns[static_cast<std::size_t>(i)].id; }
    const std::string& trackId(int i) const { return c.project().tracks[static_cast<std::size_t>(i)].id; }
    // Takes positions, not ids, and counts on a pattern's note lists standing in track order:
    // list(0, 3) is read as the piano's list in pattern A.
    const std::vector<Note>& list(int pattern, int track) const {
        return c.project().patterns[static_cast<std::size_t>(pattern)].notes[static_cast<std::size_t>(track)].notes;
    }

    // Everything a failing call must leave as it was, taken while playing.
    struct Before {
        // Held by value, so that nothing the composer does later can alter the snapshot.
        Project project;
        std::string pattern, track;
        std::size_t depth;
        std::uint64_t generation;
    };
    // Starts playback and clears the counters first, so that a stop or a redraw caused by the call
    // under test shows up. One snapshot can serve several refusals in a row, since a refusal must
    // leave all of this in place.
    Before playAndTake() {
        rig.playback.playing = true;
        rig.playback.stops = 0;
        rig.view.renders.clear();
        return {c.project(), c.editor().selectedPattern, c.editor().selectedTrack, c.history().undoDepth(),
                c.projectGeneration()};
    }
    void expectUnchanged(const Before& b, const AgentToolResult& r, const std::string& message) {
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, message);
        EXPECT_TRUE(r.json.empty());
        EXPECT_EQ(c.project(), b.project);
        // Equality alone cannot tell an untouched project from one replaced by an equal copy,
        // hence the generation and the undo depth as well.
        EXPECT_EQ(c.projectGeneration(), b.generation);
        EXPECT_EQ(c.history().undoDepth(), b.depth);
        EXPECT_EQ(c.editor().selectedPattern, b.pattern);
        EXPECT_EQ(c.editor().selectedTrack, b.track);
        EXPECT_TRUE(rig.playback.playing);
        // Checked besides `playing`, because a stop followed by a restart would leave that flag
        // true.
        EXPECT_EQ(rig.playback.stops, 0);
        EXPECT_TRUE(rig.view.renders.empty());
    }

    Rig rig;
    // Bound to the composer inside `rig`. Members are initialised in the order they are declared,
    // so `rig` has to stay above this line.
    Composer& c = rig.c();
};

TEST_F(AgentTools, DescriptorsAreExactlyTheTwoTools) {
    const auto& tools = agentToolDescriptors();
    // An ASSERT, because the lines below index both entries.
    ASSERT_EQ(tools.size(), 2u);

    const auto& read = tools[0];
    EXPECT_EQ(read.name, "read_music_project");
    EXPECT_EQ(read.title, "Read music project");
    EXPECT_EQ(read.description,
              "Read tracks, patterns, notes, song order, tempo, and mixer settings from this composer.");
    EXPECT_EQ(read.inputSchema, R"({"type":"object","properties":{},"additionalProperties":false})");
    EXPECT_TRUE(read.readOnlyHint);
    EXPECT_TRUE(read.untrustedContentHint);

    const auto& write = tools[1];
    EXPECT_EQ(write.name, "replace_pattern_notes");
    EXPECT_EQ(write.title, "Write pattern notes");
    EXPECT_EQ(write.description,
              "Replace the notes of one track in an existing pattern and update the visible editor. One step is "
              "a sixteenth note; pitches use MIDI numbers. The change can be undone.");
    // The adjacent literals join into one string and are compared exactly, member order included.
    // The schema allows steps up to 63 whatever the pattern's length: step 40 satisfies it and is
    // still refused in the 32 steps of pattern A, so the schema does not replace the tool's own
    // checks.
    EXPECT_EQ(write.inputSchema,
              R"({"type":"object","properties":{"patternId":{"type":"string"},"trackId":{"type":"string"},)"
              R"("notes":{"type":"array","maxItems":512,"items":{"type":"object","properties":{)"
              R"("step":{"type":"integer","minimum":0,"maximum":63},)"
              R"("pitch":{"type":"integer","minimum":24,"maximum":96},)"
              R"("length":{"type":"integer","minimum":1,"maximum":64},)"
              R"("velocity":{"type":"number","minimum":0.05,"maximum":1}},)"
              R"("required":["step","pitch","length","velocity"],"additionalProperties":false}}},)"
              R"("required":["patternId","trackId","notes"],"additionalProperties":false})");
    EXPECT_FALSE(write.readOnlyHint);
    EXPECT_FALSE(write.untrustedContentHint);

    // The exact comparison would pass if both sides lacked the same bracket; parsing would not.
    for (const auto& t : tools) EXPECT_NO_THROW(parseJson(t.inputSchema)) << t.name;
}

TEST_F(AgentTools, UnknownToolIsRefusedChangingNothing) {
    const Before b = playAndTake();
    expectUnchanged(b, call("play_song", "{}"), "Unknown tool: play_song");
}

// The read is the autosave's form: note ids and sample metadata, no audio.
TEST_F(AgentTools, ReadGivesACopyOfTheProjectWithNoteIdsAndSampleMetadata) {
    Project p = makeProject(true);
    p.samples.push_back({"sample_vox1", "Vox", "vox.wav", "audio/wav", 1000, 1.5, 60, false});
    p.tracks.push_back(makeTrack(p, "sample_vox1"));
    // The new track was appended, so its note list is appended in each pattern too, which keeps
    // lists and tracks at matching positions.
    for (auto& pat : p.patterns) pat.notes.push_back({p.tracks.back().id, {makeNote(4, 62, 2, 0.6)}});
    c.adoptProject(p);
    const std::string expected = writeProjectJson(p);

    // Reading takes no arguments, so a missing value is accepted here. The write tool refuses the
    // same value.
    const AgentToolResult r = runAgentTool(c, READ, JsonValue{});
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.json, expected);

    const JsonDocument doc = parseJson(r.json);
    // Patterns are an array, but a pattern's notes are an object keyed by track id, with an array
    // of notes under each key.
    const JsonValue firstPattern = *doc.root()["patterns"].begin();
    const JsonValue firstKick = *firstPattern["notes"][p.tracks[0].id].begin();
    EXPECT_EQ(firstKick["id"].string(), p.patterns[0].notes[0].notes[0].id);
    JsonValue sample;
    // The loop leaves the last sample in `sample`, which is the one pushed above.
    for (const JsonValue s : doc.root()["samples"]) sample = s;
    EXPECT_EQ(sample["id"].string(), "sample_vox1");
    EXPECT_EQ(sample["bytes"].number(), 1000);
    EXPECT_TRUE(sample["data"].missing());

    // The result is a snapshot: later edits must not reach the text already handed out, while a
    // fresh read must show them.
    c.toggleStep(trackId(3), 1);
    c.renameProject("Later");
    EXPECT_EQ(r.json, expected);
    EXPECT_NE(runAgentTool(c, READ, JsonValue{}).json, expected);
}

// ---- writes ----------------------------------------------------------------

struct Written {
    // Has no id, because the ids of written notes come from the composer and cannot be predicted.
    int step, pitch, length;
    double velocity;
};

// One row of the table. `message` decides how the row is checked: when it is set, `written` is
// ignored. For a written row, an empty `written` skips the comparison note by note and leaves the
// count check, which is how the 512-note row works.
struct WriteCase {
    const char* name;
    std::string notes;                   // the notes member, as JSON
    std::optional<std::string> message;  // the refusal; nullopt: written
    std::vector<Written> written;        // the list afterwards, when written
};

// GoogleTest finds this overload by the argument's namespace and prints the name for a failing row
// instead of a dump of the object's bytes.
void PrintTo(const WriteCase& w, std::ostream* os) { *os << w.name; }

// Depth 3 gives [[[]]], valid JSON in which nothing but the nesting matters.
std::string deeplyNested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Accepted rows come first, then refused note data and the track limit, then refused velocities. A
// note at step 30 with length 8 is cut to 32 - 30 = 2 steps. Of duplicate members the last one
// counts, so step 40 then 3 is written and 3 then 40 is refused. Entries that are no objects have
// no velocity and get the velocity message.
const std::vector<WriteCase>& writeCases() {
    // The nested row has MAX_JSON_DEPTH - 4 brackets. The arguments add three levels (object,
    // notes array, note), which makes one less than the maximum. In a project the note lies six
    // levels down (project, patterns, pattern, notes, track's list, note), which makes two more
    // than the maximum. The last row drops the opening bracket of 513 notes to put null in front
    // of them.
    static const std::vector<WriteCase> cases = {
        {"EmptyListEmptiesTheTrack", "[]", std::nullopt, {}},
        {"NotesInTheOrderGiven",
         "[" + note(8, 72, 4, 1) + "," + note(0, 24, 1, 0.05) + "," + note(31, 96, 1, 0.7) + "]",
         std::nullopt,
         {{8, 72, 4, 1}, {0, 24, 1, 0.05}, {31, 96, 1, 0.7}}},
        {"NotePastTheEndIsCut", "[" + note(30, 60, 8, 0.5) + "]", std::nullopt, {{30, 60, 2, 0.5}}},
        {"OtherMembersAreDropped",
         R"([{"id":"mine","step":2,"pitch":60,"length":1,"velocity":0.5,"colour":{"r":1}}])",
         std::nullopt,
         {{2, 60, 1, 0.5}}},
        {"LastOfDuplicateMembersCounts", R"([{"step":40,"step":3,"pitch":60,"length":1,"velocity":0.5}])",
         std::nullopt, {{3, 60, 1, 0.5}}},
        {"TrackLimitReached", manyNotes(512), std::nullopt, {}},

        {"StepPastThePattern", "[" + note(40, 60, 1, 0.5) + "]", "Invalid note data.", {}},
        {"StepNotInteger", R"([{"step":1.5,"pitch":60,"length":1,"velocity":0.5}])", "Invalid note data.", {}},
        {"StepAsText", R"([{"step":"1","pitch":60,"length":1,"velocity":0.5}])", "Invalid note data.", {}},
        {"StepMissing", R"([{"pitch":60,"length":1,"velocity":0.5}])", "Invalid note data.", {}},
        {"PitchBelowRange", "[" + note(0, 23, 1, 0.5) + "]", "Invalid note data.", {}},
        {"PitchAboveRange", "[" + note(0, 97, 1, 0.5) + "]", "Invalid note data.", {}},
        {"LengthZero", "[" + note(0, 60, 0, 0.5) + "]", "Invalid note data.", {}},
        {"LengthAboveRange", "[" + note(0, 60, 65, 0.5) + "]", "Invalid note data.", {}},
        {"LaterDuplicateIsChecked", R"([{"step":3,"step":40,"pitch":60,"length":1,"velocity":0.5}])",
         "Invalid note data.", {}},
        // Fine for the agent's parser, too deep once inside a project.
        {"ExtraMemberNestedTooDeep",
         R"([{"step":0,"pitch":60,"length":1,"velocity":0.5,"x":)" + deeplyNested(MAX_JSON_DEPTH - 4) + "}]",
         "Invalid note data.", {}},
        {"OverTheTrackLimit", manyNotes(513), "Too many notes in this track.", {}},

        {"VelocityBelowRange", "[" + note(0, 60, 1, 0.04) + "]", BAD_VELOCITY, {}},
        {"VelocityAboveRange", "[" + note(0, 60, 1, 1.01) + "]", BAD_VELOCITY, {}},
        {"VelocityMissing", R"([{"step":0,"pitch":60,"length":1}])", BAD_VELOCITY, {}},
        {"VelocityAsText", R"([{"step":0,"pitch":60,"length":1,"velocity":"0.5"}])", BAD_VELOCITY, {}},
        {"VelocityInfinite", R"([{"step":0,"pitch":60,"length":1,"velocity":1e400}])", BAD_VELOCITY, {}},
        {"EntryNotAnObject", "[" + note(0, 60, 1, 0.5) + ",7]", BAD_VELOCITY, {}},
        {"EntryAnArray", "[[0,60,1,0.5]]", BAD_VELOCITY, {}},
        {"NullEntry", "[null]", BAD_VELOCITY, {}},
        // The velocity is checked first, over the whole list.
        {"VelocityBeforeNoteData", "[" + note(40, 60, 1, 0.5) + "," + note(0, 60, 1, 0) + "]", BAD_VELOCITY, {}},
        {"VelocityBeforeTrackLimit", "[null," + manyNotes(513).substr(1), BAD_VELOCITY, {}},
    };
    return cases;
}

// Adds the table parameter to the shared fixture, so TEST_P rows and plain TEST_F tests use the
// same helpers.
class AgentWrites : public AgentTools, public ::testing::WithParamInterface<WriteCase> {};

// Into the piano's list of pattern A (both selected, 32 steps, 12 notes).
TEST_P(AgentWrites, WritesTheListOrRefusesChangingNothing) {
    const WriteCase& w = GetParam();
    const Before b = playAndTake();
    const AgentToolResult r = write(patternId(0), trackId(3), w.notes);

    if (w.message) return expectUnchanged(b, r, *w.message);

    ASSERT_TRUE(r.ok) << r.message;
    // Counted from the input itself, so the reply's noteCount and the stored list are both held
    // against what was sent.
    const std::size_t entries = parseJson(w.notes).root().size();
    EXPECT_EQ(r.json, "{\"patternId\":" + quoted(patternId(0)) + ",\"trackId\":" + quoted(trackId(3)) +
                          ",\"noteCount\":" + std::to_string(entries) + "}");
    // Has to stop the test on a mismatch, because the loop below indexes the list.
    ASSERT_EQ(list(0, 3).size(), entries);
    for (std::size_t i = 0; i < w.written.size(); ++i) {
        const Note& n = list(0, 3)[i];
        EXPECT_EQ(n.step, w.written[i].step) << i;
        EXPECT_EQ(n.pitch, w.written[i].pitch) << i;
        EXPECT_EQ(n.length, w.written[i].length) << i;
        EXPECT_EQ(n.velocity, w.written[i].velocity) << i;
        // One row sends its own id, "mine", which must not end up in the project.
        EXPECT_NE(n.id, "mine");
    }
    // The composer starts with an empty history, so a depth of 1 means the write was a single
    // step. Undoing it must bring back the old project with its old note ids.
    EXPECT_EQ(c.history().undoDepth(), 1u);
    c.restoreHistory(true);
    EXPECT_EQ(c.project(), b.project);
}

// The row names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, AgentWrites, ::testing::ValuesIn(writeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AgentTools, WriteStopsPlaybackSelectsWhatItWroteAndIsOneUndoStep) {
    // Pressing and releasing a note gives it the focus, so that the write has a focus to clear. It
    // adds no undo step, or the depth below would not be 1.
    c.pressNote(list(0, 3)[0].id, false);
    c.releaseNote();
    const Project before = c.project();
    rig.playback.playing = true;
    rig.view.renders.clear();

    // Pattern B and the bass are both unselected at this point, so the selection has to move for
    // the checks below to hold.
    const AgentToolResult r = write(patternId(1), trackId(5), "[" + note(0, 40, 4, 0.7) + "," + note(8, 43, 2, 1) + "]");

    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.json, "{\"patternId\":" + quoted(patternId(1)) + ",\"trackId\":" + quoted(trackId(5)) +
                          ",\"noteCount\":2}");
    EXPECT_FALSE(rig.playback.playing);
    EXPECT_EQ(c.editor().selectedPattern, patternId(1));
    EXPECT_EQ(c.editor().selectedTrack, trackId(5));
    EXPECT_FALSE(c.editor().focusedNote);
    EXPECT_FALSE(rig.view.renders.empty());
    ASSERT_EQ(list(1, 5).size(), 2u);
    EXPECT_EQ(list(1, 5)[1].pitch, 43);
    EXPECT_EQ(c.history().undoDepth(), 1u);
    c.restoreHistory(true);
    EXPECT_EQ(c.project(), before);
    EXPECT_EQ(c.history().undoDepth(), 0u);
}

// The validated copy replaces the whole project, so every note is new.
TEST_F(AgentTools, WriteGivesEveryNoteOfTheProjectANewId) {
    const std::set<std::string> before = noteIds(c.project());
    ASSERT_TRUE(write(patternId(0), trackId(3), "[" + note(0, 60, 1, 0.5) + "]").ok);
    const std::set<std::string> after = noteIds(c.project());
    std::size_t total = 0;
    for (const auto& pat : c.project().patterns) total += pat.noteCount();
    EXPECT_EQ(after.size(), total) << "ids are unique";
    // Holds for the untouched lists too, so an id an agent read before a write no longer names a
    // note after it.
    for (const auto& id : after) EXPECT_FALSE(before.contains(id)) << id;

    // Copied before the undo, so both versions can be compared side by side. Ids are blanked in
    // both, and the written list is then put into the original to form the expected project.
    Project withoutIds = c.project();
    c.restoreHistory(true);
    Project original = c.project();
    for (auto* p : {&withoutIds, &original})
        for (auto& pat : p->patterns)
            for (auto& l : pat.notes)
                for (auto& n : l.notes) n.id.clear();
    original.patterns[0].notes[3].notes = {Note{"", 0, 60, 1, 0.5}};
    EXPECT_EQ(withoutIds, original) << "nothing but ids changes outside the written list";
}

TEST_F(AgentTools, PatternLimitCountsEveryTrack) {
    // Violin and bass keep their 10 notes of pattern A: 3 x 512 + 10 + 502 is the limit.
    for (int t : {0, 1, 2}) ASSERT_TRUE(write(patternId(0), trackId(t), manyNotes(512)).ok) << t;
    const Before b = playAndTake();
    // The new list would bring the pattern to 3 x 512 + 10 + 512 = 2058 notes, ten over the limit
    // of 2048. The piano's own 12 notes do not count, since the write replaces them.
    expectUnchanged(b, write(patternId(0), trackId(3), manyNotes(512)), "Too many notes in this pattern.");
    EXPECT_TRUE(write(patternId(0), trackId(3), manyNotes(512 - 10)).ok);
}

TEST_F(AgentTools, SamplesAndTheirAudioSurviveAWrite) {
    Project p = makeProject(true);
    p.samples.push_back({"sample_vox1", "Vox", "vox.wav", "audio/wav", 1000, 1.5, 60, true});
    p.tracks.push_back(makeTrack(p, "sample_vox1"));
    for (auto& pat : p.patterns) pat.notes.push_back({p.tracks.back().id, {}});
    c.adoptProject(p);
    auto buffer = std::make_shared<SampleBuffer>();
    buffer->channels = {std::vector<float>(100, 0.5f)};
    // The audio is as long as the 1000 bytes declared in the sample's entry above.
    c.library().put("sample_vox1", std::make_shared<Bytes>(1000, 1), buffer);

    ASSERT_TRUE(write(patternId(1), p.tracks.back().id, "[" + note(0, 60, 2, 0.9) + "]").ok);

    EXPECT_EQ(c.project().samples, p.samples);
    EXPECT_EQ(c.project().tracks, p.tracks);
    // A sample track's type is its sample id. The pointers are compared, so it must be the very
    // same buffer, not an equal one.
    EXPECT_EQ(c.library().buffer(c.project().tracks.back().type), buffer);
}

TEST_F(AgentTools, MalformedInputIsRefusedBeforeAnythingElse) {
    const Before b = playAndTake();
    expectUnchanged(b, runAgentTool(c, WRITE, JsonValue{}), BAD_INPUT);
    // The row with ids "x" and "y" has no notes and names nothing that exists. It gets this
    // message and not the one for an unknown pattern, which shows that the shape is checked before
    // the lookup.
    for (const std::string& args : {std::string("null"), std::string("[]"), std::string("\"notes\""),
                                    std::string(R"({"patternId":"x","trackId":"y"})"),
                                    writeArgs(patternId(0), trackId(3), "null"),
                                    writeArgs(patternId(0), trackId(3), "{\"0\":" + note(0, 60, 1, 0.5) + "}")}) {
        SCOPED_TRACE(args);
        expectUnchanged(b, call(WRITE, args), BAD_INPUT);
    }
}

TEST_F(AgentTools, PatternOrTrackNotFound) {
    const std::string valid = "[" + note(0, 60, 1, 0.5) + "]";
    // A second project from the same factory has the same layout but its own ids, so its ids are
    // well formed and still unknown here.
    const Project other = makeProject(true);
    c.addPattern();
    // A copy, because the undo on the next line removes the pattern that holds the id.
    const std::string undone = c.editor().selectedPattern;
    c.restoreHistory(true);  // the pattern an agent read is gone
    const Before b = playAndTake();

    // An id that is missing, a number or an array counts as not found rather than as malformed
    // input, as long as `notes` is an array. A pattern's id does not pass for a track's either.
    const std::vector<std::string> cases = {
        writeArgs(undone, trackId(3), valid),
        writeArgs(other.patterns[0].id, trackId(3), valid),
        writeArgs(patternId(0), other.tracks[3].id, valid),
        writeArgs(patternId(0), patternId(0), valid),
        R"({"patternId":1,"trackId":"x","notes":[]})",
        "{\"patternId\":" + quoted(patternId(0)) + ",\"trackId\":[" + quoted(trackId(3)) + "],\"notes\":[]}",
        "{\"trackId\":" + quoted(trackId(3)) + ",\"notes\":[]}",
        // Looked up before the notes are read.
        writeArgs(undone, trackId(3), "[null]"),
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args);
        expectUnchanged(b, call(WRITE, args), NOT_FOUND);
    }
}

TEST_F(AgentTools, ValidationMessagesFollowTheInterfaceLanguage) {
    const std::string stepPast = "[" + note(40, 60, 1, 0.5) + "]";
    const Before b = playAndTake();
    expectUnchanged(b, write(patternId(0), trackId(3), stepPast), "Invalid note data.");
    expectUnchanged(b, write(patternId(0), trackId(3), manyNotes(513)), "Too many notes in this track.");

    setLanguage("id");
    // The same snapshot still serves after the language switch, as changing the language touches
    // nothing it holds.
    expectUnchanged(b, write(patternId(0), trackId(3), stepPast), "Data nada tidak valid.");
    expectUnchanged(b, write(patternId(0), trackId(3), manyNotes(513)), "Terlalu banyak nada dalam track.");
    // The call's own checks answer in English in both.
    expectUnchanged(b, write(patternId(0), trackId(3), "[null]"), BAD_VELOCITY);
    expectUnchanged(b, write(patternId(0), "nope", "[]"), NOT_FOUND);
    expectUnchanged(b, call(WRITE, "[]"), BAD_INPUT);
}

}  // namespace
}  // namespace tembrel::testing
