/*
 * Checks what the JSON reader returns for numbers, strings, containers and broken text, by parsing
 * short literals and walking the resulting document from its root. The helpers reduce a parse to a
 * single number, string or error message, so that tables of cases can be compared in one loop.
 * Later tests push size and depth, and the last ones parse with a list of root names to keep,
 * using the plain parse as the reference for errors.
 */
#include "composer/format/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tembrel {
namespace {

// Expects a non-empty array at the root, since the first element is dereferenced without a check.
// The number is returned by value, so it outlives the local document.
double firstNumber(const std::string& text) {
    JsonDocument doc = parseJson(text);
    return (*doc.root().begin()).number();
}

// Copies the characters into a std::string while the document is still alive, so the result
// doesn't depend on it.
std::string firstString(const std::string& text) {
    JsonDocument doc = parseJson(text);
    return std::string((*doc.root().begin()).string());
}

// An empty result means the text was accepted. Only UserError is caught; another exception type
// escapes and fails the calling test.
std::string errorOf(const std::string& text) {
    try {
        parseJson(text);
    } catch (const UserError& e) {
        return e.what();
    }
    return "";
}

// Numbers read as JavaScript reads them, including where the underlying
// parser would refuse them.
TEST(JsonNumbers, ReadAsJavaScriptDoes) {
    const double inf = INFINITY;
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        {"[1e400]", inf},
        {"[-1e400]", -inf},
        {"[1E+309]", inf},
        {"[0e400]", 0},
        {"[1e-400]", 0},
        {"[5e-324]", 5e-324},
        {"[1.7976931348623157e308]", 1.7976931348623157e308},
        {"[18446744073709551616]", 18446744073709551616.0},
        {"[3.0]", 3},
        {"[0.1]", 0.1},
        {"[1e99999999999999999999]", inf},
        {"[0.000001e400]", inf},
    };
    // The comparison is exact, with no tolerance, so a value that is off by the last bit fails. It
    // can't tell -0 from 0, because they compare equal, hence the sign checks further down.
    for (const auto& c : cases) EXPECT_EQ(firstNumber(c.text), c.value) << c.text;
    // 1 followed by 309 zeros: beyond a double; 299 zeros: 1e299.
    EXPECT_EQ(firstNumber("[1" + std::string(309, '0') + "]"), inf);
    EXPECT_EQ(firstNumber("[1" + std::string(299, '0') + "]"), 1e299);
    // Here the integer digits alone overflow, with a fraction still to follow, so the whole number
    // has to be consumed before the closing bracket.
    EXPECT_EQ(firstNumber("[-1" + std::string(400, '0') + ".5]"), -inf);
    EXPECT_TRUE(std::signbit(firstNumber("[-0]")));
    EXPECT_TRUE(std::signbit(firstNumber("[-0.0e5]")));
}

TEST(JsonNumbers, BigNumbersKeepTheirPlaceAmongOthers) {
    // The quoted "1e400" has the same characters as the number before it but must remain a string.
    // The ordinary 2 between two overflowing numbers shows that each infinity lands on its own
    // element.
    JsonDocument doc = parseJson(R"({"a":[1e400,"1e400",2,-1e500],"b":7})");
    auto a = doc.root()["a"];
    std::vector<JsonValue> v(a.begin(), a.end());
    // Stops the test here on a wrong count, since the lines below index v without checking.
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0].number(), INFINITY);
    EXPECT_EQ(v[1].string(), "1e400");
    EXPECT_EQ(v[2].number(), 2);
    EXPECT_EQ(v[3].number(), -INFINITY);
    EXPECT_EQ(doc.root()["b"].number(), 7);
}

