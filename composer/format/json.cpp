#include "composer/format/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__) && !defined(RAPIDJSON_SSE2)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "base/error.h"
#include "composer/util/utf16.h"

namespace tembrel {

// ---- JsonValue ----

JsonType JsonValue::type() const { return doc_->nodes_[index_].type; }

double JsonValue::number() const { return doc_->nodes_[index_].number; }

std::string_view JsonValue::string() const {
    const auto& n = doc_->nodes_[index_];
    return std::string_view(doc_->strings_).substr(n.a, n.b);
}

std::size_t JsonValue::size() const {
    const auto& n = doc_->nodes_[index_];
    return (n.type == JsonType::Array || n.type == JsonType::Object) ? n.a : 0;
}

std::uint32_t JsonDocument::after(std::uint32_t index) const {
    const auto& n = nodes_[index];
    if (n.type == JsonType::Array || n.type == JsonType::Object) return static_cast<std::uint32_t>(n.b);
    return index + 1;
}

JsonValue JsonValue::operator[](std::string_view name) const {
    if (!isObject()) return {};
    JsonValue found;
    for (auto it = begin(), e = end(); it != e; ++it)
        if (it.key() == name) found = *it;
    return found;
}

std::string_view JsonValue::Iterator::key() const {
    const auto& n = doc_->nodes_[index_ - 1];
    return std::string_view(doc_->strings_).substr(n.a, n.b);
}

JsonValue::Iterator& JsonValue::Iterator::operator++() {
    index_ = doc_->after(index_);
    if (object_) ++index_;  // skip the next member's name
    return *this;
}

JsonValue::Iterator JsonValue::begin() const {
    if (!isArray() && !isObject()) return end();
    bool obj = isObject();
    return {doc_, index_ + 1 + (obj ? 1u : 0u), obj};
}

JsonValue::Iterator JsonValue::end() const {
    if (missing()) return {nullptr, 0, false};
    bool obj = isObject();
    if (!isArray() && !obj) return {doc_, index_, false};
    return {doc_, doc_->after(index_) + (obj ? 1u : 0u), obj};
}

// ---- parsing ----

double decimalValue(std::string_view token) {
    double d = 0;
    const char* first = token.data();
    const char* last = token.data() + token.size();
    auto [ptr, ec] = std::from_chars(first, last, d);
    if (ec == std::errc()) return d;
    bool negative = token.front() == '-';
    // Out of range: the decimal exponent of the leading digit tells which way.
    long long exp = 0;
    std::size_t i = negative ? 1 : 0;
    long long lead = 0;  // position of the first non-zero digit relative to the point
    bool seenNonZero = false, inFraction = false;
    long long intDigits = 0, fracZeros = 0;
    for (; i < token.size(); ++i) {
        char c = token[i];
        if (c == '.') { inFraction = true; continue; }
        if (c == 'e' || c == 'E') break;
        if (!inFraction) {
            if (seenNonZero || c != '0') { seenNonZero = true; ++intDigits; }
        } else if (!seenNonZero) {
            if (c == '0') ++fracZeros;
            else seenNonZero = true;
        }
    }
    lead = intDigits > 0 ? intDigits : -fracZeros;
    if (i < token.size()) {
        ++i;
        bool expNeg = false;
        if (token[i] == '+' || token[i] == '-') expNeg = token[i++] == '-';
        for (; i < token.size(); ++i) {
            exp = std::min<long long>(exp * 10 + (token[i] - '0'), 1'000'000'000LL);
        }
        if (expNeg) exp = -exp;
    }
    double mag = lead + exp > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -mag : mag;
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int hex4(const std::string& t, std::size_t i) {
    if (i + 4 > t.size()) return -1;
    int v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        int h = hexValue(t[i + k]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

bool hasByte(std::uint64_t w, std::uint64_t pattern) {
    std::uint64_t x = w ^ pattern;
    return ((x - 0x0101010101010101ULL) & ~x & 0x8080808080808080ULL) != 0;
}

// Index of the first '"' or '\\' from i (n when none): sample data makes
// most of a project file, so this is the scan that counts.
std::size_t skipPlain(const char* t, std::size_t i, std::size_t n) {
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
        int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
        if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, t + i, 8);
        if (hasByte(w, 0x2222222222222222ULL) || hasByte(w, 0x5C5C5C5C5C5C5C5CULL)) break;
    }
    while (i < n && t[i] != '"' && t[i] != '\\') ++i;
    return i;
}

// A number that the parser refuses although JavaScript reads it, kept
// here with its value; its token was replaced by "0" and spaces.
struct BigNumber {
    std::size_t ordinal;  // among all numbers of the text, in order
    double value;
};

// Rewrites, in place and keeping every offset, what the parser would refuse
// but JavaScript accepts: escaped lone surrogates become \uFFFD, numbers
// beyond the parser's exponent or digit limits become "0" noted in `big`.
// Anything else, valid or not, is left for the parser to judge.
void prepare(std::string& t, std::vector<BigNumber>& big) {
    const std::size_t n = t.size();
    std::size_t i = 0;
    std::size_t ordinal = 0;
    while (i < n) {
        char c = t[i];
        if (c == '"') {
            ++i;
            while (i < n) {
                i = skipPlain(t.data(), i, n);
                if (i >= n) break;
                if (t[i] == '"') { ++i; break; }
                if (i + 1 < n && t[i + 1] == 'u') {
                    int cp = hex4(t, i + 2);
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        int low = (i + 7 < n && t[i + 6] == '\\' && t[i + 7] == 'u') ? hex4(t, i + 8) : -1;
                        if (low >= 0xDC00 && low <= 0xDFFF) { i += 12; continue; }
                        std::memcpy(t.data() + i + 2, "FFFD", 4);
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        std::memcpy(t.data() + i + 2, "FFFD", 4);
                    }
                    i += cp >= 0 ? 6 : 2;
                } else {
                    i += 2;
                }
            }
            continue;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            std::size_t start = i;
            if (t[i] == '-') ++i;
            std::size_t intStart = i;
            while (i < n && t[i] >= '0' && t[i] <= '9') ++i;
            std::size_t intDigits = i - intStart;
            bool valid = intDigits > 0 && !(intDigits > 1 && t[intStart] == '0');
            if (i < n && t[i] == '.') {
                std::size_t f = ++i;
                while (i < n && t[i] >= '0' && t[i] <= '9') ++i;
                valid = valid && i > f;
            }
            long long exp = 0;
            bool expPositive = false;
            if (i < n && (t[i] == 'e' || t[i] == 'E')) {
                ++i;
                expPositive = true;
                if (i < n && (t[i] == '+' || t[i] == '-')) expPositive = t[i++] == '+';
                std::size_t e = i;
                while (i < n && t[i] >= '0' && t[i] <= '9') {
                    exp = std::min<long long>(exp * 10 + (t[i] - '0'), 1'000'000);
                    ++i;
                }
                valid = valid && i > e;
            }
            // The parser refuses positive exponents above 308 and integer
            // parts long enough to pass DBL_MAX while it accumulates them.
            if (valid && ((expPositive && exp > 300) || intDigits > 300)) {
                big.push_back({ordinal, decimalValue(std::string_view(t).substr(start, i - start))});
                t[start] = '0';
                std::fill(t.begin() + static_cast<std::ptrdiff_t>(start) + 1, t.begin() + static_cast<std::ptrdiff_t>(i), ' ');
            }
            // Up to the parser's first error, its numbers are these tokens.
            ++ordinal;
            continue;
        }
        ++i;
    }
}

}  // namespace

struct JsonBuilder : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, JsonBuilder> {
    JsonDocument& doc;
    const char* base;
    const std::vector<BigNumber>& big;
    std::size_t nextBig = 0;
    std::size_t numbers = 0;
    std::vector<std::uint32_t> open;
    bool tooDeep = false;

