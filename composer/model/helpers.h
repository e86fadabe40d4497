#pragma once
// Small helpers of the model: identifiers, numeric limits, markup escaping
// and pitch names.

#include <string>
#include <string_view>

namespace tembrel {

// "x", up to nine base-36 digits of a uniform random fraction, then the
// current Unix time in milliseconds in lower-case base 36. Thread-safe.
std::string uid();

// v limited to lo..hi; NaN stays NaN, so callers test for a finite value first.
double clamp(double v, double lo, double hi);

// The text with & < > " ' replaced by their character references, for any
// place that reads text as markup.
std::string esc(std::string_view text);

// "C4" for 60, "C♯4" for 61 (U+266F), "C1" for 24.
std::string pitchName(int midi);

}  // namespace tembrel
