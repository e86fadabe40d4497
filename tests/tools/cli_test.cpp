// tembrel-cli run as a process: exit codes, stdout and stderr.

#include <gtest/gtest.h>

#include "composer/format/project_file.h"
#include "tests/tools/cli_support.h"

namespace tembrel {
namespace {

namespace fs = std::filesystem;
using testing::Outcome;
using Cli = testing::CliTest;

// Help goes to stdout with status 0. A wrong command line gives status 2, with the usage on stderr
// and stdout left empty.
TEST_F(Cli, HelpAndUsage) {
    Outcome help = run("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("validate"), std::string::npos);
    EXPECT_NE(help.out.find("demo"), std::string::npos);
    Outcome validateHelp = run("validate --help");
    EXPECT_EQ(validateHelp.status, 0);
    EXPECT_NE(validateHelp.out.find("usage: tembrel-cli validate [--lang en|id] [--] FILE"), std::string::npos);
    EXPECT_EQ(run("demo --help").status, 0);

    // None of the named files exists in the scratch folder. A missing file gives status 1 (see the
    // failures test), so status 2 here also shows that the arguments are judged before a file is
    // opened.
    for (const char* bad : {"", "frobnicate", "validate", "validate --lang fr x.tbq", "validate --lang",
                            "validate a.tbq b.tbq", "validate --quiet a.tbq", "demo", "demo --out", "demo x"}) {
        Outcome r = run(bad);
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.err.find("usage"), std::string::npos) << bad;
        EXPECT_EQ(r.out, "") << bad;
    }
}

TEST_F(Cli, DemoWritesAProjectThatValidates) {
    ASSERT_EQ(run("demo --out demo.tbq").status, 0);
    std::string file = read(path("demo.tbq"));
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.find('\n'), std::string::npos);

    Outcome r = run("validate demo.tbq");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_FALSE(r.out.empty());
    // The file has no newline and the printed project ends with one, which is why the size
    // comparison below takes one byte off.
    EXPECT_EQ(r.out.back(), '\n');
    const Project p = readProjectText(r.out).project;
    EXPECT_EQ(p.name, "Midnight sketches");
    ASSERT_EQ(p.patterns.size(), 2u);
    EXPECT_EQ(p.patterns[0].noteCount(), 49u);
    EXPECT_EQ(p.patterns[1].noteCount(), 50u);
    EXPECT_TRUE(p.samples.empty());
    // The printed project differs from the file only in its note ids.
    EXPECT_EQ(r.out.size() - 1, file.size());
}

TEST_F(Cli, FailuresAreOneTranslatedLine) {
    // Well-formed JSON, so it passes the parser and fails as a project. text.tbq below stops
    // earlier, in the parser, with a different message.
    write("bad.tbq", R"({"app":"morvelle","version":"2","tracks":[],"patterns":[],"song":[]})");
    // run() first unsets the four locale variables, so a case sees only what its `env` sets.
    // Together the cases fix the order: --lang, then LANGUAGE, then LC_ALL or LC_MESSAGES, then
    // LANG.
    struct Case {
        const char* args;
        const char* env;
        const char* err;
    } cases[] = {
        {"validate --lang id bad.tbq", "", "Format proyek Tembrel tidak valid.\n"},
        {"validate --lang en bad.tbq", "LANG=id_ID.UTF-8", "Invalid Tembrel project format.\n"},
        {"validate bad.tbq", "LANG=en_US.UTF-8", "Invalid Tembrel project format.\n"},
        {"validate bad.tbq", "LANG=en_US.UTF-8 LC_ALL=id_ID.UTF-8", "Format proyek Tembrel tidak valid.\n"},
        {"validate bad.tbq", "LANG=id_ID LC_MESSAGES=en_GB", "Invalid Tembrel project format.\n"},
        // LANGUAGE's first entry wins, as it does for the window
        {"validate bad.tbq", "LANG=en_US.UTF-8 LANGUAGE=id:en", "Format proyek Tembrel tidak valid.\n"},
        {"validate bad.tbq", "LC_ALL=id_ID.UTF-8 LANGUAGE=en_GB", "Invalid Tembrel project format.\n"},
    };
    for (const auto& c : cases) {
        Outcome r = run(c.args, c.env);
        EXPECT_EQ(r.status, 1) << c.args << " " << c.env;
        // The whole of stderr is compared, so a second line or a missing newline fails too.
        EXPECT_EQ(r.err, c.err) << c.args << " " << c.env;
        EXPECT_EQ(r.out, "");
    }

    write("text.tbq", "not json\n");
    Outcome notJson = run("validate text.tbq");
    EXPECT_EQ(notJson.status, 1);
    EXPECT_EQ(notJson.err.rfind("Invalid JSON at byte 1: Invalid value.", 0), 0u) << notJson.err;
    // The first newline must be the last byte, which makes it one line. Empty output would also
    // pass here, as both sides become npos, but the check above fails on it.
    EXPECT_EQ(notJson.err.find('\n'), notJson.err.size() - 1);

    Outcome missing = run("validate nothing.tbq");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("No such file"), std::string::npos);
    fs::create_directory(path("folder.tbq"));
    Outcome folder = run("validate folder.tbq");
    EXPECT_EQ(folder.status, 1);
    EXPECT_NE(folder.err.find("Is a directory"), std::string::npos) << folder.err;
}

// The files hold only zero bytes, which are not JSON. Getting the size message rather than a JSON
// one therefore shows which check came first. resize_file needs an existing file, so the ofstream
// in the comma expression creates it.
TEST_F(Cli, SizeLimitIsCheckedBeforeReading) {
    // Sparse files: the size is set without writing the bytes.
    fs::resize_file((std::ofstream(path("big.tbq")), path("big.tbq")), MAX_PROJECT_FILE_BYTES + 1);
    Outcome big = run("validate --lang id big.tbq");
    EXPECT_EQ(big.status, 1);
    EXPECT_EQ(big.err, "Proyek terlalu besar. Maksimal 85 MB.\n");
    Outcome bigEn = run("validate --lang en big.tbq");
    EXPECT_EQ(bigEn.err, "Project too large. The limit is 85 MB.\n");

    // Exactly 85 MiB is read: its zero bytes are then not JSON.
    fs::resize_file(path("big.tbq"), MAX_PROJECT_FILE_BYTES);
    Outcome edge = run("validate big.tbq");
    EXPECT_EQ(edge.status, 1);
    EXPECT_EQ(edge.err.rfind("Invalid JSON", 0), 0u) << edge.err;
}

}  // namespace
}  // namespace tembrel
