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
