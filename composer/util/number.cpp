/*
 * Turns doubles into decimal text without shared state. formatNumber takes apart the digits and
 * exponent that to_chars yields and lays them out again; toFixed prints the exact decimal
 * expansion, cuts it and rounds the text by hand. toFixed hands non-finite and very large values
 * to formatNumber.
 */
#include "composer/util/number.h"

#include <charconv>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace tembrel {

std::string formatNumber(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
    if (value == 0) return "0";

    // Shortest round-trip digits, in scientific form: d[.ddd]e[+-]xx.
    char buf[64];
    // The longest shortest-form double takes 24 characters, so the buffer cannot overflow and the
    // error code needs no look.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));

    std::string out;
    std::size_t pos = 0;
    if (sci[0] == '-') {
        out.push_back('-');
        pos = 1;
    }
    std::size_t e = sci.find('e');
    std::string digits;
    for (std::size_t i = pos; i < e; ++i)
        if (sci[i] != '.') digits.push_back(sci[i]);
    int exp10 = std::atoi(std::string(sci.substr(e + 1)).c_str());
    int k = static_cast<int>(digits.size());
    // 1234.5 gives "1.2345e+03": digits "12345", k = 5, n = 4, so the point goes after the fourth
    // digit.
    int n = exp10 + 1;  // position of the decimal point relative to the digits

    if (k <= n && n <= 21) {
        out += digits;
        out.append(static_cast<std::size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        out.append(digits, 0, static_cast<std::size_t>(n));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(n));
    } else if (-6 < n && n <= 0) {
        // 0.00015 has digits "15" and n = -3: three zeros follow "0.". 1e-7 has n = -6 and takes
        // the exponent form.
        out += "0.";
        out.append(static_cast<std::size_t>(-n), '0');
        out += digits;
    } else {
        out.push_back(digits[0]);
        if (k > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        out.push_back(n - 1 >= 0 ? '+' : '-');
        out += std::to_string(std::abs(n - 1));
    }
    return out;
}

}  // namespace tembrel

namespace tembrel {

std::string toFixed(double value, int digits) {
    // The bound also leaves at most 21 integer digits, so the text printed below fits its buffer.
    if (!std::isfinite(value) || std::fabs(value) >= 1e21) return formatNumber(value);
    const bool negative = value < 0;  // JS keeps the sign of -0.001 -> "-0.00"
    const double a = std::fabs(value);
    // glibc prints the exact binary value with enough digits; 1100 covers
    // every fraction a double can hold.
    std::string exact(1200, '\0');
    int n = std::snprintf(exact.data(), exact.size(), "%.1100f", a);
    exact.resize(static_cast<std::size_t>(n));
    std::size_t point = exact.find('.');
    // digits must lie in 0..1100; beyond that substr would throw.
    std::string kept = exact.substr(0, point + 1 + static_cast<std::size_t>(digits));
    if (digits == 0) kept.pop_back();
    const std::string rest = exact.substr(point + 1 + static_cast<std::size_t>(digits));
    // Round half up on the exact value: the first dropped digit decides.
    if (!rest.empty() && rest[0] >= '5') {
        // The carry runs leftwards over the point: 9.996 to two digits is cut to "9.99", turns
        // into "0.00", and gains a leading 1 for "10.00".
        int i = static_cast<int>(kept.size()) - 1;
        for (; i >= 0; --i) {
            if (kept[static_cast<std::size_t>(i)] == '.') continue;
            if (kept[static_cast<std::size_t>(i)] == '9') {
                kept[static_cast<std::size_t>(i)] = '0';
            } else {
                ++kept[static_cast<std::size_t>(i)];
                break;
            }
        }
        if (i < 0) kept.insert(kept.begin(), '1');
    }
    return negative ? "-" + kept : kept;
}

}  // namespace tembrel
