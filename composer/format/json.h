#pragma once
// A parsed JSON document with the values JavaScript's JSON.parse gives:
// every number is a double (1e400 is Infinity, -0 stays -0), escaped lone
// surrogates become U+FFFD, and of duplicate member names the last wins.
//
// The document keeps its text, strings decoded in place, and an index of
// 32-bit words in document order: one for each value and member name, a
// second for a string whose length cannot be found in the text. A scalar's
// word points at its token, read when asked for; a container's word records
// where its contents end, so walking never recurses. Whatever the text
// holds, the index takes about two bytes for each of its bytes at most.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tembrel {

enum class JsonType : std::uint8_t { Null, False, True, Number, String, Array, Object };

// Nesting deeper than this is refused; the composer's own files need 5.
inline constexpr int MAX_JSON_DEPTH = 512;

class JsonDocument;

// A read-only view of one value inside a JsonDocument; valid while the
// document lives. A default-made view is "missing" (no such member).
class JsonValue {
public:
    JsonValue() = default;

    bool missing() const { return doc_ == nullptr; }
    JsonType type() const;
    bool isNull() const { return !missing() && type() == JsonType::Null; }
    bool isBool() const { return !missing() && (type() == JsonType::True || type() == JsonType::False); }
    bool isTrue() const { return !missing() && type() == JsonType::True; }
    bool isNumber() const { return !missing() && type() == JsonType::Number; }
    bool isString() const { return !missing() && type() == JsonType::String; }
    bool isArray() const { return !missing() && type() == JsonType::Array; }
    bool isObject() const { return !missing() && type() == JsonType::Object; }

    double number() const;            // Number only
    std::string_view string() const;  // String only
    // Entries of an array, members of an object; counted as they are walked.
    std::size_t size() const;

    // The member with this name (the last of equal names), or missing.
    // Only objects have members.
    JsonValue operator[](std::string_view name) const;
    // The members with these names, each as operator[] finds it, in one
    // walk of the object rather than one for each name.
    template <std::size_t N>
    std::array<JsonValue, N> members(const std::array<std::string_view, N>& names) const;
    // `v[0]` would turn 0 into a null name; walk arrays with begin().
    JsonValue operator[](int) const = delete;

    // Walks an array's entries or an object's members in order.
    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = JsonValue;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = JsonValue;

        Iterator() = default;
        JsonValue operator*() const;
        // Member name; objects only.
        std::string_view key() const;
        Iterator& operator++();
        Iterator operator++(int) {
            Iterator old = *this;
            ++*this;
            return old;
        }
        bool operator==(const Iterator& o) const { return index_ == o.index_; }

    private:
        friend class JsonValue;
        Iterator(const JsonDocument* d, std::uint32_t i, bool obj) : doc_(d), index_(i), object_(obj) {}
        const JsonDocument* doc_ = nullptr;
        std::uint32_t index_ = 0;  // the entry's word; for objects, its name's
        bool object_ = false;
    };
    Iterator begin() const;
    Iterator end() const;

private:
    friend class JsonDocument;
    JsonValue(const JsonDocument* d, std::uint32_t i) : doc_(d), index_(i) {}
    const JsonDocument* doc_ = nullptr;
    std::uint32_t index_ = 0;
};

template <std::size_t N>
std::array<JsonValue, N> JsonValue::members(const std::array<std::string_view, N>& names) const {
    std::array<JsonValue, N> found{};
    if (!isObject()) return found;
    for (auto it = begin(), e = end(); it != e; ++it) {
        const std::string_view key = it.key();
        for (std::size_t i = 0; i < N; ++i) {
            if (key == names[i]) {
                found[i] = *it;
                break;
            }
        }
    }
    return found;
}

class JsonDocument {
public:
    // Missing in a default-made document.
    JsonValue root() const { return words_ == 0 ? JsonValue() : JsonValue(this, 0); }
    // Values and member names.
    std::size_t nodeCount() const { return nodes_; }

    // A number the parser refuses although JavaScript reads it: its token
    // in the text was replaced by "0" and spaces.
    struct BigNumber {
        std::uint32_t offset;
        double value;
    };

private:
    friend class JsonValue;
    friend struct JsonBuilder;

    // A word's top two bits; the rest is a text offset or a word index.
    static constexpr std::uint32_t TAG = 3u << 30;
    static constexpr std::uint32_t TOKEN = 0;             // a scalar or short string at this offset
    static constexpr std::uint32_t LONG_STRING = 1u << 30;  // a string at this offset; its length follows
    static constexpr std::uint32_t ARRAY = 2u << 30;      // the word after its last entry
    static constexpr std::uint32_t OBJECT = 3u << 30;
    static constexpr std::uint32_t PAYLOAD = ~TAG;
    // A string shorter than this, without a NUL, is found by its terminator.
    static constexpr std::uint32_t SHORT_STRING = 16;

    // Fixed blocks rather than one growing array: no copy on growth, and
    // nothing held beyond the last block. Only the first block grows, from
    // FIRST_BLOCK words (or fewer, as a short text needs) to a full one.
    static constexpr unsigned BLOCK_BITS = 20;
    static constexpr std::uint32_t BLOCK = 1u << BLOCK_BITS;
    static constexpr std::uint32_t FIRST_BLOCK = 4096;
    struct BlockFree {
        bool full = false;
        void operator()(std::uint32_t* words) const;
    };
    using Block = std::unique_ptr<std::uint32_t[], BlockFree>;
    static Block makeBlock(std::uint32_t capacity);

    std::uint32_t word(std::uint32_t i) const { return blocks_[i >> BLOCK_BITS][i & (BLOCK - 1)]; }
    std::uint32_t& word(std::uint32_t i) { return blocks_[i >> BLOCK_BITS][i & (BLOCK - 1)]; }
    std::uint32_t after(std::uint32_t index) const;
    std::string_view stringAt(std::uint32_t index) const;

    std::vector<Block> blocks_;
    std::uint32_t words_ = 0;
    std::uint32_t firstCapacity_ = 0;  // of blocks_[0]; BLOCK for the others
    std::size_t nodes_ = 0;
    std::string text_;  // the parsed text, its strings decoded in place
    std::vector<BigNumber> big_;
};

// The value JavaScript gives a decimal number: optional "-", digits with an
// optional fraction (either side of the point may be empty, not both) and
// an optional exponent. Beyond a double's range it is +-Infinity, below it
// +-0. The text must have that form.
double decimalValue(std::string_view text);

// Parses one JSON text (RFC 8259), which must be valid UTF-8 (see
// decodeUtf8Text). Throws UserError with a short English description and
// the byte offset when the text is not JSON or nests too deeply. Takes the
// text by value: the document keeps it, its strings decoded in place.
JsonDocument parseJson(std::string text);
// The same for text already known to be valid UTF-8, such as
// decodeUtf8Text's result; the check is skipped.
JsonDocument parseUtf8Json(std::string text);
// The same, keeping of a root object only the members with these names:
// the others are checked as JSON, nesting included, but not indexed.
JsonDocument parseUtf8Json(std::string text, std::span<const std::string_view> rootMembers);

}  // namespace tembrel
