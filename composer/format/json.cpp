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

#include "base/big_buffer.h"
#include "base/error.h"
#include "composer/util/utf16.h"

namespace tembrel {

// ---- JsonValue ----

JsonType JsonValue::type() const {
    const std::uint32_t w = doc_->word(index_);
    switch (w & JsonDocument::TAG) {
    case JsonDocument::ARRAY: return JsonType::Array;
    case JsonDocument::OBJECT: return JsonType::Object;
    case JsonDocument::LONG_STRING: return JsonType::String;
    default: break;
    }
    switch (doc_->text_[w]) {
    case '"': return JsonType::String;
    case 't': return JsonType::True;
    case 'f': return JsonType::False;
    case 'n': return JsonType::Null;
    default: return JsonType::Number;
    }
}

double JsonValue::number() const {
    const std::uint32_t offset = doc_->word(index_);
    const auto& big = doc_->big_;
    if (!big.empty()) {
        auto it = std::lower_bound(big.begin(), big.end(), offset,
                                   [](const JsonDocument::BigNumber& b, std::uint32_t o) { return b.offset < o; });
        if (it != big.end() && it->offset == offset) return it->value;
    }
    // The parser checked the token; what follows it is never part of one.
    const char* t = doc_->text_.data() + offset;
    std::size_t n = 0;
    while ((t[n] >= '0' && t[n] <= '9') || t[n] == '-' || t[n] == '+' || t[n] == '.' || t[n] == 'e' || t[n] == 'E') ++n;
    return decimalValue(std::string_view(t, n));
}

std::string_view JsonDocument::stringAt(std::uint32_t index) const {
    const std::uint32_t w = word(index);
    const char* s = text_.data() + (w & PAYLOAD) + 1;
    if ((w & TAG) == LONG_STRING) return {s, word(index + 1)};
    // In place, the parser ends each decoded string with a NUL.
    std::size_t n = 0;
    while (s[n] != '\0') ++n;
    return {s, n};
}

std::string_view JsonValue::string() const { return doc_->stringAt(index_); }

std::size_t JsonValue::size() const {
    std::size_t n = 0;
    for (auto it = begin(), e = end(); it != e; ++it) ++n;
    return n;
}

std::uint32_t JsonDocument::after(std::uint32_t index) const {
    const std::uint32_t w = word(index);
    switch (w & TAG) {
    case TOKEN: return index + 1;
    case LONG_STRING: return index + 2;
    default: return w & PAYLOAD;
    }
}

namespace {

// Full blocks sit on whole 2 MiB pages: one fault each instead of 512.
constexpr std::size_t BLOCK_ALIGN = std::size_t{2} << 20;

}  // namespace

JsonDocument::Block JsonDocument::makeBlock(std::uint32_t capacity) {
    const std::size_t bytes = std::size_t{capacity} * sizeof(std::uint32_t);
    if (capacity < BLOCK) return Block(static_cast<std::uint32_t*>(::operator new(bytes)), BlockFree{false});
    void* words = ::operator new(bytes, std::align_val_t{BLOCK_ALIGN});
    adviseHugePages(words, bytes);
    return Block(static_cast<std::uint32_t*>(words), BlockFree{true});
}

void JsonDocument::BlockFree::operator()(std::uint32_t* words) const {
    if (full) ::operator delete(words, std::align_val_t{BLOCK_ALIGN});
    else ::operator delete(words);
}

JsonValue JsonValue::operator[](std::string_view name) const {
    if (!isObject()) return {};
    JsonValue found;
    for (auto it = begin(), e = end(); it != e; ++it)
        if (it.key() == name) found = *it;
    return found;
}

JsonValue JsonValue::Iterator::operator*() const {
    if (!object_) return {doc_, index_};
    const bool longName = (doc_->word(index_) & JsonDocument::TAG) == JsonDocument::LONG_STRING;
    return {doc_, index_ + (longName ? 2u : 1u)};
}

std::string_view JsonValue::Iterator::key() const { return doc_->stringAt(index_); }

JsonValue::Iterator& JsonValue::Iterator::operator++() {
    index_ = doc_->after(object_ ? (**this).index_ : index_);
    return *this;
}

JsonValue::Iterator JsonValue::begin() const {
    if (!isArray() && !isObject()) return end();
    return {doc_, index_ + 1, isObject()};
}

JsonValue::Iterator JsonValue::end() const {
    if (missing()) return {nullptr, 0, false};
    const bool obj = isObject();
    if (!isArray() && !obj) return {doc_, index_, false};
    return {doc_, doc_->after(index_), obj};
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

using BigNumber = JsonDocument::BigNumber;

// Rewrites, in place and keeping every offset, what the parser would refuse
// but JavaScript accepts: escaped lone surrogates become \uFFFD, numbers
// beyond the parser's exponent or digit limits become "0" noted in `big`.
// Anything else, valid or not, is left for the parser to judge.
void prepare(std::string& t, std::vector<BigNumber>& big) {
    const std::size_t n = t.size();
    std::size_t i = 0;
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
            // Right after a number's last byte (not JSON), the "0" would
            // extend that number and make the text valid: left as it is.
            const char before = start > 0 ? t[start - 1] : ' ';
            const bool joined = (before >= '0' && before <= '9') || before == '.' || before == 'e' || before == 'E' ||
                                before == '+' || before == '-';
            if (valid && !joined && ((expPositive && exp > 300) || intDigits > 300)) {
                const double value = decimalValue(std::string_view(t).substr(start, i - start));
                big.push_back({static_cast<std::uint32_t>(start), value});
                t[start] = '0';
                std::fill(t.begin() + static_cast<std::ptrdiff_t>(start) + 1, t.begin() + static_cast<std::ptrdiff_t>(i), ' ');
            }
            continue;
        }
        ++i;
    }
}