TEST(JsonStrings, EscapesAndSurrogates) {
    struct Case {
        const char* text;
        const char* value;
    } cases[] = {
        {R"(["a\"b\\c\/d\n\t"])", "a\"b\\c/d\n\t"},
        {R"(["\u00e9\u20AC"])", "\xC3\xA9\xE2\x82\xAC"},
        {R"(["\ud83d\ude00"])", "\xF0\x9F\x98\x80"},                  // a pair
        {R"(["\ud800"])", "\xEF\xBF\xBD"},                            // lone high
        {R"(["\udc00x"])", "\xEF\xBF\xBDx"},                          // lone low
        {R"(["\ud800\ud800\udc00"])", "\xEF\xBF\xBD\xF0\x90\x80\x80"},  // high then a pair
        {R"(["\ud800\n"])", "\xEF\xBF\xBD\n"},
        {R"(["\\ud800"])", "\\ud800"},                                // an escaped backslash
        {"[\"caf\xC3\xA9\"]", "caf\xC3\xA9"},
        {"[\"a\xFF\x62\"]", "a\xEF\xBF\xBD\x62"},                     // malformed UTF-8
    };
    for (const auto& c : cases) EXPECT_EQ(firstString(c.text), std::string(c.value)) << c.text;
    // The explicit length 2 keeps the leading NUL; without it the expected string would be empty.
    EXPECT_EQ(firstString(R"(["\u0000z"])"), std::string("\0z", 2));
}

// A string is found again by the NUL the parser ends it with, or by its
// stored length when it is long or holds a NUL itself: both kinds, as
// values and as member names.
TEST(JsonStrings, EveryLengthWithEscapesAndNuls) {
    const std::string nul(1, '\0');
    // Starting at 0 includes the empty string and, with the cases below, strings that consist of a
    // lone tab or a lone NUL.
    for (std::size_t n = 0; n < 40; ++n) {
        const std::string a(n, 'a');
        const struct {
            std::string json, value;
        } cases[] = {
            {a, a},
            {"\\t" + a, "\t" + a},
            {a + "\\u0000", a + nul},
            {"\\u0000" + a, nul + a},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.json);
            // The same string serves as member name and as value, each with something after it.
            // The true and the "z" member can only be reached if the end of the string before them
            // was found correctly.
            JsonDocument doc = parseJson("{\"" + c.json + "\":[\"" + c.json + "\",true],\"z\":1}");
            auto it = doc.root().begin();
            EXPECT_EQ(it.key(), c.value);
            EXPECT_EQ((*(*it).begin()).string(), c.value);
            // The lookup uses the decoded name, embedded NULs included, not the escaped spelling
            // in the text.
            EXPECT_EQ(doc.root()[c.value].size(), 2u);
            EXPECT_TRUE((*++(*it).begin()).isTrue());
            EXPECT_EQ(doc.root()["z"].number(), 1);
        }
    }
}

TEST(JsonDocument, ScalarsWhereverTheyStand) {
    // Scalars stand at the start, middle and end of containers, with and without whitespace around
    // them, so finding where one ends can't rely on a particular following character.
    JsonDocument doc = parseJson(" [ true ,false,null , -0.5e1 ,{\"a\" : null,\"b\":true}, [false] ,12\n] ");
    std::vector<JsonType> types;
    for (const JsonValue v : doc.root()) types.push_back(v.type());
    EXPECT_EQ(types, (std::vector<JsonType>{JsonType::True, JsonType::False, JsonType::Null, JsonType::Number,
                                            JsonType::Object, JsonType::Array, JsonType::Number}));
    std::vector<JsonValue> v(doc.root().begin(), doc.root().end());
    EXPECT_EQ(v[3].number(), -5);
    EXPECT_TRUE(v[4]["a"].isNull());
    EXPECT_TRUE(v[4]["b"].isTrue());
    EXPECT_EQ((*v[5].begin()).type(), JsonType::False);
    EXPECT_EQ(v[6].number(), 12);
    const struct {
        const char* text;
        JsonType type;
    } roots[] = {{"true", JsonType::True}, {" false ", JsonType::False}, {"null", JsonType::Null},
                 {"-0", JsonType::Number}, {"\"\"", JsonType::String}, {"{}", JsonType::Object}};
    for (const auto& r : roots) EXPECT_EQ(parseJson(r.text).root().type(), r.type) << r.text;
    // A document that was never parsed has a missing root, which is distinct from a JSON null.
    EXPECT_TRUE(JsonDocument().root().missing());
}

