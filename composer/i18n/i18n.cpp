/*
 * Finds the Indonesian or English text for a message key and fills in its {name} places. The key
 * is itself a readable message, so it is shown when the table has no entry. The language is one
 * atomic flag that tr() reads on each call, so text already produced does not change with it.
 */
#include "composer/i18n/i18n.h"

#include <atomic>

namespace tembrel {
namespace {

// language() returns references to these, so they must outlive its callers.
const std::string LANG_ID = "id";
const std::string LANG_EN = "en";

// Read by tr() from any thread (worker-made messages included); a flag keeps
// that free of data races.
std::atomic<bool> indonesian{false};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

const TrParam* findParam(std::initializer_list<TrParam> params, std::string_view name) {
    for (const auto& p : params)
        if (p.name == name) return &p;
    return nullptr;
}

// One left-to-right pass; inserted values are never scanned again.
std::string fill(std::string_view message, std::initializer_list<TrParam> params) {
    std::string out;
    out.reserve(message.size() + 16);
    std::size_t i = 0;
    while (i < message.size()) {
        if (message[i] == '{') {
            std::size_t j = i + 1;
            while (j < message.size() && isNameChar(message[j])) ++j;
            // Braces that enclose no plain name, such as "{}" or "{a b}", are copied as ordinary
            // text.
            if (j > i + 1 && j < message.size() && message[j] == '}') {
                const TrParam* p = findParam(params, message.substr(i + 1, j - i - 1));
                // A name without a parameter stays in the message, braces included.
                if (p)
                    out += p->value;
                else
                    out.append(message.substr(i, j - i + 1));
                i = j + 1;
                continue;
            }
        }
        out += message[i++];
    }
    return out;
}

}  // namespace

std::string detectLanguage(std::string_view tag) {
    if (tag.size() >= 2) {
        const char a = lower(tag[0]), b = lower(tag[1]);
        // "in" is the older code for Indonesian. The third character must be a separator, so
        // "id-ID" matches and "ind" does not.
        if ((a == 'i' && (b == 'd' || b == 'n')) && (tag.size() == 2 || tag[2] == '-' || tag[2] == '_'))
            return LANG_ID;
    }
    return LANG_EN;
}

const std::string& language() { return indonesian.load(std::memory_order_relaxed) ? LANG_ID : LANG_EN; }

// Compares exactly, so "ID" selects English.
void setLanguage(std::string_view lang) { indonesian.store(lang == LANG_ID, std::memory_order_relaxed); }

std::string trIn(std::string_view lang, std::string_view key, std::initializer_list<TrParam> params) {
    const MessageTable& table = lang == LANG_ID ? ID() : EN();
    std::string_view message = key;
    // An empty translation counts as none.
    if (auto it = table.find(key); it != table.end() && !it->second.empty()) message = it->second;
    if (params.size() == 0 && message.find('{') == std::string_view::npos) return std::string(message);
    return fill(message, params);
}

std::string tr(std::string_view key, std::initializer_list<TrParam> params) {
    return trIn(language(), key, params);
}

}  // namespace tembrel
