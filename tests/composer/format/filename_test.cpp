#include "composer/format/filename.h"

#include <gtest/gtest.h>

namespace tembrel {
namespace {

TEST(Filename, KeepsLettersNumbersDashUnderscoreAndSpace) {
    struct Case {
        std::string name, file;
    } cases[] = {
        {"Midnight sketches", "Midnight sketches"},
        {"Lagu: Malam/1", "Lagu Malam1"},
        {"?!.,;", "Tembrel"},
        {"", "Tembrel"},
        {"   ", "Tembrel"},
        {"  a_b-c  ", "a_b-c"},
        {"Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xD9\xA3", "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xD9\xA3"},  // é, 日本, Arabic-Indic 3
        {"\xE2\x85\xA7 \xC2\xBD", "\xE2\x85\xA7 \xC2\xBD"},  // Ⅷ (Nl) and ½ (No) are numbers
        {"a\xF0\x9F\x98\x80" "b", "ab"},                     // an emoji is a symbol
        {"\xF0\x9D\x90\x80x", "\xF0\x9D\x90\x80x"},          // U+1D400, a letter outside the BMP
        {"tab\there", "tabhere"},
        {"a\xE3\x80\x80" "b", "ab"},                         // ideographic space is not U+0020
    };
    for (const auto& c : cases) EXPECT_EQ(filename(c.name), c.file) << c.name;
}

TEST(Filename, CutAfterTrimKeepsASpaceAt70) {
    std::string name = "  " + std::string(69, 'a') + " b";
    EXPECT_EQ(filename(name), std::string(69, 'a') + " ");
    EXPECT_EQ(filename(std::string(100, 'z')), std::string(70, 'z'));
}

}  // namespace
}  // namespace tembrel