// Every value and member name counts once, and each is reached by walking.
TEST(JsonDocument, NodeCountIsEveryValueAndName) {
    const struct {
        const char* text;
        std::size_t nodes;
    } cases[] = {
        {"1", 1},
        {"[]", 1},
        {"[[],{}]", 3},
        {R"({"a":[1,{"b":"a string longer than sixteen"}],"c":{},"a\u0000":null})", 11},
    };
    // In the last case the root is 1, "a" with its array and the number 1 makes 4, the inner
    // object with "b" and its string 7, "c" with {} 9, and the final name with null 11.
    for (const auto& c : cases) EXPECT_EQ(parseJson(c.text).nodeCount(), c.nodes) << c.text;
}

TEST(JsonObjects, LastOfDuplicateNamesWins) {
    JsonDocument doc = parseJson(R"({"a":1,"b":{"c":[1,2]},"a":2})");
    EXPECT_EQ(doc.root()["a"].number(), 2);
    EXPECT_EQ(doc.root()["b"]["c"].size(), 2u);
    EXPECT_TRUE(doc.root()["zz"].missing());
    EXPECT_TRUE(doc.root()["b"]["c"]["x"].missing());  // arrays have no named members
    std::vector<std::string> keys;
    // Lookup by name gives the last "a", but iteration still yields both, in the order of the
    // text.
    for (auto it = doc.root().begin(); it != doc.root().end(); ++it) keys.emplace_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "a"}));
}

TEST(JsonErrors, NotJsonIsRefusedWithTheOffset) {
    const char* bad[] = {
        "",          "   ",       "[1,]",        "{\"a\":1,}", "{} x",   "[tru]",  "01",
        "[1.]",      "[-]",       "[.5]",        "[1e]",       "'a'",    "{a:1}",  "[\"a\x01\"]",
        "[\"\\x\"]", "[\"\\u12\"]", "\xEF\xBB\xBF{}", "[NaN]",   "[Infinity]", "[\"abc",
    };
    for (const char* text : bad) EXPECT_NE(errorOf(text), "") << text;
    // Offsets count from 0, so byte 3 is the closing bracket, where a value was expected.
    EXPECT_EQ(errorOf("[1,]"), "Invalid JSON at byte 3: Invalid value.");
    // A number too big for the parser, right after another, is no second
    // digit of it.
    EXPECT_EQ(errorOf("[-0.5e3-1e400]"), "Invalid JSON at byte 7: Missing a comma or ']' after an array element.");
    // The length is passed explicitly so that the NUL is part of the text. It must count as
    // trailing content after the root, not as the end of the input.
    EXPECT_NE(errorOf(std::string("{}\0", 3)), "");
    EXPECT_NE(errorOf(std::string("[\"a\0b\"]", 7)), "");
}

TEST(JsonErrors, DeepNestingIsRefusedCleanly) {
    std::string deep(1'000'000, '[');
    EXPECT_NE(errorOf(deep).find("nested deeper than 512"), std::string::npos);
    // Exactly the maximum depth is still accepted, which fixes the limit from both sides.
    std::string ok = std::string(MAX_JSON_DEPTH, '[') + std::string(MAX_JSON_DEPTH, ']');
    EXPECT_EQ(errorOf(ok), "");
    std::string objects;
    for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
    // This text is both too deep and unclosed, so only the fact of an error is checked, not which
    // one.
    EXPECT_NE(errorOf(objects), "");
}

// Its index spans several blocks, containers ending in a later one.
TEST(JsonDocument, HugeArrayOfArraysIsParsedAndWalked) {
    std::string text = "[";
    for (int i = 0; i < 1'200'000; ++i) text += i ? ",[0]" : "[0]";
    text += "]";
    JsonDocument doc = parseJson(text);
    EXPECT_EQ(doc.root().size(), 1'200'000u);
    std::size_t n = 0;
    for (const JsonValue v : doc.root()) n += v.size();
    EXPECT_EQ(n, 1'200'000u);
    // One root, 1,200,000 inner arrays and as many zeros make 2,400,001.
    EXPECT_EQ(doc.nodeCount(), 2'400'001u);
}

}  // namespace
}  // namespace tembrel

