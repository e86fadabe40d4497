#include "composer/util/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tembrel {
namespace {

struct Case {
    double value;
    const char* text;
};

TEST(FormatNumber, WritesLikeJavaScript) {
    const Case cases[] = {
        {0.7, "0.7"},
        {0.42, "0.42"},
        {0.58 + 1e-16, "0.5800000000000001"},  // shortest round trip keeps the tail
        {100, "100"},
        {32, "32"},
        {-0.0, "0"},                          // negative zero loses its sign
        {-0.2, "-0.2"},
        {1e-7, "1e-7"},                       // not "1e-07"
        {0.000001, "0.000001"},               // last plain small number
        {1e21, "1e+21"},
        {123456789012345680000.0, "123456789012345680000"},
        {1.5e300, "1.5e+300"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
        {std::nan(""), "NaN"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatNumber(c.value), c.text) << c.text;
}

}  // namespace
}  // namespace tembrel

namespace tembrel {
namespace {

TEST(ToFixed, RoundsTheExactValueHalfUp) {
    struct FixedCase {
        double value;
        int digits;
        const char* text;
    };
    const FixedCase cases[] = {
        {0.125, 2, "0.13"},    // exact tie rounds up, unlike printf
        {1.005, 2, "1.00"},    // the double lies just below the tie
        {2.5, 0, "3"},
        {9.995, 2, "9.99"},    // below the tie again
        {9.999, 2, "10.00"},   // carry through every digit
        {79.3, 1, "79.3"},
        {-0.001, 2, "-0.00"},  // sign kept as JavaScript keeps it
        {0, 1, "0.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(toFixed(c.value, c.digits), c.text) << c.value;
}

}  // namespace
}  // namespace tembrel
