/*
 * Turns typed text into a double: trims it, tries the base prefixes, then a sign, Infinity and a
 * decimal read by std::from_chars. A character filter ahead of that call keeps out forms
 * JavaScript rejects.
 */
#include "composer/ops/js_number.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "composer/util/utf16.h"

namespace tembrel {

double parseJsNumber(std::string_view text) {
    const std::string t(trimJsWhiteSpace(text));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (t.empty()) return 0;
    std::string_view s = t;
    if (s.size() > 2 && s[0] == '0') {
        // Setting bit 0x20 lowers the letter, so "0X1F" reads like "0x1f": 1 * 16 + 15 = 31.
        const char k = static_cast<char>(s[1] | 0x20);
        const int base = k == 'x' ? 16 : k == 'o' ? 8 : k == 'b' ? 2 : 0;
        if (base) {
            double v = 0;
            for (char ch : s.substr(2)) {
                int d = ch >= '0' && ch <= '9' ? ch - '0' : (ch | 0x20) >= 'a' && (ch | 0x20) <= 'z' ? (ch | 0x20) - 'a' + 10 : 99;
                if (d >= base) return nan;
                v = v * base + d;
            }
            return v;
        }
    }
    double sign = 1;
    // Prefixes were tested before the sign, so "-0x10" reaches the filter below and gives NaN.
    if (s[0] == '+' || s[0] == '-') {
        sign = s[0] == '-' ? -1 : 1;
        s.remove_prefix(1);
    }
    if (s == "Infinity") return sign * std::numeric_limits<double>::infinity();
    if (s.empty()) return nan;
    // std::from_chars would also accept "inf" and "nan".
    for (char ch : s)
        if (!((ch >= '0' && ch <= '9') || ch == '.' || ch == 'e' || ch == 'E' || ch == '+' || ch == '-')) return nan;
    // A second sign, as in "+-5", would otherwise get through, since from_chars accepts a minus.
    if (s[0] == '+' || s[0] == '-') return nan;
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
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
