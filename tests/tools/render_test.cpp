// tembrel-cli render run as a process.

#include <gtest/gtest.h>

#include "tests/tools/cli_support.h"

namespace tembrel {
namespace {

namespace fs = std::filesystem;

class Render : public testing::CliTest {
protected:
    testing::Outcome render(const std::string& args) const { return run("render " + args, "LANG=C"); }
};

TEST_F(Render, TheDemoSongAsTheExportRendersIt) {
    const auto r = render("--demo --repeat 4 --out demo.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("3497130 frames, 13988564 bytes, 79.300 s, ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("x real time\n"), std::string::npos);
    const std::string wav = read(dir_ / "demo.wav");
    ASSERT_EQ(wav.size(), 13988564u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(36, 4), "data");
}

TEST_F(Render, APatternIntoAFolderUnderTheProjectsFileName) {
    // Pattern B (the second), twice, no tail: 9.6 s.
    const auto r = render("--demo --source pattern --pattern 2 --repeat 2 --no-tail --out-dir .");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("423360 frames, 1693484 bytes, 9.600 s, ", 0), 0u) << r.out;
    EXPECT_EQ(fs::file_size(dir_ / "Midnight sketches.wav"), 1693484u);
}

TEST_F(Render, BadArgumentsAndMissingFiles) {
    struct Case {
        const char* args;
        int status;
    };
    for (const Case c : {Case{"--demo", 2},                                // no output
                         Case{"--demo --out a.wav --out-dir .", 2},        // two outputs
                         Case{"x.tbq --demo --out a.wav", 2},              // two projects
                         Case{"--demo --source album --out a.wav", 2},     // no such source
                         Case{"--demo --pattern 1 --out a.wav", 2},        // pattern without its source
                         Case{"--demo --source pattern --pattern 9 --out a.wav", 2},
                         Case{"--demo --lang fr --out a.wav", 2},
                         Case{"missing.tbq --out a.wav", 1}}) {
        const auto r = render(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_FALSE(r.err.empty()) << c.args;
        EXPECT_FALSE(fs::exists(dir_ / "a.wav")) << c.args;
    }
}

}  // namespace
}  // namespace tembrel