namespace tembrel {
namespace {

// Found by fuzzing under AddressSanitizer: RapidJSON's SSE2 scan of a
// string read aligned blocks past the end of an exactly sized text.
TEST(JsonRegression, StringScanStaysInsideAnExactlySizedText) {
    for (std::size_t n = 1; n < 64; ++n) {
        std::string text = "[\"" + std::string(n, 'q') + "\"]";
        // Drops spare capacity so that a read past the text leaves the allocation, where a memory
        // checker can see it. Short texts may sit inside the string object itself, so the longer
        // lengths matter most.
        text.shrink_to_fit();
        // Moving offers the parser the trimmed buffer itself; a copy could have a different
        // capacity.
        JsonDocument doc = parseJson(std::move(text));
        EXPECT_EQ((*doc.root().begin()).string().size(), n);
    }
}

}  // namespace
}  // namespace tembrel

namespace tembrel {
namespace {

std::string errorOf(const std::string& text, std::span<const std::string_view> keep) {
    try {
        parseUtf8Json(text, keep);
    } catch (const UserError& e) {
        return e.what();
    }
    return "";
}

constexpr std::string_view KEEP[] = {"a", "c"};

// Of a root object only the members asked for are indexed; the others
// are still JSON the parser checks, and a name asked for keeps every
// member of that name, nested or repeated.
TEST(JsonRootMembers, OthersAreCheckedButNotKept) {
    // The dropped "b" holds an overflowing number ahead of the one in the kept second "a", so
    // skipping it must not shift which value becomes infinite. The "b" inside "c" stays, because
    // the filter applies to root names only.
    JsonDocument doc = parseUtf8Json(R"({"a":1,"b":[[{"a":2}],"x",1e400],"c":{"b":3},"d":"s","a":[1e999,4]})", KEEP);
    std::vector<std::string> keys;
    for (auto it = doc.root().begin(); it != doc.root().end(); ++it) keys.emplace_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "c", "a"}));
    EXPECT_TRUE(doc.root()["b"].missing());
    EXPECT_EQ(doc.root()["c"]["b"].number(), 3);
    std::vector<double> a;
    for (const JsonValue v : doc.root()["a"]) a.push_back(v.number());
    EXPECT_EQ(a, (std::vector<double>{INFINITY, 4}));
    // The root counts 1, the first "a" and its value 2, "c" with its object, name and number 4,
    // and the second "a" with its array and two numbers 4. Nothing under "b" or "d" is counted.
    EXPECT_EQ(doc.nodeCount(), 11u);

    // With an array at the root the filter does nothing, so a "b" inside an element is still
    // found.
    JsonDocument array = parseUtf8Json(R"([{"b":1},"b"])", KEEP);
    EXPECT_EQ((*array.root().begin())["b"].number(), 1);
}

TEST(JsonRootMembers, FaultsInADroppedMemberAreReportedAsEver) {
    // The root object is one level itself, so levels - 1 arrays bring the total depth to levels.
    auto nested = [](int levels) {
        return "{\"b\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
    };
    const std::string texts[] = {
        R"({"b":[1,],"a":1})", R"({"b":"\x"})", R"({"b":{"a":}})", R"({"a":1,"b":[tru]})", R"({"b":1)",
        nested(MAX_JSON_DEPTH), nested(MAX_JSON_DEPTH + 1),
    };
    // The one-argument errorOf parses without a filter and supplies the expected message, offset
    // included.
    for (const auto& t : texts) EXPECT_EQ(errorOf(t, KEEP), errorOf(t)) << t;
    // Equal messages alone would also pass if both parses were wrong in the same way, so the
    // outcome on each side of the depth limit is stated outright.
    EXPECT_EQ(errorOf(nested(MAX_JSON_DEPTH), KEEP), "");
    EXPECT_NE(errorOf(nested(MAX_JSON_DEPTH + 1), KEEP).find("nested deeper than 512"), std::string::npos);
}

}  // namespace
}  // namespace tembrel
