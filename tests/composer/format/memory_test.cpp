// What reading a project file holds at its peak, whatever its tokens: a
// file of tiny values must not take many times its own size. Counted by
// replacing the global allocator, so the figure is the same in every build.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "project_fixture.h"
#include "tests/support/counting_new.h"

namespace tembrel {
namespace {

using testing::projectText;

// A valid project with `member` set to `open`, `unit` repeated and `close`,
// about `bytes` long.
std::string tinyTokens(const std::string& member, const std::string& open, const std::string& unit,
                       const std::string& close, std::size_t bytes) {
    std::string value = open;
    value.reserve(bytes);
    while (value.size() + unit.size() + close.size() < bytes) value += unit;
    value.pop_back();  // the last separator
    return projectText({{member, value + close}});
}

// The most the read holds beyond the text it was handed, given room for the
// parser's padding as the file reader gives it.
std::size_t peakBeyondTheText(std::string text, Project& project) {
    text.reserve(text.size() + 16);
    const testing::PeakMemory memory;
    project = readProjectText(std::move(text)).project;
    return memory.held();
}

class ReadMemory : public ::testing::Test {
protected:
    void SetUp() override { setLanguage("id"); }
    void TearDown() override { setLanguage("en"); }
};

// Large beside the index's 4 MiB blocks. Before the index was compact, each
// of these held over 7 times the text.
constexpr std::size_t SIZE = 12u << 20;

// Indexing the member would take twice the text; it takes one block at most.
TEST_F(ReadMemory, AMemberTheProjectDropsTakesNoIndex) {
    Project project;
    const std::size_t held = peakBeyondTheText(tinyTokens("junk", "[", "0,", "]", SIZE), project);
    EXPECT_LT(held, SIZE / 2) << held;
    EXPECT_EQ(project.name, "Song");
}

// Tiny values the validator reads take at most two bytes of index for each
// byte of text; with the text, the read stays within four times the file.
TEST_F(ReadMemory, TinyValuesTheProjectReadsTakeAtMostTwiceTheText) {
    const struct {
        const char* what;
        std::string text;
        std::string name;
    } cases[] = {
        {"a long array", tinyTokens("name", "[", "0,", "]", SIZE), "0,0,0"},
        {"nested arrays", tinyTokens("name", "[", "[[[[1]]]],", "]", SIZE), "1,1,1"},
        {"members", tinyTokens("name", "{", "\"\":0,", "}", SIZE), "[object Object]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Project project;
        const std::size_t held = peakBeyondTheText(c.text, project);
        EXPECT_LE(held, 2 * c.text.size() + (8u << 20)) << held;
        EXPECT_TRUE(project.name.starts_with(c.name)) << project.name;
    }
}

}  // namespace
}  // namespace tembrel
