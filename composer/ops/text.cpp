/*
 * Decodes UTF-8 one character at a time so that trimming and cutting fall on character boundaries,
 * and reads numbers from the trimmed text. next() advances the caller's index past what it
 * decoded, so both text functions save the index before the call to know where a character starts.
 */
#include "composer/ops/text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tembrel {
namespace {

// Decodes one UTF-8 sequence at i; malformed bytes count as one unit each.
char32_t next(std::string_view s, std::size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the length: 110 means two bytes, 1110 three, 11110 four. A
    // stray continuation byte gives 0.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    // The mask drops the length bits: for C3 A9 it is 0x1F, leaving 3, and then 3 << 6 | 0x29 =
    // 0xE9.
    char32_t c = len == 1 ? b : b & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    return c;
}

bool isJsSpace(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

}  // namespace

std::string trimFieldText(std::string_view text) {
    std::size_t begin = 0, end = 0, i = 0;
    bool seen = false;
    while (i < text.size()) {
        const std::size_t at = i;
        const char32_t c = next(text, i);
        // A space never moves end itself, so inner ones stay and trailing ones fall away: " a b "
        // gives begin 1 and end 4.
        if (isJsSpace(c)) continue;
        if (!seen) begin = at;
        seen = true;
        end = i;
    }
    return seen ? std::string(text.substr(begin, end - begin)) : std::string();
}

std::string cutFieldText(std::string_view text, std::size_t units) {
    std::size_t i = 0, used = 0;
    while (i < text.size()) {
        std::size_t at = i;
        const char32_t c = next(text, i);
        // Characters above 0xFFFF take a surrogate pair in UTF-16. With units at 3, "ab" and an
        // emoji need 4, so "ab" is returned.
        const std::size_t w = c > 0xFFFF ? 2 : 1;
        if (used + w > units) return std::string(text.substr(0, at));
        used += w;
    }
    return std::string(text);
}

double parseJsNumber(std::string_view text) {
    const std::string t = trimFieldText(text);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (t.empty()) return 0;
    std::string_view s = t;
    if (s.size() > 2 && s[0] == '0') {
        const char k = static_cast<char>(s[1] | 0x20);
        const int base = k == 'x' ? 16 : k == 'o' ? 8 : k == 'b' ? 2 : 0;
        if (base) {
            double v = 0;
            for (char ch : s.substr(2)) {
                int d = ch >= '0' && ch <= '9' ? ch - '0' : (ch | 0x20) >= 'a' && (ch | 0x20) <= 'z' ? (ch | 0x20) - 'a' + 10 : 99;
                // A digit outside the base spoils the whole text: "0b12" is NaN, not 1.
                if (d >= base) return nan;
                v = v * base + d;
            }
            return v;
        }
    }
    double sign = 1;
    if (s[0] == '+' || s[0] == '-') {
        sign = s[0] == '-' ? -1 : 1;
        s.remove_prefix(1);
    }
    if (s == "Infinity") return sign * std::numeric_limits<double>::infinity();
    if (s.empty()) return nan;
    for (char ch : s)
        if (!((ch >= '0' && ch <= '9') || ch == '.' || ch == 'e' || ch == 'E' || ch == '+' || ch == '-')) return nan;
    if (s[0] == '+' || s[0] == '-') return nan;
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    // A partial parse is no number: "1e" stops before the e, "1.2.3" at the second dot.
    if (end != s.data() + s.size()) return nan;
    if (ec == std::errc::result_out_of_range) {
        // Too large reads as Infinity, too small as 0, as in JavaScript.
        const auto e = s.find_first_of("eE");
        const bool tiny = e != std::string_view::npos && s.substr(e + 1).starts_with('-');
        v = tiny ? 0 : std::numeric_limits<double>::infinity();
    }
    return sign * v;
}

}  // namespace tembrel
