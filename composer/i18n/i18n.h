#pragma once
// Interface language and message lookup. Message keys are the Indonesian
// texts (a few are English); EN and ID translate each key into the
// language it is not written in.

#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>

#include "composer/util/number.h"

namespace tembrel {

// "id" when the tag starts with "id" or "in" (any case) followed by "-",
// "_" or its end; "en" otherwise.
std::string detectLanguage(std::string_view localeTag);

// The current interface language, "id" or "en" (start value "en"). Set by
// the UI thread; safe to read from any thread. Anything but "id" means "en".
const std::string& language();
void setLanguage(std::string_view lang);

struct TrParam {
    std::string name;
    std::string value;
    TrParam(std::string n, std::string v) : name(std::move(n)), value(std::move(v)) {}
    TrParam(std::string n, const char* v) : name(std::move(n)), value(v) {}
    TrParam(std::string n, std::string_view v) : name(std::move(n)), value(v) {}
    TrParam(std::string n, double v) : name(std::move(n)), value(formatNumber(v)) {}
    TrParam(std::string n, int v) : name(std::move(n)), value(std::to_string(v)) {}
    TrParam(std::string n, long long v) : name(std::move(n)), value(std::to_string(v)) {}
    TrParam(std::string n, std::size_t v) : name(std::move(n)), value(std::to_string(v)) {}
};

// The text of a key in the current language, placeholders filled in one
// left-to-right pass; unknown placeholders stay as written.
std::string tr(std::string_view key, std::initializer_list<TrParam> params = {});
// The same in a given language, for callers that must not depend on the
// current one (the command-line tool, tests).
std::string trIn(std::string_view lang, std::string_view key, std::initializer_list<TrParam> params = {});

using MessageTable = std::unordered_map<std::string_view, std::string_view>;
const MessageTable& EN();
const MessageTable& ID();

}  // namespace tembrel
