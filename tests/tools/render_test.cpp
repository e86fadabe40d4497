// tembrel-cli render run as a process.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tembrel {
namespace {

namespace fs = std::filesystem;

class Render : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) / ("tembrel-render-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    struct Outcome {
        int status;
        std::string out, err;
    };
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    Outcome run(const std::string& args) const {
        const std::string cmd = "cd '" + dir_.string() + "' && env LANG=C '" + std::string(TEMBREL_CLI) +
                                "' render " + args + " >out.txt 2>err.txt";
        const int raw = std::system(cmd.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read(dir_ / "out.txt"), read(dir_ / "err.txt")};
    }
    fs::path dir_;
};

TEST_F(Render, TheDemoSongAsTheExportRendersIt) {
    const auto r = run("--demo --repeat 4 --out demo.wav");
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
    const auto r = run("--demo --source pattern --pattern 2 --repeat 2 --no-tail --out-dir .");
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
        const auto r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_FALSE(r.err.empty()) << c.args;
        EXPECT_FALSE(fs::exists(dir_ / "a.wav")) << c.args;
    }
}

}  // namespace
}  // namespace tembrel
