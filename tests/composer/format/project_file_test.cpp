// Reading a project file: its bytes from disk, the text repairs that must
// still happen on the fast path for valid text, and the samples' audio.
#include "composer/format/project_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include "composer/i18n/i18n.h"
#include "base/error.h"
#include "project_fixture.h"

namespace tembrel {
namespace {

namespace fs = std::filesystem;

// Needs a root whose first element is a string, since begin() is dereferenced unchecked. The
// result is a copy that owns its bytes, so a temporary document may be passed.
std::string firstString(const JsonDocument& doc) { return std::string((*doc.root().begin()).string()); }

TEST(ParseProjectText, RepairsInvalidUtf8AndSkipsTheByteOrderMark) {
    // The literal is split after \xFF because a hex escape would otherwise take the following b as
    // another digit. The stray \xC3 stands right before the closing quote: it must become U+FFFD
    // without swallowing the quote.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"[\"ok\"]", "ok"},
        {"\xEF\xBB\xBF[\"ok\"]", "ok"},
        {"[\"a\xFF" "b\"]", "a\xEF\xBF\xBD" "b"},
        {"\xEF\xBB\xBF[\"\xC3\"]", "\xEF\xBF\xBD"},
        {"[\"\xE2\x82\xAC\"]", "\xE2\x82\xAC"},
    };
    for (const auto& c : cases) EXPECT_EQ(firstString(parseProjectText(c.in)), c.out) << c.in;
    // Just one mark is skipped. The second is left in front of the bracket, where it is not JSON.
    EXPECT_THROW(parseProjectText("\xEF\xBB\xBF\xEF\xBB\xBF[]"), UserError);
}

// Escapes and the closing quote are found wherever they fall in the
// 16-byte blocks of the string scan.
TEST(ParseProjectText, EscapesAtEveryPlaceInALongString) {
    for (std::size_t pad = 0; pad < 40; ++pad) {
        std::string a(pad, 'x');
        JsonDocument doc = parseProjectText("[\"" + a + "\\ud800" + a + "\\\"" + a + "\",1e400]");
        EXPECT_EQ(firstString(doc), a + "\xEF\xBF\xBD" + a + "\"" + a) << pad;
        EXPECT_EQ((*++doc.root().begin()).number(), std::numeric_limits<double>::infinity());
    }
}

class ReadProjectFile : public ::testing::Test {
protected:
    void SetUp() override {
        setLanguage("id");
        // The process id keeps test runs going on at the same time out of each other's directory.
        dir = fs::temp_directory_path() / ("tembrel-read-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        fs::remove_all(dir);
        setLanguage("en");
    }
    // Success gives "(read)", so it cannot pass for an error message.
    std::string errorOf(const fs::path& path) {
        try {
            readProjectFile(path);
        } catch (const UserError& e) {
            return e.what();
        }
        return "(read)";
    }
    fs::path dir;
};

// A sample's audio beyond the huge-page size comes back byte for byte, and
// the project beside it is validated.
TEST_F(ReadProjectFile, ReadsEveryByte) {
    std::string data(5 * 1024 * 1024 + 3, 'A');
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The step is 3 short of 4096, so the marks drift against page boundaries and a lost or
    // shifted block shows up.
    for (std::size_t i = 0; i < data.size(); i += 4093) data[i] = alphabet[i % 64];
    const std::string text = testing::projectText(
        {{"name", "\"Read\""},
         {"samples",
          R"([{"id":"sample_a1","name":"Vox","bytes":1000,"duration":1.5,"pitch":60,"drum":false,"data":")" + data +
              R"("},{"id":"sample_b2","name":"Nil","bytes":10,"duration":1,"pitch":60,"drum":true}])"}});
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is read.
    std::ofstream(dir / "p.tbq", std::ios::binary) << "\xEF\xBB\xBF" << text;
    const ProjectFileContents contents = readProjectFile(dir / "p.tbq");
    EXPECT_EQ(contents.project.name, "Read");
    ASSERT_EQ(contents.samples.size(), 2u);
    EXPECT_EQ(contents.samples[0].id, "sample_a1");
    ASSERT_TRUE(contents.samples[0].data);
    EXPECT_EQ(*contents.samples[0].data, data);
    EXPECT_EQ(contents.samples[1].id, "sample_b2");
    EXPECT_FALSE(contents.samples[1].data);
    std::ofstream(dir / "empty.tbq", std::ios::binary).close();
    EXPECT_TRUE(errorOf(dir / "empty.tbq").starts_with("Invalid JSON at byte 0")) << errorOf(dir / "empty.tbq");
}

TEST_F(ReadProjectFile, RefusesMissingDirectoryPipeAndOversizedFiles) {
    EXPECT_EQ(errorOf(dir / "none.tbq"), "No such file or directory");
    EXPECT_EQ(errorOf(dir), "Is a directory");
    // Nobody writes to this pipe, so an ordinary blocking open would hang the test.
    ASSERT_EQ(::mkfifo((dir / "pipe.tbq").c_str(), 0600), 0);
    EXPECT_EQ(errorOf(dir / "pipe.tbq"), "Operation not supported") << "refused, not waited on";
    std::ofstream(dir / "big.tbq", std::ios::binary).close();
    fs::resize_file(dir / "big.tbq", MAX_PROJECT_FILE_BYTES + 1);  // sparse: nothing is written
    EXPECT_THROW(readProjectFile(dir / "big.tbq"), ProjectFileTooLarge);
    EXPECT_EQ(errorOf(dir / "big.tbq"), "Proyek terlalu besar. Maksimal 85 MB.");
    fs::resize_file(dir / "big.tbq", 10);
    EXPECT_TRUE(errorOf(dir / "big.tbq").starts_with("Invalid JSON")) << "read, then not JSON";
}

}  // namespace
}  // namespace tembrel
