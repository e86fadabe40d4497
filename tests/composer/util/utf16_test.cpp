#include "composer/util/utf16.h"

#include <gtest/gtest.h>

namespace tembrel {
namespace {

const std::string FFFD = "\xEF\xBF\xBD";

TEST(Utf8Decode, MalformedSequencesBecomeReplacementCharacters) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"\xEF\xBB\xBF{}", "{}"},                          // byte-order mark skipped
        {"\xEF\xBB\xBF\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},    // only one
        {"a\x80z", "a" + FFFD + "z"},                      // lone continuation
        {"\xC3", FFFD},                                    // cut at the end
        {"\xE2\x82z", FFFD + "z"},                         // maximal subpart: one U+FFFD
        {"\xC0\xAF", FFFD + FFFD},                         // overlong
        {"\xED\xA0\x80", FFFD + FFFD + FFFD},              // encoded surrogate
        {"\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD},   // beyond U+10FFFF
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xFF\xFE", FFFD + FFFD},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeUtf8Text(c.in), c.out) << c.in;
}

TEST(Utf16Units, LengthAndCut) {
    EXPECT_EQ(utf16Length("abc"), 3u);
    EXPECT_EQ(utf16Length("\xC3\xA9\xE2\x82\xAC"), 2u);
    EXPECT_EQ(utf16Length("\xF0\x9F\x98\x80"), 2u);  // a surrogate pair
    EXPECT_EQ(cutUtf16("abcdef", 3), "abc");
    EXPECT_EQ(cutUtf16("ab", 3), "ab");
    EXPECT_EQ(cutUtf16("a\xF0\x9F\x98\x80z", 3), "a\xF0\x9F\x98\x80");
    // The cut falls inside the pair: its first half stays as U+FFFD.
    EXPECT_EQ(cutUtf16("a\xF0\x9F\x98\x80z", 2), "a" + FFFD);
    EXPECT_EQ(utf16Length(cutUtf16("a\xF0\x9F\x98\x80z", 2)), 2u);
    // Or the split character is left out; whole ones still fit.
    EXPECT_EQ(cutUtf16("a\xF0\x9F\x98\x80z", 2, SplitPair::Drop), "a");
    EXPECT_EQ(cutUtf16("a\xF0\x9F\x98\x80z", 3, SplitPair::Drop), "a\xF0\x9F\x98\x80");
}

TEST(JsWhiteSpace, TrimmedAtBothEnds) {
    EXPECT_EQ(trimJsWhiteSpace(" \t\n0.5\xE3\x80\x80\xC2\xA0"), "0.5");  // U+3000, U+00A0
    EXPECT_EQ(trimJsWhiteSpace("\xEF\xBB\xBF" "1 2"), "1 2");             // U+FEFF
    EXPECT_EQ(trimJsWhiteSpace("   "), "");
}

}  // namespace
}  // namespace tembrel