// The reader's own texts are English descriptions, not message keys; they
// are shown inside the translated "could not open" message.
[[noreturn]] void parseError(std::size_t offset, std::string_view what) {
    std::string message = "Invalid JSON at byte " + std::to_string(offset) + ": ";
    message += what;
    throw UserError(message);
}

}  // namespace

// Indexes the document as the parser reports it. Of a root object, members
// not asked for are skipped: the parser still checks them, and their
// nesting counts, but they take no words.
struct JsonBuilder : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, JsonBuilder> {
    using Stream = rapidjson::InsituStringStream;

    JsonDocument& doc;
    const Stream& stream;
    const std::span<const std::string_view>* keep;
    std::vector<std::uint32_t> open;  // the indexed containers being filled
    int depth = 0;                    // every open container, indexed or not
    int skipping = 0;                 // while > 0, the depth the skipped member's value starts at
    bool tooDeep = false;
    std::uint32_t* next = nullptr;  // the free words of the last block
    std::uint32_t* last = nullptr;

    JsonBuilder(JsonDocument& d, const Stream& s, const std::span<const std::string_view>* k)
        : doc(d), stream(s), keep(k) {}

    // The text parsed into a document; `keep`, when given, the root
    // object's members to index.
    static JsonDocument parse(std::string text, const std::span<const std::string_view>* keep);

    std::uint32_t offset(const char* p) const { return static_cast<std::uint32_t>(p - stream.head_); }

    void push(std::uint32_t w) {
        if (next == last) grow();
        *next++ = w;
        ++doc.words_;
    }
    void grow() {
        using Doc = JsonDocument;
        auto& blocks = doc.blocks_;
        std::uint32_t capacity = blocks.empty() ? doc.firstCapacity_ : Doc::BLOCK;
        if (blocks.size() == 1 && doc.firstCapacity_ < Doc::BLOCK) {
            // The first block grows to a full one, so that a text of few
            // values (samples' audio, mostly) holds little index; the
            // blocks after it must start at BLOCK.
            const std::uint32_t grown = std::min(Doc::BLOCK, doc.firstCapacity_ * 4);
            Doc::Block first = Doc::makeBlock(grown);
            std::memcpy(first.get(), blocks[0].get(), std::size_t{doc.words_} * sizeof(std::uint32_t));
            blocks[0] = std::move(first);
            doc.firstCapacity_ = grown;
            next = blocks[0].get() + doc.words_;
            last = blocks[0].get() + grown;
            return;
        }
        blocks.push_back(Doc::makeBlock(capacity));
        next = blocks.back().get();
        last = next + capacity;
    }