    JsonBuilder(JsonDocument& d, const char* textBase, const std::vector<BigNumber>& b)
        : doc(d), base(textBase), big(b) {}

    bool add(JsonType type, double number = 0) {
        JsonDocument::Node n;
        n.type = type;
        n.number = number;
        doc.nodes_.push_back(n);
        return true;
    }
    // Strings are decoded in place inside the text, which the document keeps.
    bool addString(const char* s, rapidjson::SizeType len) {
        JsonDocument::Node n;
        n.type = JsonType::String;
        n.a = static_cast<std::uint32_t>(s - base);
        n.b = len;
        doc.nodes_.push_back(n);
        return true;
    }
    bool Null() { return add(JsonType::Null); }
    bool Bool(bool b) { return add(b ? JsonType::True : JsonType::False); }
    bool RawNumber(const char* s, rapidjson::SizeType len, bool) {
        std::size_t ordinal = numbers++;
        if (nextBig < big.size() && big[nextBig].ordinal == ordinal)
            return add(JsonType::Number, big[nextBig++].value);
        // In place, RapidJSON 1.1 hands over the end of the number rather than
        // its start; a number is never followed by a digit or "-", so the
        // first byte tells which one this is.
        std::string_view token = (*s == '-' || (*s >= '0' && *s <= '9')) ? std::string_view(s, len)
                                                                           : std::string_view(s - len, len);
        return add(JsonType::Number, decimalValue(token));
    }
    bool String(const char* s, rapidjson::SizeType len, bool) { return addString(s, len); }
    bool Key(const char* s, rapidjson::SizeType len, bool) { return addString(s, len); }
    bool start(JsonType type) {
        if (open.size() >= static_cast<std::size_t>(MAX_JSON_DEPTH)) {
            tooDeep = true;
            return false;
        }
        open.push_back(static_cast<std::uint32_t>(doc.nodes_.size()));
        return add(type);
    }
    bool finish(rapidjson::SizeType count) {
        auto& n = doc.nodes_[open.back()];
        open.pop_back();
        n.a = count;
        n.b = doc.nodes_.size();
        return true;
    }
    bool StartObject() { return start(JsonType::Object); }
    bool EndObject(rapidjson::SizeType count) { return finish(count); }
    bool StartArray() { return start(JsonType::Array); }
    bool EndArray(rapidjson::SizeType count) { return finish(count); }
};

namespace {

// The reader's own texts are English descriptions, not message keys; they
// are shown inside the translated "could not open" message.
[[noreturn]] void parseError(std::size_t offset, std::string_view what) {
    std::string message = "Invalid JSON at byte " + std::to_string(offset) + ": ";
    message += what;
    throw UserError(message);
}

}  // namespace

JsonDocument parseJson(std::string text) {
    if (!isValidUtf8(text)) {
        // Repair without dropping a byte-order mark: that is the caller's
        // business, and JSON itself does not allow one.
        std::string bom;
        if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) bom = "\xEF\xBB\xBF";
        decodeUtf8TextInPlace(text);
        text.insert(0, bom);
    }
    return parseUtf8Json(std::move(text));
}

