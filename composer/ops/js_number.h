#pragma once
// Reading what the user typed the way the page's fields read it.

#include <string>
#include <string_view>

namespace tembrel {

// JavaScript's Number(text): white space around is ignored, an empty text
// is 0, decimal and "Infinity" forms with a sign, 0x/0o/0b integers; NaN
// for anything else.
double parseJsNumber(std::string_view text);

}  // namespace tembrel