    // A scalar ends a skipped member when it is that member.
    bool skipped() {
        if (skipping == 0) return false;
        if (depth == skipping) skipping = 0;
        return true;
    }
    bool token(std::uint32_t at) {
        if (skipped()) return true;
        push(at);
        ++doc.nodes_;
        return true;
    }
    // Strings are decoded in place; one without a NUL and short is found
    // again by the NUL the parser ends it with.
    bool string(const char* s, rapidjson::SizeType len) {
        const std::uint32_t quote = offset(s) - 1;
        if (len < JsonDocument::SHORT_STRING && std::memchr(s, 0, len) == nullptr) {
            push(quote);
        } else {
            push(JsonDocument::LONG_STRING | quote);
            push(len);
        }
        ++doc.nodes_;
        return true;
    }
    // The stream stands just past a literal when the parser reports it.
    bool Null() { return token(offset(stream.src_) - 4); }
    bool Bool(bool b) { return token(offset(stream.src_) - (b ? 4 : 5)); }
    bool RawNumber(const char* s, rapidjson::SizeType len, bool) {
        // In place, RapidJSON 1.1 hands over the end of the number rather than
        // its start; a number is never followed by a digit or "-", so the
        // first byte tells which one this is.
        const char* start = (*s == '-' || (*s >= '0' && *s <= '9')) ? s : s - len;
        return token(offset(start));
    }
    bool String(const char* s, rapidjson::SizeType len, bool) {
        if (skipped()) return true;
        return string(s, len);
    }
    bool Key(const char* s, rapidjson::SizeType len, bool) {
        if (skipping != 0) return true;
        if (keep != nullptr && depth == 1 &&
            std::find(keep->begin(), keep->end(), std::string_view(s, len)) == keep->end()) {
            skipping = 1;
            return true;
        }
        return string(s, len);
    }
    bool start(std::uint32_t tag) {
        if (depth >= MAX_JSON_DEPTH) {
            tooDeep = true;
            return false;
        }
        ++depth;
        if (skipping != 0) return true;
        open.push_back(doc.words_);
        push(tag);
        ++doc.nodes_;
        return true;
    }
    bool finish() {
        --depth;
        if (skipping != 0) {
            if (depth == skipping) skipping = 0;
            return true;
        }
        doc.word(open.back()) |= doc.words_;
        open.pop_back();
        return true;
    }
    bool StartObject() { return start(JsonDocument::OBJECT); }
    bool EndObject(rapidjson::SizeType) { return finish(); }
    bool StartArray() { return start(JsonDocument::ARRAY); }
    bool EndArray(rapidjson::SizeType) { return finish(); }
};

JsonDocument JsonBuilder::parse(std::string text, const std::span<const std::string_view>* keep) {
    // Offsets and word indices take 30 bits.
    if (text.size() >= (std::size_t{1} << 30)) parseError(0, "the text is too large.");
    JsonDocument doc;
    prepare(text, doc.big_);
    // RapidJSON's SSE2 string scan reads aligned 16-byte blocks, which may
    // reach past the terminator; keep those bytes inside the allocation.
    if (text.capacity() < text.size() + 16) text.reserve(text.size() + 16);

    // A value of n words takes at least 2n - 1 bytes of JSON text (counting
    // its brackets, separators and member names): a short text's index fits
    // a block of this size.
    doc.firstCapacity_ =
        static_cast<std::uint32_t>(std::min<std::size_t>(JsonDocument::FIRST_BLOCK, text.size() / 2 + 2));
    rapidjson::InsituStringStream stream(text.data());
    JsonBuilder builder(doc, stream, keep);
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
    doc.text_ = std::move(text);
    return doc;
}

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

JsonDocument parseUtf8Json(std::string text) { return JsonBuilder::parse(std::move(text), nullptr); }

JsonDocument parseUtf8Json(std::string text, std::span<const std::string_view> rootMembers) {
    return JsonBuilder::parse(std::move(text), &rootMembers);
}

}  // namespace tembrel
