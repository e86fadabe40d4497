#pragma once
#include <string>

namespace tembrel {

// A double written as JavaScript's Number#toString writes it: the shortest
// digits that read back as the same value, plain notation from 1e-6 up to
// 1e21, exponent form ("1e+21", "1e-7") outside, "-0" written as "0",
// "NaN", "Infinity" and "-Infinity" for the non-finite values. The JSON
// writer, tr() placeholders and text conversions all use it.
std::string formatNumber(double value);

}  // namespace tembrel

namespace tembrel {

// JavaScript's Number#toFixed: digits fixed after the point, an exact tie
// of the double's true value rounding away from zero (0.125 -> "0.13",
// where printf's half-even gives "0.12"; 1.005 -> "1.00" since that double
// lies below the tie). Values of 1e21 and above use formatNumber.
std::string toFixed(double value, int digits);

}  // namespace tembrel
