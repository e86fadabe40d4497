#pragma once
// A parsed JSON document with the values JavaScript's JSON.parse gives:
// every number is a double (1e400 is Infinity, -0 stays -0), escaped lone
// surrogates become U+FFFD, and of duplicate member names the last wins.
//
// The document is one flat array of nodes in document order; a container
// records where its contents end, so walking it never recurses and costs
// 16 bytes per value.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace tembrel {

enum class JsonType : std::uint8_t { Null, False, True, Number, String, Array, Object };

// Nesting deeper than this is refused; the composer's own files need 5.
inline constexpr int MAX_JSON_DEPTH = 512;

class JsonDocument;
JsonDocument parseJson(std::string text);
JsonDocument parseUtf8Json(std::string text);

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
    // Entries of an array, members of an object.
    std::size_t size() const;

    // The member with this name (the last of equal names), or missing.
    // Only objects have members.
    JsonValue operator[](std::string_view name) const;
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
        JsonValue operator*() const { return {doc_, index_}; }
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
        std::uint32_t index_ = 0;  // the value's node; for objects, the key precedes it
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

class JsonDocument {
public:
    JsonValue root() const { return {this, 0}; }
    std::size_t nodeCount() const { return nodes_.size(); }

private:
    friend class JsonValue;
    friend struct JsonBuilder;
    friend JsonDocument parseUtf8Json(std::string text);
    struct Node {
        JsonType type;
        std::uint32_t a = 0;  // string: offset in strings_; container: entry count
        union {
            double number;
            std::uint64_t b;  // string: length; container: index after its last node
        };
    };
    static_assert(sizeof(Node) == 16);
    std::uint32_t after(std::uint32_t index) const;

    std::vector<Node> nodes_;
    std::string strings_;  // the parsed text, its strings decoded in place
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

}  // namespace tembrel
