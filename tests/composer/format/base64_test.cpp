#include "composer/format/base64.h"

#include <gtest/gtest.h>

#include <random>

#include "composer/i18n/i18n.h"
#include "base/error.h"

namespace tembrel {
namespace {

std::vector<std::uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, Rfc4648Vectors) {
    const char* vectors[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                {"foobar", "Zm9vYmFy"}};
    for (auto& v : vectors) {
        EXPECT_EQ(bytesToBase64(bytesOf(v[0])), v[1]);
        EXPECT_EQ(base64ToBytes(v[1]), bytesOf(v[0]));
    }
    EXPECT_EQ(bytesToBase64(std::vector<std::uint8_t>{0xFB, 0xFF, 0xBF}), "+/+/");
}

TEST(Base64, RoundTripOfEveryLengthAndByte) {
    std::mt19937 rng(7);
    for (std::size_t n = 0; n < 300; ++n) {
        std::vector<std::uint8_t> data(n);
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
        EXPECT_EQ(base64ToBytes(bytesToBase64(data)), data) << n;
    }
}

TEST(Base64, InvalidTextIsRefused) {
    setLanguage("id");
    const std::string cases[] = {
        "abc",      // not a multiple of 4
        "ab=c",     // "=" inside
        "a===",     // three "="
        "====",
        "ab!d",
        "ab\ncd==",
        "Zg==Zg==",  // padding in the middle
        "Zm9v\xC3\xA9",
        std::string(MAX_BASE64_LENGTH + 4, 'A'),  // longer than 20 MiB of audio
    };
    for (const auto& text : cases) {
        try {
            base64ToBytes(text);
            ADD_FAILURE() << text.substr(0, 20);
        } catch (const UserError& e) {
            EXPECT_STREQ(e.what(), "Data audio dalam proyek tidak valid.");
        }
    }
    // A bad character anywhere, not only in the last group.
    const std::string good = "Zm9vYmFyZm9vYmFyZm9vYmFyZm9vYmFyZm9vYmFy";
    for (std::size_t i = 0; i < good.size(); ++i) {
        for (char bad : {'!', '=', '\0', '\x80'}) {
            std::string text = good;
            text[i] = bad;
            if (bad == '=' && i + 1 == text.size()) continue;  // valid padding
            EXPECT_THROW(base64ToBytes(text), UserError) << i << " " << int(bad);
        }
    }
    // The longest text allowed holds one byte more than 20 MiB; the sample's
    // byte count catches that later.
    EXPECT_EQ(base64ToBytes(std::string(MAX_BASE64_LENGTH, 'A')).size(), 20u * 1024 * 1024 + 1);
}

}  // namespace
}  // namespace tembrel
