// An output that is one of the command's inputs is refused before anything
// is written, whatever name reaches it; other outputs are written.

#include <gtest/gtest.h>

#include <string>

#include "tests/composer/samples/audio_files.h"
#include "tests/tools/cli_support.h"

namespace tembrel::testing {
namespace {

namespace fs = std::filesystem;

// Runs the command-line program with an output name that may lead back to its input, then compares
// the exit status, the messages and the input's bytes. A value of this enum tells make() what to
// put on disk and which name to answer; fill() sets that name and the input's into a command
// template, and run() executes it. The fixture prepares the inputs before each test, so a damaged
// input cannot carry over to another test. Where standard output must itself be the input, the
// tests build a shell line with its own redirection.
enum class Output { Same, SymbolicLink, HardLink, Other, Standard, New };

class SameFile : public CliTest {
protected:
    // Makes the output beside `input`; answers its name.
    std::string make(Output kind, const std::string& input) const {
        switch (kind) {
            case Output::Same: return input;
            // A symbolic link's target is resolved from the link's own folder, so the bare name
            // finds the input beside it; the hard link below needs a path that reaches the file
            // from here.
            case Output::SymbolicLink: fs::create_symlink(input, path("link")); return "link";
            case Output::HardLink: fs::create_hard_link(path(input), path("hard")); return "hard";
            case Output::Other: write("other", "another file"); return "other";
            case Output::Standard: return "-";
            case Output::New: return "new";
        }
        // Reached only by a value outside the enum, since each case returns.
        return {};
    }
    // The order matters: the MIDI file is made from the project. A failed ASSERT here keeps the
    // test body from running on inputs that are not there.
    void SetUp() override {
        CliTest::SetUp();
        ASSERT_EQ(run("demo --out p.tbq").status, 0);
        ASSERT_EQ(run("midi p.tbq --out s.mid").status, 0);
        writeFile(path("a.flac"), wavBytes(4410));  // the name need not be its format
    }
};

// Replaces the first capital IN, then the first capital OUT; the search is case-sensitive, so
// "--out" stays. "pack --out OUT IN" with a.flac and link becomes "pack --out link a.flac". A
// template without a marker makes replace() throw.
std::string fill(std::string text, const std::string& input, const std::string& output) {
    text.replace(text.find("IN"), 2, input);
    text.replace(text.find("OUT"), 3, output);
    return text;
}

TEST_F(SameFile, AnOutputThatIsAnInputIsRefusedByAnyName) {
    const struct {
        const char* args;
        const char* input;
    } commands[] = {
        // --format skips the extension's check
        {"render IN --format wav --source pattern --pattern 2 --no-tail --out OUT", "p.tbq"},
        {"midi IN --out OUT", "p.tbq"},
        {"pack --out OUT IN", "a.flac"},
        {"import IN --out OUT", "s.mid"},
    };
    const struct {
        const char* kind;
        Output output;
        bool refused;
    } outputs[] = {
        {"the same path", Output::Same, true},
        {"a symbolic link", Output::SymbolicLink, true},
        {"a hard link", Output::HardLink, true},
        {"another file", Output::Other, false},
        {"standard output", Output::Standard, false},
        {"a file not there yet", Output::New, false},
    };
    for (const auto& command : commands) {
        const std::string input = command.input;
        // Read once per command, so a change made by one output kind also fails the kinds after
        // it.
        const std::string before = read(path(input));
        for (const auto& output : outputs) {
            SCOPED_TRACE(std::string(command.args) + ", " + output.kind);
            const std::string out = make(output.output, input);
            const Outcome r = run(fill(command.args, input, out));
            if (output.refused) {
                EXPECT_EQ(r.status, 1);
                // The message gives the output as it was typed, not what it resolves to: "link:
                // the same file as the input p.tbq; ...".
                EXPECT_EQ(r.err, out + ": the same file as the input " + input + "; choose another output\n");
                EXPECT_TRUE(r.out.empty()) << r.out.size() << " bytes on standard output";
            } else {
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_TRUE(out == "-" ? !r.out.empty() : fs::file_size(path(out)) > 0);
            }
            EXPECT_TRUE(read(path(input)) == before) << "the input changed";
            EXPECT_FALSE(leftTemporaryFiles());
            // The next command makes the same names again, and creating a link over an existing
            // name throws. Removing a name that is absent is no error, and removing a link leaves
            // the input.
            for (const char* made : {"link", "hard", "other", "new"}) fs::remove(path(made));
        }
    }
}

// Standard output appended to the input is the input too.
TEST_F(SameFile, StandardOutputOntoAnInputIsRefused) {
    const std::string before = read(path("p.tbq"));
    // ">>" opens the project without truncating it, so the input is still whole when the program
    // starts and any byte written would show as growth.
    const std::string cmd = "cd '" + dir_.string() + "' && '" + TEMBREL_CLI + "' midi p.tbq --out - >>p.tbq 2>err.txt";
    const int raw = std::system(cmd.c_str());
    // std::system answers a wait status, not an exit code; -1 stands for an end by signal.
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1);
    EXPECT_EQ(read(path("err.txt")), "standard output: the same file as the input p.tbq; choose another output\n");
    EXPECT_TRUE(read(path("p.tbq")) == before) << "the input changed";
}

// The refusal in the language asked for, by option or by the locale.
TEST_F(SameFile, TheRefusalWasInEnglishWhateverTheLanguage) {
    EXPECT_EQ(run("midi p.tbq --out p.tbq --lang id").err, "p.tbq: file yang sama dengan masukan p.tbq; pilih keluaran lain\n");
    EXPECT_EQ(run("import s.mid --out s.mid", "LANG=id_ID.UTF-8").err,
              "s.mid: file yang sama dengan masukan s.mid; pilih keluaran lain\n");
    // LC_ALL and LC_MESSAGES outrank LANG, so inherited values would decide the language instead.
    const std::string cmd = "cd '" + dir_.string() + "' && env -u LC_ALL -u LC_MESSAGES LANG=id_ID.UTF-8 '" + TEMBREL_CLI +
                            "' render p.tbq --format wav --out - >>p.tbq 2>err.txt";
    EXPECT_NE(std::system(cmd.c_str()), 0);
    EXPECT_EQ(read(path("err.txt")), "keluaran standar: file yang sama dengan masukan p.tbq; pilih keluaran lain\n");
}

// Each project's output is checked against every input: here the first
// project's file would land on the second project.
TEST_F(SameFile, SeveralProjectsIntoAFolderMissNoInput) {
    // The copy bears the name that the first project's render gets in the folder, and is still a
    // project despite its extension.
    fs::copy_file(path("p.tbq"), path("Midnight sketches.wav"));
    const std::string before = read(path("p.tbq"));
    const Outcome r = run("render p.tbq 'Midnight sketches.wav' --out-dir . --format wav --source pattern --no-tail");
    EXPECT_EQ(r.status, 1);
    const std::string refusal = "./Midnight sketches.wav: the same file as the input Midnight sketches.wav; choose "
                                "another output\n";
    // Both projects have the same content and so the same output name; each is refused, with its
    // own input's name in front.
    EXPECT_EQ(r.err, "p.tbq: " + refusal + "Midnight sketches.wav: " + refusal);
    EXPECT_TRUE(read(path("Midnight sketches.wav")) == before) << "the second project changed";
    EXPECT_TRUE(read(path("p.tbq")) == before) << "the first project changed";
}

}  // namespace
}  // namespace tembrel::testing
