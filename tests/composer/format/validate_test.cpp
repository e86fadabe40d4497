/*
 * Checks project validation from JSON text to either an error message or a finished Project. Small
 * builders make tracks, patterns, notes and samples as JSON text, projectText puts them into the
 * valid base file, and the result goes through validationError or validateText. One table holds
 * faults with the message each must give, another holds odd but accepted values with a check on
 * the repaired project. Messages and some fall-back names depend on the current language, which
 * the fixture sets before each test and puts back afterwards.
 */
#include "composer/format/validate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

#include "project_fixture.h"

namespace tembrel {
namespace {

using testing::projectText;
using testing::validateText;
using testing::validationError;
using Changes = std::map<std::string, std::optional<std::string>>;

class ValidateProject : public ::testing::Test {
protected:
    void SetUp() override { setLanguage("id"); }
    void TearDown() override { setLanguage("en"); }
};

// The extra text goes in raw after the type, so it must begin with a comma. No name is written, so
// tracks built here get their fall-back name unless extra supplies one. Nothing is escaped: an id
// or type holding a quote would break the JSON.
std::string track(const std::string& id, const std::string& type = "kick", const std::string& extra = "") {
    return R"({"id":")" + id + R"(","type":")" + type + "\"" + extra + "}";
}
// Notes and length are raw JSON, not values to be quoted. This lets a case pass the wrong type,
// such as "32" with its quotes or a string in place of the notes object.
std::string pattern(const std::string& id, const std::string& notes = "{}", const std::string& length = "32") {
    return R"({"id":")" + id + R"(","length":)" + length + R"(,"notes":)" + notes + "}";
}
// Repeats one note count times, with commas only between entries, so a count of 0 gives an empty
// list. The copies share step and pitch, which the validator accepts, so a long list can fail on
// its count alone.
std::string notes(int count, const std::string& note = R"({"step":0,"pitch":60,"length":1})") {
    std::string out = "[";
    for (int i = 0; i < count; ++i) out += (i ? "," : "") + note;
    return out + "]";
}
// Extra comes after the fixed members because the last of two equal names wins. Passing
// ,"duration":30.5 therefore overrides the 1 written before it, and a case can spoil one member
// while the rest stay valid.
std::string sample(const std::string& id, const std::string& extra = "", long long bytes = 1000) {
    return R"({"id":")" + id + R"(","bytes":)" + std::to_string(bytes) + R"(,"duration":1,"pitch":60,"drum":true)" +
           extra + "}";
}

// One fault and the message it must give. In changes, a value replaces that member of the base
// file, nullopt drops it, and a name the base lacks is appended.
struct ErrorCase {
    const char* what;
    Changes changes;
    const char* message;
};

// Expected texts are spelled out in Indonesian rather than fetched through tr(), so a changed
// translation or a fault reported under the wrong heading fails the test.
constexpr const char* FORMAT = "Format proyek Tembrel tidak valid.";
constexpr const char* INSTRUMENT = "Data instrumen tidak valid.";
constexpr const char* PATTERN = "Data pattern tidak valid.";
constexpr const char* NOTE = "Data nada tidak valid.";
constexpr const char* SONG = "Susunan lagu tidak valid.";
constexpr const char* SAMPLE = "Metadata sampel tidak valid.";

// Only the first fault found is reported, so a case must be valid up to the check it aims at. The
// base track t2 plays sample_a1: cases that replace the samples also leave t2 without its
// instrument, yet must still get the sample message. With an empty but valid sample list, the same
// track is what fails. Moving the track check ahead of the sample check would break these cases.
TEST_F(ValidateProject, EachFaultGetsItsMessageInCheckOrder) {
    // Makes 17 tracks, t0 to t16, each valid and with its own id, so the number of tracks is the
    // only fault.
    auto tracks16 = [] {
        std::string t = "[";
        for (int i = 0; i < 17; ++i) t += (i ? "," : "") + track("t" + std::to_string(i));
        return t + "]";
    };
    // With 9 patterns the ids run from p0 to p8. They include p1, which the base song names, so
    // the count is the only fault.
    auto patterns = [](int n) {
        std::string t = "[";
        for (int i = 0; i < n; ++i) t += (i ? "," : "") + pattern("p" + std::to_string(i));
        return t + "]";
    };
    // A kick needs no sample, so this track stays valid whatever a case does to the samples. Its
    // id t1 is the key that the note lists below use.
    const std::string oneTrack = "[" + track("t1") + "]";
    // Limits are tested just past their edge. 20971520 bytes is 20 MiB, so 20971521 fails for one
    // sample, while three samples of 20971520 make exactly 60 MiB and a fourth of 1 byte exceeds
    // the total. Steps count from 0, so step 32 is the first one outside a pattern of 32. The 513
    // notes fail as a count, and an object in place of a note list gets that same message.
    const ErrorCase cases[] = {
        {"version as a string", {{"version", R"("2")"}}, FORMAT},
        {"version 3", {{"version", "3"}}, FORMAT},
        {"app in another case", {{"app", R"("Morvelle")"}}, FORMAT},
        {"no app", {{"app", std::nullopt}}, FORMAT},
        {"17 tracks", {{"tracks", tracks16()}}, FORMAT},
        {"no tracks", {{"tracks", "[]"}}, FORMAT},
        {"tracks as an object", {{"tracks", "{}"}}, FORMAT},
        {"9 patterns", {{"patterns", patterns(9)}}, FORMAT},
        {"no patterns", {{"patterns", std::nullopt}}, FORMAT},
        // Sample errors come before track errors.
        {"samples as an object", {{"samples", "{}"}, {"tracks", "[0]"}}, "Maksimal 32 sampel."},
        {"33 samples", {{"samples", [] {
             // The lambda is called on the spot, so the table entry holds the finished text. The
             // ids sample_0 to sample_32 are all different, or the duplicate check could be what
             // fails.
             std::string s = "[";
             for (int i = 0; i < 33; ++i) s += (i ? "," : "") + sample("sample_" + std::to_string(i));
             return s + "]";
         }()}}, "Maksimal 32 sampel."},
        {"sample id without a tail", {{"samples", "[" + sample("sample_") + "]"}}, SAMPLE},
        {"sample id with a dot", {{"samples", "[" + sample("sample_a.b") + "]"}}, SAMPLE},
        {"sample id of 61", {{"samples", "[" + sample("sample_" + std::string(61, 'a')) + "]"}}, SAMPLE},
        {"duplicate sample", {{"samples", "[" + sample("sample_a") + "," + sample("sample_a") + "]"}}, SAMPLE},
        {"sample bytes 0", {{"samples", "[" + sample("sample_a", "", 0) + "]"}}, SAMPLE},
        {"sample bytes over 20 MiB", {{"samples", "[" + sample("sample_a", "", 20971521) + "]"}}, SAMPLE},
        {"sample duration 30.5", {{"samples", "[" + sample("sample_a", R"(,"duration":30.5)") + "]"}}, SAMPLE},
        {"sample duration as text", {{"samples", "[" + sample("sample_a", R"(,"duration":"1")") + "]"}}, SAMPLE},
        {"sample drum as 1", {{"samples", "[" + sample("sample_a", R"(,"drum":1)") + "]"}}, SAMPLE},
        {"sample pitch 97", {{"samples", "[" + sample("sample_a", R"(,"pitch":97)") + "]"}}, SAMPLE},
        {"samples over 60 MiB",
         {{"samples", "[" + sample("sample_a", "", 20971520) + "," + sample("sample_b", "", 20971520) + "," +
                          sample("sample_c", "", 20971520) + "," + sample("sample_d", "", 1) + "]"}},
         "Total sampel melebihi 60 MB."},
        {"track id constructor", {{"tracks", "[" + track("constructor") + "]"}}, INSTRUMENT},
        {"track id with a space", {{"tracks", "[" + track("a b") + "]"}}, INSTRUMENT},
        {"track id of 71", {{"tracks", "[" + track(std::string(71, 'a')) + "]"}}, INSTRUMENT},
        {"two tracks with one id", {{"tracks", "[" + track("t1") + "," + track("t1") + "]"}}, INSTRUMENT},
        {"unknown instrument", {{"tracks", "[" + track("t1", "tuba") + "]"}}, INSTRUMENT},
        {"instrument of a refused sample", {{"samples", "[]"}}, INSTRUMENT},
        {"blank track", {{"tracks", "[0]"}}, INSTRUMENT},
        {"pattern length 48", {{"tracks", oneTrack}, {"patterns", "[" + pattern("p1", "{}", "48") + "]"}}, PATTERN},
        {"pattern length \"32\"", {{"tracks", oneTrack}, {"patterns", "[" + pattern("p1", "{}", R"("32")") + "]"}}, PATTERN},
        {"pattern notes missing", {{"tracks", oneTrack}, {"patterns", R"([{"id":"p1","length":32}])"}}, PATTERN},
        {"pattern notes a string", {{"tracks", oneTrack}, {"patterns", "[" + pattern("p1", R"("x")") + "]"}}, PATTERN},
        {"two patterns with one id",
         {{"tracks", oneTrack}, {"patterns", "[" + pattern("p1") + "," + pattern("p1") + "]"}}, PATTERN},
        {"513 notes in a track",
         {{"tracks", oneTrack}, {"patterns", "[" + pattern("p1", R"({"t1":)" + notes(513) + "}") + "]"}},
         "Terlalu banyak nada dalam track."},
        {"a note list that is an object",
         {{"tracks", oneTrack}, {"patterns", "[" + pattern("p1", R"({"t1":{"0":1}})") + "]"}},
         "Terlalu banyak nada dalam track."},
        {"note at step 32 of 32",
         {{"tracks", oneTrack}, {"patterns", "[" + pattern("p1", R"({"t1":)" + notes(1, R"({"step":32,"pitch":60,"length":1})") + "}") + "]"}},
         NOTE},
        {"note pitch 23",
         {{"tracks", oneTrack}, {"patterns", "[" + pattern("p1", R"({"t1":)" + notes(1, R"({"step":0,"pitch":23,"length":1})") + "}") + "]"}},
         NOTE},
        {"note pitch 97",
         {{"tracks", oneTrack}, {"patterns", "[" + pattern("p1", R"({"t1":)" + notes(1, R"({"step":0,"pitch":97,"length":1})") + "}") + "]"}},
         NOTE},
        {"note step 1.5",
         {{"tracks", oneTrack}, {"patterns", "[" + pattern("p1", R"({"t1":)" + notes(1, R"({"step":1.5,"pitch":60,"length":1})") + "}") + "]"}},
         NOTE},
        {"note length 65",
         {{"tracks", oneTrack}, {"patterns", "[" + pattern("p1", R"({"t1":)" + notes(1, R"({"step":0,"pitch":60,"length":65})") + "}") + "]"}},
         NOTE},
        {"note length missing",
         {{"tracks", oneTrack}, {"patterns", "[" + pattern("p1", R"({"t1":)" + notes(1, R"({"step":0,"pitch":60})") + "}") + "]"}},
         NOTE},
        {"blank note", {{"tracks", oneTrack}, {"patterns", "[" + pattern("p1", R"({"t1":[null]})") + "]"}}, NOTE},
        {"song naming a missing pattern", {{"song", R"(["p1","p9"])"}}, SONG},
        {"song of 33", {{"song", [] {
             // The base song already repeats p1, so repeats are allowed and the 33 entries fail by
             // their number.
             std::string s = "[";
             for (int i = 0; i < 33; ++i) s += i ? ",\"p1\"" : "\"p1\"";
             return s + "]";
         }()}}, SONG},
        {"empty song", {{"song", "[]"}}, SONG},
        {"song as text", {{"song", R"("p1")"}}, SONG},
    };
    // An accepted text gives "", so a fault that slips through shows up as an empty string against
    // the expected message.
    for (const auto& c : cases) EXPECT_EQ(validationError(projectText(c.changes)), c.message) << c.what;

    // Five tracks of 500 notes each pass the track limit but not the pattern's.
    std::string five = "[", lists = "{";
    // Tracks and lists grow together so that each list has the id of a real track, because lists
    // for unknown tracks are dropped. The total is 5 * 500 = 2500 notes, with no single list near
    // the 513 refused above.
    for (int i = 0; i < 5; ++i) {
        five += (i ? "," : "") + track("t" + std::to_string(i));
        // The std::string around the comma is needed: two plain character literals cannot be
        // joined with +.
        lists += std::string(i ? "," : "") + "\"t" + std::to_string(i) + "\":" + notes(500);
    }
    EXPECT_EQ(validationError(projectText({{"tracks", five + "]"}, {"patterns", "[" + pattern("p1", lists + "}") + "]"}})),
              "Terlalu banyak nada dalam pattern.");

    // Each of these is valid JSON with a root that is not an object. They get past the parser and
    // must be refused with the format message, not a JSON error.
    for (const char* raw : {"null", "0", "false", "\"\"", "[]", "\"morvelle\"", "1"})
        EXPECT_EQ(validationError(raw), FORMAT) << raw;
}

// Uses the same fault as the "note pitch 23" case above, so the two texts can be compared. The
// language set here replaces the one from SetUp, and TearDown needs no change.
TEST_F(ValidateProject, MessagesAreTranslated) {
    setLanguage("en");
    Changes c{{"tracks", "[" + track("t1") + "]"},
              {"patterns", "[" + pattern("p1", R"({"t1":[{"step":0,"pitch":23,"length":1}]})") + "]"}};
    EXPECT_EQ(validationError(projectText(c)), "Invalid note data.");
}

// Runs on the unchanged base file, so editing a value in baseMembers() means editing it here too.
// Doubles are compared exactly, which holds because the JSON text and the literals here spell the
// same decimals.
TEST_F(ValidateProject, ValidFileIsReadFieldByField) {
    Project p = validateText(projectText());
    EXPECT_EQ(p.app, "morvelle");
    EXPECT_EQ(p.version, 2);
    // The sizes are asserted, not just expected, because the next lines index into the lists and
    // must not run when an element is absent.
    ASSERT_EQ(p.samples.size(), 1u);
    EXPECT_EQ(p.samples[0], (SampleInfo{"sample_a1", "Vox", "vox.wav", "audio/wav", 1000, 1.5, 60, false}));
    EXPECT_EQ(p.name, "Song");
    EXPECT_EQ(p.bpm, 120);
    EXPECT_EQ(p.swing, 0.1);
    EXPECT_EQ(p.master, 0.8);
    ASSERT_EQ(p.tracks.size(), 2u);
    EXPECT_EQ(p.tracks[0], (Track{"t1", "kick", "Kick", 0.8, 0, 0.2, false, false}));
    EXPECT_EQ(p.tracks[1], (Track{"t2", "sample_a1", "Voice", 0.5, -0.5, 0, true, true}));
    ASSERT_EQ(p.patterns.size(), 1u);
    const Pattern& pat = p.patterns[0];
    EXPECT_EQ(pat.id, "p1");
    EXPECT_EQ(pat.name, "Pattern A");
    EXPECT_EQ(pat.length, 32);
    // The empty list of t2 is kept as an entry of its own, not left out.
    ASSERT_EQ(pat.notes.size(), 2u);
    EXPECT_EQ(pat.notes[0].trackId, "t1");
    EXPECT_EQ(pat.notes[1].trackId, "t2");
    ASSERT_EQ(pat.notes[0].notes.size(), 1u);
    const Note& n = pat.notes[0].notes[0];
    EXPECT_NE(n.id, "n1");  // every note read gets a new id
    EXPECT_FALSE(n.id.empty());
    EXPECT_EQ(n.step, 0);
    EXPECT_EQ(n.pitch, 36);
    EXPECT_EQ(n.length, 1);
    EXPECT_EQ(n.velocity, 0.9);
    EXPECT_EQ(p.song, (std::vector<std::string>{"p1", "p1"}));
}

// An accepted file and what must hold for the project read from it. Changes works as in ErrorCase,
// and an empty set means the base file itself.
struct ValueCase {
    const char* what;
    Changes changes;
    // std::function lets lambdas with and without captures share one table type.
    std::function<void(const Project&)> check;
};

// A note's step, pitch and length must be right or the file is refused, though a length running
// past the pattern is cut. Other values are converted or replaced. Text follows JavaScript's
// rules: 1e21 becomes "1e+21", and an array is joined with commas, null giving nothing. Length
// counts UTF-16 units: 69 letters and an emoji make 71, so a cut at 70 splits the emoji's pair and
// the remaining half becomes U+FFFD.
TEST_F(ValidateProject, RepairsAndFallBacks) {
    const std::string oneTrack = "[" + track("t1", "piano") + "]";
    auto withNote = [&](const std::string& note, const std::string& length = "32") {
        return Changes{{"tracks", oneTrack},
                       {"patterns", "[" + pattern("p1", R"({"t1":[)" + note + "]}", length) + "]"}};
    };
    // Indexes without checks, so it suits only projects built by withNote, which have one pattern,
    // one track and one note.
    auto velocity = [](const Project& p) { return p.patterns[0].notes[0].notes[0].velocity; };
    // Conversion comes first, then the range. A null or blank velocity counts as 0 and rises to
    // the minimum 0.05, and true counts as 1. A velocity that is missing, not finite or not a
    // decimal number takes the default 0.7. In the same way an empty bpm becomes 0 and then 40,
    // while a missing one becomes 100. Rounding gives 100 for 99.5 and 99 for 99.49. A note at
    // step 30 of 32 has room for 2 steps, so its length 8 becomes 2.
    const ValueCase cases[] = {
        {"note at 30 of length 8 is cut to 2", withNote(R"({"step":30,"pitch":60,"length":8})"),
         [](const Project& p) { EXPECT_EQ(p.patterns[0].notes[0].notes[0].length, 2); }},
        {"integer as 3.0", withNote(R"({"step":3.0,"pitch":60.0,"length":2.0})"),
         [](const Project& p) { EXPECT_EQ(p.patterns[0].notes[0].notes[0].step, 3); }},
        {"velocity 0", withNote(R"({"step":0,"pitch":60,"length":1,"velocity":0})"),
         [&](const Project& p) { EXPECT_EQ(velocity(p), 0.05); }},
        {"velocity \"0.5\"", withNote(R"({"step":0,"pitch":60,"length":1,"velocity":" 0.5 "})"),
         [&](const Project& p) { EXPECT_EQ(velocity(p), 0.5); }},
        {"velocity missing", withNote(R"({"step":0,"pitch":60,"length":1})"),
         [&](const Project& p) { EXPECT_EQ(velocity(p), 0.7); }},
        {"velocity true", withNote(R"({"step":0,"pitch":60,"length":1,"velocity":true})"),
         [&](const Project& p) { EXPECT_EQ(velocity(p), 1); }},
        {"velocity null", withNote(R"({"step":0,"pitch":60,"length":1,"velocity":null})"),
         [&](const Project& p) { EXPECT_EQ(velocity(p), 0.05); }},
        {"velocity \"\"", withNote(R"({"step":0,"pitch":60,"length":1,"velocity":"  "})"),
         [&](const Project& p) { EXPECT_EQ(velocity(p), 0.05); }},
        {"velocity \"abc\"", withNote(R"({"step":0,"pitch":60,"length":1,"velocity":"abc"})"),
         [&](const Project& p) { EXPECT_EQ(velocity(p), 0.7); }},
        {"velocity \"0x1\"", withNote(R"({"step":0,"pitch":60,"length":1,"velocity":"0x1"})"),
         [&](const Project& p) { EXPECT_EQ(velocity(p), 0.7); }},
        {"velocity [0.5]", withNote(R"({"step":0,"pitch":60,"length":1,"velocity":[0.5]})"),
         [&](const Project& p) { EXPECT_EQ(velocity(p), 0.7); }},
        {"velocity 1e400", withNote(R"({"step":0,"pitch":60,"length":1,"velocity":1e400})"),
         [&](const Project& p) { EXPECT_EQ(velocity(p), 0.7); }},
        {"velocity \"Infinity\"", withNote(R"({"step":0,"pitch":60,"length":1,"velocity":"Infinity"})"),
         [&](const Project& p) { EXPECT_EQ(velocity(p), 0.7); }},
        {"velocity \".5e0\"", withNote(R"({"step":0,"pitch":60,"length":1,"velocity":".5e0"})"),
         [&](const Project& p) { EXPECT_EQ(velocity(p), 0.5); }},
        {"swing 0.8", {{"swing", "0.8"}}, [](const Project& p) { EXPECT_EQ(p.swing, 0.6); }},
        {"swing missing", {{"swing", std::nullopt}}, [](const Project& p) { EXPECT_EQ(p.swing, 0); }},
        {"bpm 300", {{"bpm", "300"}}, [](const Project& p) { EXPECT_EQ(p.bpm, 240); }},
        {"bpm 99.5", {{"bpm", "99.5"}}, [](const Project& p) { EXPECT_EQ(p.bpm, 100); }},
        {"bpm 99.49", {{"bpm", "99.49"}}, [](const Project& p) { EXPECT_EQ(p.bpm, 99); }},
        {"bpm missing", {{"bpm", std::nullopt}}, [](const Project& p) { EXPECT_EQ(p.bpm, 100); }},
        {"bpm \"\"", {{"bpm", R"("")"}}, [](const Project& p) { EXPECT_EQ(p.bpm, 40); }},
        {"master -1", {{"master", "-1"}}, [](const Project& p) { EXPECT_EQ(p.master, 0); }},
        {"master missing", {{"master", std::nullopt}}, [](const Project& p) { EXPECT_EQ(p.master, 0.75); }},
        {"track mixer fall-backs", {{"tracks", "[" + track("t1", "kick", R"(,"mute":1,"solo":"true","pan":-3)") + "]"}},
         [](const Project& p) {
             // The number 1 and the text "true" are not booleans, so mute and solo stay false. Pan
             // -3 is held at -1, and the absent name, volume and reverb take their defaults.
             EXPECT_EQ(p.tracks[0], (Track{"t1", "kick", "Kick 808", 0.7, -1, 0.1, false, false}));
         }},
        {"track name from its sample", {{"tracks", R"([{"id":"t1","type":"sample_a1","name":""}])"}},
         [](const Project& p) { EXPECT_EQ(p.tracks[0].name, "Vox"); }},
        {"track name as a number", {{"tracks", R"([{"id":"t1","type":"kick","name":1e21}])"}},
         [](const Project& p) { EXPECT_EQ(p.tracks[0].name, "1e+21"); }},
        {"track name as an array", {{"tracks", R"([{"id":"t1","type":"kick","name":[1,null,[2,"a"],{}]}])"}},
         [](const Project& p) { EXPECT_EQ(p.tracks[0].name, "1,,2,a,[object Object]"); }},
        {"track name cut to 40", {{"tracks", R"([{"id":"t1","type":"kick","name":")" + std::string(50, 'x') + "\"}]"}},
         [](const Project& p) { EXPECT_EQ(p.tracks[0].name, std::string(40, 'x')); }},
        {"project name missing", {{"name", std::nullopt}},
         [](const Project& p) { EXPECT_EQ(p.name, tr("Untitled session")); }},
        {"project name true", {{"name", "true"}}, [](const Project& p) { EXPECT_EQ(p.name, "true"); }},
        {"project name cut to 70 code units", {{"name", "\"" + std::string(69, 'x') + "\xF0\x9F\x98\x80\"" }},
         [](const Project& p) { EXPECT_EQ(p.name, std::string(69, 'x') + "\xEF\xBF\xBD"); }},
        {"pattern name missing", {},
         [](const Project& p) { EXPECT_EQ(p.patterns[0].name, "Pattern A"); }},
        {"pattern name blank", {{"tracks", oneTrack}, {"patterns", "[" + pattern("p1") + "]"}},
         [](const Project& p) { EXPECT_EQ(p.patterns[0].name, "Pattern"); }},
        {"pattern id may equal a track id", {{"tracks", oneTrack}, {"patterns", "[" + pattern("t1") + "]"}, {"song", R"(["t1"])"}},
         [](const Project& p) { EXPECT_EQ(p.patterns[0].id, "t1"); }},
        {"lists of unknown tracks dropped",
         {{"tracks", oneTrack}, {"patterns", "[" + pattern("p1", R"({"zz":[{"step":0,"pitch":60,"length":1}],"t1":0})") + "]"}},
         [](const Project& p) {
             // The list under zz is gone because no track has that id. A 0 in place of t1's list
             // counts as an empty list, unlike an object, which is refused.
             ASSERT_EQ(p.patterns[0].notes.size(), 1u);
             EXPECT_EQ(p.patterns[0].notes[0].trackId, "t1");
             EXPECT_TRUE(p.patterns[0].notes[0].notes.empty());
         }},
        {"notes as an array read by index",
         {{"tracks", "[" + track("0") + "," + track("1") + "]"},
          {"patterns", "[" + pattern("p1", R"([[],[{"step":1,"pitch":60,"length":1}]])") + "]"}},
         [](const Project& p) {
             // The track ids "0" and "1" act as indexes into the array, as they would in
             // JavaScript.
             EXPECT_TRUE(p.patterns[0].notes[0].notes.empty());
             ASSERT_EQ(p.patterns[0].notes[1].notes.size(), 1u);
             EXPECT_EQ(p.patterns[0].notes[1].notes[0].step, 1);
         }},
        {"notes as an array read by index, tracks in any order",
         {{"tracks", "[" + track("2") + "," + track("0") + "]"},
          {"patterns", "[" + pattern("p1", R"([[{"step":0,"pitch":60,"length":1}],7,[{"step":2,"pitch":60,"length":1}]])") + "]"}},
         [](const Project& p) {
             // Lists come out in track order, not array order. Track "2" is first and gets element
             // 2, whose note is at step 2; track "0" is second and gets element 0. Element 1 is
             // the number 7, but no track has the id "1", so it causes no error.
             ASSERT_EQ(p.patterns[0].notes[0].notes.size(), 1u);
             EXPECT_EQ(p.patterns[0].notes[0].notes[0].step, 2);
             ASSERT_EQ(p.patterns[0].notes[1].notes.size(), 1u);
             EXPECT_EQ(p.patterns[0].notes[1].notes[0].step, 0);
         }},
        {"a track's list named twice: the last wins",
         {{"tracks", oneTrack},
          {"patterns", "[" + pattern("p1", R"({"t1":[{"step":0,"pitch":60,"length":1}],"zz":0,"t1":[{"step":5,"pitch":60,"length":1}]})") + "]"}},
         [](const Project& p) {
             // The later list replaces the earlier one instead of adding to it, so one note
             // remains, at step 5.
             ASSERT_EQ(p.patterns[0].notes[0].notes.size(), 1u);
             EXPECT_EQ(p.patterns[0].notes[0].notes[0].step, 5);
         }},
        {"duplicate member: the last wins", {{"bpm", "90,\"bpm\":91"}}, [](const Project& p) { EXPECT_EQ(p.bpm, 91); }},
        {"version 1 without samples",
         {{"version", "1"}, {"samples", std::nullopt}, {"tracks", oneTrack}, {"patterns", "[" + pattern("p1") + "]"}},
         [](const Project& p) {
             // An old file comes out as version 2. The case also swaps the tracks, since the base
             // track t2 could not find its sample.
             EXPECT_EQ(p.version, 2);
             EXPECT_TRUE(p.samples.empty());
         }},
        {"sample fall-backs", {{"samples", "[" + sample("sample_x", R"(,"name":"","fileName":0,"mime":null)") + "]"}, {"tracks", oneTrack}},
         [](const Project& p) {
             // An empty string, 0 and null all count as absent here. The file name becomes "audio"
             // and not "Sampel": it borrows the sample's name only if the file gave one, as the
             // next case does with "Kick one".
             EXPECT_EQ(p.samples[0].name, "Sampel");
             EXPECT_EQ(p.samples[0].fileName, "audio");
             EXPECT_EQ(p.samples[0].mime, "application/octet-stream");
         }},
        {"sample file name from its name", {{"samples", "[" + sample("sample_x", R"(,"name":"Kick one")") + "]"}, {"tracks", oneTrack}},
         [](const Project& p) { EXPECT_EQ(p.samples[0].fileName, "Kick one"); }},
        {"unknown members dropped", {{"extra", R"({"a":1})"}}, [](const Project& p) { EXPECT_EQ(p.name, "Song"); }},
    };
    for (const auto& c : cases) {
        // The checks run inside lambdas, so without this a failure would not say which case it
        // belongs to.
        SCOPED_TRACE(c.what);
        std::string text = projectText(c.changes);
        std::string error = validationError(text);
        // A refused text ends the test here with its message and JSON, because validating it again
        // below would throw.
        ASSERT_EQ(error, "") << text;
        c.check(validateText(text));
    }
}

// All 50 notes carry the id "same" in the file, which is no fault because ids from the file are
// not used.
TEST_F(ValidateProject, NoteIdsAreFreshAndUnique) {
    Changes c{{"tracks", "[" + track("t1") + "]"},
              {"patterns", "[" + pattern("p1", R"({"t1":)" + notes(50, R"({"id":"same","step":0,"pitch":60,"length":1})") + "}") + "]"}};
    Project p = validateText(projectText(c));
    // The set merges equal ids, so 50 entries prove that all 50 differ.
    std::set<std::string> ids;
    for (const auto& n : p.patterns[0].notes[0].notes) ids.insert(n.id);
    EXPECT_EQ(ids.size(), 50u);
    EXPECT_FALSE(ids.count("same"));
}

}  // namespace
}  // namespace tembrel
