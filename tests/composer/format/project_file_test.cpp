// Opening a project file: reading its bytes from disk and the text repairs
// that must still happen on the fast path for valid text.
#include "composer/format/project_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "composer/i18n/i18n.h"
#include "base/error.h"

namespace tembrel {
namespace {

namespace fs = std::filesystem;

std::string firstString(const JsonDocument& doc) { return std::string((*doc.root().begin()).string()); }

TEST(ParseProjectText, RepairsInvalidUtf8AndSkipsTheByteOrderMark) {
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
        dir = fs::temp_directory_path() / ("tembrel-read-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        fs::remove_all(dir);
        setLanguage("en");
    }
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

TEST_F(ReadProjectFile, ReadsEveryByte) {
    std::string bytes(5 * 1024 * 1024 + 3, 'a');  // beyond the huge-page size
    for (std::size_t i = 0; i < bytes.size(); i += 4093) bytes[i] = static_cast<char>(i % 251);
    std::ofstream(dir / "p.tbq", std::ios::binary) << bytes;
    EXPECT_EQ(readProjectFile(dir / "p.tbq"), bytes);
    std::ofstream(dir / "empty.tbq", std::ios::binary).close();
    EXPECT_EQ(readProjectFile(dir / "empty.tbq"), "");
}

TEST_F(ReadProjectFile, RefusesMissingDirectoryAndOversizedFiles) {
    EXPECT_NE(errorOf(dir / "none.tbq").find("No such file"), std::string::npos);
    EXPECT_NE(errorOf(dir).find("Is a directory"), std::string::npos);
    std::ofstream(dir / "big.tbq", std::ios::binary).close();
    fs::resize_file(dir / "big.tbq", MAX_PROJECT_FILE_BYTES + 1);  // sparse: nothing is written
    EXPECT_EQ(errorOf(dir / "big.tbq"), "Proyek terlalu besar. Maksimal 85 MB.");
    fs::resize_file(dir / "big.tbq", 10);
    EXPECT_EQ(readProjectFile(dir / "big.tbq"), std::string(10, '\0'));
}

}  // namespace
}  // namespace tembrel
