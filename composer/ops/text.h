#pragma once
// Reading what the user typed the way the page's fields read it.

#include <string>
#include <string_view>

namespace tembrel {

// JavaScript's Number(text): white space around is ignored, an empty text
// is 0, decimal and "Infinity" forms with a sign, 0x/0o/0b integers; NaN
// for anything else.
double parseJsNumber(std::string_view text);

// The text without JavaScript's white space (ASCII and Unicode spaces,
// line terminators, the byte-order mark) at both ends. UTF-8.
std::string trimFieldText(std::string_view text);

// At most `units` UTF-16 code units of a UTF-8 text, never splitting a
// character.
std::string cutFieldText(std::string_view text, std::size_t units);

}  // namespace tembrel
