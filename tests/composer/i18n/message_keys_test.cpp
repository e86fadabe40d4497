// Every message key written as a literal in tr(), trIn() or UserError() in
// the program's sources must have its translation: Indonesian keys in EN,
// English keys in ID. A key in neither table would show untranslated in
// one language. The sources are read when the test runs, so new code is
// checked without touching this file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "composer/i18n/i18n.h"

namespace tembrel {
namespace {

namespace fs = std::filesystem;

struct KeyUse {
    std::string key;
    int line;
};

bool isIdentChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

void appendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Blanks out comments, keeping string and character literals and line breaks.
std::string stripComments(const std::string& src) {
    std::string out;
    out.reserve(src.size());
    for (std::size_t i = 0; i < src.size();) {
        const char c = src[i];
        if (c == '/' && i + 1 < src.size() && src[i + 1] == '/') {
            while (i < src.size() && src[i] != '\n') ++i;
        } else if (c == '/' && i + 1 < src.size() && src[i + 1] == '*') {
            i += 2;
            while (i + 1 < src.size() && !(src[i] == '*' && src[i + 1] == '/')) {
                if (src[i] == '\n') out += '\n';
                ++i;
            }
            i += 2;
        } else if (c == '"' || c == '\'') {
            out += src[i++];
            while (i < src.size() && src[i] != c && src[i] != '\n') {
                if (src[i] == '\\' && i + 1 < src.size()) out += src[i++];
                out += src[i++];
            }
            if (i < src.size()) out += src[i++];
        } else {
            out += src[i++];
        }
    }
    return out;
}

void skipSpace(const std::string& s, std::size_t& i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
}

// Reads one or more adjacent string literals at i; false when there is none.
bool readLiteral(const std::string& s, std::size_t& i, std::string& value) {
    skipSpace(s, i);
    if (i >= s.size() || s[i] != '"') return false;
    value.clear();
    while (i < s.size() && s[i] == '"') {
        ++i;
        while (i < s.size() && s[i] != '"') {
            if (s[i] != '\\') {
                value += s[i++];
                continue;
            }
            const char e = s[i + 1];
            i += 2;
            switch (e) {
                case 'n': value += '\n'; break;
                case 't': value += '\t'; break;
                case 'u':
                case 'U': {
                    const int n = e == 'u' ? 4 : 8;
                    appendUtf8(value, static_cast<unsigned>(std::stoul(s.substr(i, n), nullptr, 16)));
                    i += n;
                    break;
                }
                case 'x': {
                    std::size_t j = i;
                    while (j < s.size() && std::isxdigit(static_cast<unsigned char>(s[j]))) ++j;
                    value += static_cast<char>(std::stoul(s.substr(i, j - i), nullptr, 16));
                    i = j;
                    break;
                }
                default: value += e;  // \" \\ \' \?
            }
        }
        ++i;
        std::size_t next = i;
        skipSpace(s, next);
        if (next < s.size() && s[next] == '"') i = next;
    }
    return true;
}

// Skips one argument up to its top-level comma.
bool skipArgument(const std::string& s, std::size_t& i) {
    int depth = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"' || c == '\'') {
            for (++i; i < s.size() && s[i] != c; ++i)
                if (s[i] == '\\') ++i;
        } else if (c == '(' || c == '{' || c == '[') {
            ++depth;
        } else if (c == ')' || c == '}' || c == ']') {
            if (depth-- == 0) return false;
        } else if (c == ',' && depth == 0) {
            ++i;
            return true;
        }
    }
    return false;
}

std::vector<KeyUse> findKeys(const std::string& source) {
    const std::string s = stripComments(source);
    std::vector<KeyUse> uses;
    std::size_t i = 0;
    while (i < s.size()) {
        if (!isIdentChar(s[i]) || (i > 0 && isIdentChar(s[i - 1]))) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < s.size() && isIdentChar(s[end])) ++end;
        const std::string word = s.substr(i, end - i);
        std::size_t j = end;
        skipSpace(s, j);
        const bool call = j < s.size() && (s[j] == '(' || (word == "UserError" && s[j] == '{'));
        if (call && (word == "tr" || word == "trIn" || word == "UserError")) {
            ++j;
            std::string key;
            if ((word != "trIn" || skipArgument(s, j)) && readLiteral(s, j, key)) {
                const int line = 1 + static_cast<int>(std::count(s.begin(), s.begin() + static_cast<long>(i), '\n'));
                uses.push_back({key, line});
            }
        }
        i = end;
    }
    return uses;
}

TEST(MessageKeyScan, FindsLiteralKeysOnly) {
    const std::string src = R"src(
        // tr("in a comment")
        /* UserError("in a block
           comment") */
        auto a = tr("Putar");
        auto b = trIn(lang, "Jeda", {{"n", 1}});
        auto c = tr( "Cari " "suara\u2026" );
        throw UserError("Data nada tidak valid.");
        auto d = str("not a call of tr");
        auto e = tr(name);
        auto f = trIn(pick("a", "b"), "Say \"hi\"");
        auto g = ctr("x") + UserError{"Sampel"}.what();
    )src";
    std::vector<std::string> keys;
    for (const auto& u : findKeys(src)) keys.push_back(u.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"Putar", "Jeda", "Cari suara\u2026", "Data nada tidak valid.",
                                              "Say \"hi\"", "Sampel"}));
}

TEST(MessageKeys, EveryLiteralKeyHasItsTranslation) {
    const fs::path root = TEMBREL_SOURCE_DIR;
    std::size_t checked = 0;
    for (const char* dir : {"composer", "audio", "ui", "host", "tools"}) {
        if (!fs::exists(root / dir)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(root / dir)) {
            const auto ext = entry.path().extension();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".hpp" && ext != ".cc")) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            for (const auto& use : findKeys(text.str())) {
                ++checked;
                EXPECT_TRUE(EN().contains(use.key) || ID().contains(use.key))
                    << fs::relative(entry.path(), root).string() << ":" << use.line << ": no translation for \""
                    << use.key << "\"";
            }
        }
    }
    // The model's own keys ("Untitled session", "Sekali putar") are always there.
    EXPECT_GE(checked, 2u);
}

}  // namespace
}  // namespace tembrel