JsonDocument parseUtf8Json(std::string text) {
    // Offsets and counts are 32-bit.
    if (text.size() >= (std::size_t{1} << 31)) parseError(0, "the text is too large.");
    std::vector<BigNumber> big;
    prepare(text, big);
    // RapidJSON's SSE2 string scan reads aligned 16-byte blocks, which may
    // reach past the terminator; keep those bytes inside the allocation.
    if (text.capacity() < text.size() + 16) text.reserve(text.size() + 16);

    JsonDocument doc;
    rapidjson::InsituStringStream stream(text.data());
    JsonBuilder builder(doc, text.data(), big);
    rapidjson::Reader reader;
    constexpr unsigned FLAGS =
        rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
    rapidjson::ParseResult result = reader.Parse<FLAGS>(stream, builder);
    // The parser stops at a NUL byte; JSON text never holds one outside a
    // string, where it must be escaped.
    if (!result.IsError() && stream.Tell() != text.size())
        result = rapidjson::ParseResult(rapidjson::kParseErrorDocumentRootNotSingular, stream.Tell());
    if (result.IsError()) {
        if (builder.tooDeep)
            parseError(result.Offset(), "nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels.");
        parseError(result.Offset(), rapidjson::GetParseError_En(result.Code()));
    }
    doc.strings_ = std::move(text);
    return doc;
}

}  // namespace tembrel
