#pragma once
// UTF-8 text measured and cut the way the composer's limits count: in
// UTF-16 code units, as the file format and the interface do.

#include <cstddef>
#include <string>
#include <string_view>

namespace tembrel {

// Appends the UTF-8 form of a code point (a surrogate becomes U+FFFD).
void appendUtf8(std::string& out, char32_t cp);

// Decodes the code point at text[pos] of valid UTF-8 and advances pos.
char32_t nextCodePoint(std::string_view text, std::size_t& pos);

// UTF-16 code units of valid UTF-8 text.
std::size_t utf16Length(std::string_view text);

// What a cut does to a character whose surrogate pair it would split.
enum class SplitPair {
    Replace,  // ends the text as U+FFFD, still one unit, as an encoder turns
              // the lone half that such a cut leaves behind
    Drop,     // leaves the character out (what the user typed keeps whole
              // characters)
};

// The first `units` UTF-16 code units. Malformed bytes count as the U+FFFD
// they will be read as.
std::string cutUtf16(std::string_view text, std::size_t units, SplitPair split = SplitPair::Replace);

// True when the bytes are well-formed UTF-8.
bool isValidUtf8(std::string_view bytes);

// Bytes read as UTF-8 text: a leading byte-order mark is dropped and each
// malformed sequence becomes U+FFFD (maximal subparts, as text decoders of
// web platforms do). Valid input is only copied.
std::string decodeUtf8Text(std::string_view bytes);
// The same in place, cheaper when the bytes are already valid.
void decodeUtf8TextInPlace(std::string& bytes);

// White space as JavaScript's String#trim and Number() see it.
bool isJsWhiteSpace(char32_t cp);

// The text without JavaScript white space at either end.
std::string_view trimJsWhiteSpace(std::string_view text);

}  // namespace tembrel
