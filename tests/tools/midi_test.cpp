// tembrel-cli midi run as a process.

#include <gtest/gtest.h>

#include "music/export/midi.h"
#include "music/export/plan.h"
#include "composer/format/project_file.h"
#include "composer/i18n/i18n.h"
#include "composer/model/factory.h"
#include "tests/tools/cli_support.h"

namespace tembrel {
namespace {

namespace fs = std::filesystem;

// Saves the demo project in a scratch folder, converts it with the midi subcommand and compares
// the resulting bytes with those the music library makes inside the test process. SetUp() puts
// demo.tbq in place before each test, so the tests use that name without creating it. Only the
// reference side links the library: midi() goes through the command line, expected() calls the
// library directly. The failure cases then pin exit statuses and check that no output file
// appears.
class MidiCli : public testing::CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        // A failed assertion in SetUp() keeps the test body from running, so no test goes on
        // without its project.
        ASSERT_EQ(run("demo --out demo.tbq").status, 0);
    }
    // LANG=C pins the tool's language, so its track names match the English ones in expected()
    // whatever the caller's environment says.
    testing::Outcome midi(const std::string& args) const { return run("midi " + args, "LANG=C"); }

    // The file the music floor makes of the demo, English names.
    static std::string expected(music::ExportSource source, int patternIndex, int repeats) {
        // The language outlives this call, so the old one is kept and put back once the bytes
        // exist; otherwise later code in this process would run in English.
        const std::string before = language();
        setLanguage("en");
        const Project project = makeProject(true);
        // patternIndex counts from 0 and must exist even for the Song source, because its id is
        // looked up either way.
        const auto bytes = music::midiFile(
            project, music::exportPlan(project, source, project.patterns[patternIndex].id, repeats));
        setLanguage(before);
        return std::string(bytes.begin(), bytes.end());
    }
};

TEST_F(MidiCli, TheSongAndAPatternAsTheMusicFloorWritesThem) {
    const auto song = midi("demo.tbq --out song.mid");
    ASSERT_EQ(song.status, 0) << song.err;
    const std::string bytes = read(path("song.mid"));
    EXPECT_EQ(bytes, expected(music::ExportSource::Song, 0, 1));
    // Only the size is taken from the file; tracks, notes and seconds are fixed, so a change to
    // the demo shows up here.
    EXPECT_EQ(song.out, "6 tracks, 197 notes, " + std::to_string(bytes.size()) + " bytes, 19.200 s\n");
    EXPECT_TRUE(song.err.empty()) << song.err;

    // By position and by id, repeated.
    const std::string patternB = expected(music::ExportSource::Pattern, 1, 3);
    // --pattern counts from 1: 2 here is patterns[1], index 1 in expected().
    const auto byIndex = midi("--source pattern --pattern 2 --repeat 3 demo.tbq --out b.mid");
    ASSERT_EQ(byIndex.status, 0) << byIndex.err;
    EXPECT_EQ(read(path("b.mid")), patternB);
    const std::string id = readProjectFile(path("demo.tbq")).project.patterns[1].id;
    ASSERT_EQ(midi("demo.tbq --source pattern --pattern " + id + " --repeat 3 --out b2.mid").status, 0);
    EXPECT_EQ(read(path("b2.mid")), patternB);
}

TEST_F(MidiCli, TrackNamesFollowTheLanguage) {
    ASSERT_EQ(midi("demo.tbq --lang id --out id.mid").status, 0);
    const std::string bytes = read(path("id.mid"));
    // --lang has to win over the LANG=C that midi() sets: the Indonesian name is there and the
    // English one is gone.
    EXPECT_NE(bytes.find("Hi-hat tertutup"), std::string::npos);
    EXPECT_EQ(bytes.find("Closed hat"), std::string::npos);
}

// "-" is standard output; the summary moves to stderr. After "--" a name
// that starts with a dash is the project's.
TEST_F(MidiCli, StandardOutputAndFilesNamedLikeOptions) {
    const std::string song = expected(music::ExportSource::Song, 0, 1);
    const auto piped = midi("demo.tbq --out -");
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, song);
    EXPECT_EQ(piped.err.rfind("6 tracks, 197 notes, ", 0), 0u) << piped.err;

    fs::copy_file(path("demo.tbq"), path("-song.tbq"));
    const auto dashed = midi("--out dashed.mid -- -song.tbq");
    ASSERT_EQ(dashed.status, 0) << dashed.err;
    EXPECT_EQ(read(path("dashed.mid")), song);
    EXPECT_EQ(midi("--out x.mid -song.tbq").status, 2) << "an option it does not know";
}

TEST_F(MidiCli, BadArgumentsAndFilesThatCannotBeRead) {
    write("broken.tbq", "{not json");
    struct Case {
        const char* args;
        int status;
    };
    // Status 2 means the arguments are wrong, even when that takes the project to find out, as
    // with pattern 9; status 1 means a file could not be read or written.
    for (const Case c : {Case{"demo.tbq", 2},                                   // no output
                         Case{"--out a.mid", 2},                                // no project
                         Case{"demo.tbq demo.tbq --out a.mid", 2},              // two projects
                         Case{"demo.tbq --out", 2},                             // option without its value
                         Case{"demo.tbq --source album --out a.mid", 2},        // no such source
                         Case{"demo.tbq --pattern 1 --out a.mid", 2},           // pattern without its source
                         Case{"demo.tbq --source pattern --pattern 9 --out a.mid", 2},
                         Case{"demo.tbq --source pattern --pattern nope --out a.mid", 2},
                         Case{"demo.tbq --lang fr --out a.mid", 2},
                         Case{"demo.tbq --out-dir . --out a.mid", 2},
                         Case{"missing.tbq --out a.mid", 1},
                         Case{"broken.tbq --out a.mid", 1},
                         Case{"demo.tbq --out no/such/folder/a.mid", 1}}) {
        const auto r = midi(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_FALSE(r.err.empty()) << c.args;
        EXPECT_TRUE(r.out.empty()) << c.args;
        EXPECT_FALSE(fs::exists(path("a.mid"))) << c.args;
    }
    const auto help = midi("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: tembrel-cli midi ", 0), 0u);
}

}  // namespace
}  // namespace tembrel
