/*
 * Decodes, checks, repairs, measures, cuts and trims UTF-8 text. sequenceAt decides what is
 * well-formed for nextCodePoint, isValidUtf8 and decodeUtf8TextInPlace, so these agree on where a
 * malformed part ends. cutUtf16 and trimJsWhiteSpace step through text with nextCodePoint, while
 * utf16Length only looks at lead bytes and relies on valid input.
 */
#include "composer/util/utf16.h"

#include <cstdint>
#include <cstring>

namespace tembrel {

namespace {

constexpr char REPLACEMENT[] = "\xEF\xBF\xBD";

bool isCont(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the well-formed sequence at bytes[i], or 0 when malformed; when
// malformed, `consumed` is the maximal subpart to replace with one U+FFFD.
std::size_t sequenceAt(const unsigned char* p, std::size_t avail, std::size_t& consumed) {
    // Reads p[0] unchecked, so avail must be at least 1.
    unsigned char b = p[0];
    std::size_t need;
    // Bounds for the second byte only. The special leads narrow them: E0 and F0 to refuse overlong
    // forms, ED to refuse surrogates, F4 to refuse values above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) need = 1;
    else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        // Stray continuation bytes, C0, C1 and F5..FF can begin no sequence, so each is replaced
        // on its own.
        consumed = 1;
        return 0;
    }
    std::size_t i = 1;
    for (; i <= need; ++i) {
        if (i >= avail) break;
        unsigned char c = p[i];
        if (i == 1 ? (c < lo || c > hi) : !isCont(c)) break;
    }
    if (i == need + 1) return need + 1;
    // The byte that broke the sequence is not consumed: E2 82 41 yields 2, and the 41 is then read
    // as "A".
    consumed = i;
    return 0;
}

// Index of the first byte that is not ASCII, from `from`.
std::size_t skipAscii(const unsigned char* p, std::size_t n, std::size_t from) {
    std::size_t i = from;
    // Whole blocks first: most of a project file is ASCII sample data.
    while (i + 32 <= n) {
        // memcpy lets the words be read from an unaligned address. A set top bit in any byte ends
        // the block loop; the smaller steps below then find the exact byte.
        std::uint64_t w[4];
        std::memcpy(w, p + i, 32);
        if ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ULL) break;
        i += 32;
    }
    while (i + 8 <= n) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (w & 0x8080808080808080ULL) break;
        i += 8;
    }
    while (i < n && p[i] < 0x80) ++i;
    return i;
}

}  // namespace

void appendUtf8(std::string& out, char32_t cp) {
    // Surrogates and values past U+10FFFF have no UTF-8 form; their replacement takes the
    // three-byte branch.
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
    if (cp > 0x10FFFF) cp = 0xFFFD;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // U+20AC splits into 2, 02 and 2C, giving E2 82 AC.
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// pos must be below text.size(). A malformed part yields U+FFFD and still moves pos by at least
// one byte, so loops built on this end.
char32_t nextCodePoint(std::string_view text, std::size_t& pos) {
    auto p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t consumed = 1;
    std::size_t len = sequenceAt(p + pos, text.size() - pos, consumed);
    if (len == 0) {
        pos += consumed;
        return 0xFFFD;
    }
    char32_t cp;
    unsigned char b = p[pos];
    if (len == 1) cp = b;
    else if (len == 2) cp = ((b & 0x1F) << 6) | (p[pos + 1] & 0x3F);
    else if (len == 3) cp = ((b & 0x0F) << 12) | ((p[pos + 1] & 0x3F) << 6) | (p[pos + 2] & 0x3F);
    else
        cp = ((b & 0x07) << 18) | ((p[pos + 1] & 0x3F) << 12) | ((p[pos + 2] & 0x3F) << 6) |
             (p[pos + 3] & 0x3F);
    pos += len;
    return cp;
}

std::size_t utf16Length(std::string_view text) {
    std::size_t units = 0;
    for (unsigned char c : text) {
        // Each character counts once, at its lead byte; leads from F0 up stand for a surrogate
        // pair. One ASCII letter plus one four-byte character make 3 units.
        if (isCont(c)) continue;
        units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

std::string cutUtf16(std::string_view text, std::size_t units, SplitPair split) {
    std::size_t pos = 0, used = 0;
    while (pos < text.size()) {
        std::size_t start = pos;
        char32_t cp = nextCodePoint(text, pos);
        std::size_t w = cp >= 0x10000 ? 2 : 1;
        if (used + w > units) {
            std::string out(text.substr(0, start));
            // A unit can be left over only when a two-unit character met a single free one.
            // Cutting "a" plus such a character to 2 units gives "a" and U+FFFD with Replace, just
            // "a" with Drop.
            if (used < units && split == SplitPair::Replace) out += REPLACEMENT;
            return out;
        }
        used += w;
    }
    return std::string(text);
}

bool isValidUtf8(std::string_view bytes) {
    auto p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size(), i = 0;
    while (true) {
        // Empty input returns here before any byte is read.
        i = skipAscii(p, n, i);
        if (i >= n) return true;
        std::size_t consumed = 1;
        std::size_t len = sequenceAt(p + i, n - i, consumed);
        if (len == 0) return false;
        i += len;
    }
}

std::string decodeUtf8Text(std::string_view bytes) {
    std::string out(bytes);
    decodeUtf8TextInPlace(out);
    return out;
}

void decodeUtf8TextInPlace(std::string& bytes) {
    std::size_t start = 0;
    // Only one mark is dropped; a second directly after it stays in the text as U+FEFF.
    if (bytes.size() >= 3 && std::memcmp(bytes.data(), "\xEF\xBB\xBF", 3) == 0) start = 3;
    // body points into bytes, so bytes must stay unchanged until the last read through body; the
    // repaired text is therefore built in a separate string.
    std::string_view body(bytes.data() + start, bytes.size() - start);
    if (isValidUtf8(body)) {
        if (start) bytes.erase(0, start);
        return;
    }
    std::string out;
    // Some spare room, since a single bad byte grows to the three bytes of U+FFFD.
    out.reserve(body.size() + body.size() / 8);
    auto p = reinterpret_cast<const unsigned char*>(body.data());
    std::size_t n = body.size(), i = 0;
    while (i < n) {
        std::size_t j = skipAscii(p, n, i);
        out.append(body.data() + i, j - i);
        i = j;
        if (i >= n) break;
        std::size_t consumed = 1;
        std::size_t len = sequenceAt(p + i, n - i, consumed);
        if (len == 0) {
            out += REPLACEMENT;
            i += consumed;
        } else {
            out.append(body.data() + i, len);
            i += len;
        }
    }
    bytes = std::move(out);
}

bool isJsWhiteSpace(char32_t cp) {
    switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
    case 0xFEFF:
        return true;
    default:
        return cp >= 0x2000 && cp <= 0x200A;
    }
}

// The result is a view into the caller's bytes and lives no longer than they do. For text of white
// space alone the first loop reaches the end, the second does not run, and the view is empty.
std::string_view trimJsWhiteSpace(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t pos = begin;
        if (!isJsWhiteSpace(nextCodePoint(text, pos))) break;
        begin = pos;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Walking backwards, the lead byte must be found before decoding: for U+3000, stored as E3
        // 80 80, start steps back over two continuation bytes.
        std::size_t start = end - 1;
        while (start > begin && isCont(static_cast<unsigned char>(text[start]))) --start;
        std::size_t pos = start;
        if (!isJsWhiteSpace(nextCodePoint(text, pos))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace tembrel
