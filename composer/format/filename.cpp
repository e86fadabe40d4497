/*
 * Filters a UTF-8 project name one code point at a time by allowed kinds, so "/" and "." drop out,
 * then trims and shortens the rest.
 */
#include "composer/format/filename.h"

#include <unicode/uchar.h>

#include "composer/util/utf16.h"

namespace tembrel {

std::string filename(std::string_view name) {
    std::string kept;
    kept.reserve(name.size());
    std::size_t pos = 0;
    while (pos < name.size()) {
        char32_t cp = nextCodePoint(name, pos);
        // Combining marks are in neither mask: "e" followed by U+0301 keeps only "e".
        bool keep = cp == '-' || cp == '_' || cp == ' ' ||
                    (U_GET_GC_MASK(static_cast<UChar32>(cp)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
        if (keep) appendUtf8(kept, cp);
    }
    std::size_t begin = kept.find_first_not_of(' ');
    // Nothing kept, or only spaces; substr below would throw on npos.
    if (begin == std::string::npos) return "Tembrel";
    std::size_t end = kept.find_last_not_of(' ');
    std::string out = cutUtf16(std::string_view(kept).substr(begin, end - begin + 1), 70);
    return out.empty() ? "Tembrel" : out;
}

}  // namespace tembrel
