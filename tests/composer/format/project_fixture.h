#pragma once
// A small valid project file as JSON text, member by member, so a test can
// replace or drop one member and see what the validator makes of it.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "composer/format/json.h"
#include "composer/format/project_file.h"
#include "composer/format/validate.h"
#include "composer/i18n/i18n.h"
#include "base/error.h"

namespace tembrel::testing {

inline const std::vector<std::pair<std::string, std::string>>& baseMembers() {
    static const std::vector<std::pair<std::string, std::string>> members = {
        {"app", R"("morvelle")"},
        {"version", "2"},
        {"samples",
         R"([{"id":"sample_a1","name":"Vox","fileName":"vox.wav","mime":"audio/wav","bytes":1000,"duration":1.5,"pitch":60,"drum":false}])"},
        {"name", R"("Song")"},
        {"bpm", "120"},
        {"swing", "0.1"},
        {"master", "0.8"},
        {"tracks",
         R"([{"id":"t1","type":"kick","name":"Kick","volume":0.8,"pan":0,"reverb":0.2,"mute":false,"solo":false},)"
         R"({"id":"t2","type":"sample_a1","name":"Voice","volume":0.5,"pan":-0.5,"reverb":0,"mute":true,"solo":true}])"},
        {"patterns",
         R"([{"id":"p1","name":"Pattern A","length":32,"notes":{"t1":[{"id":"n1","step":0,"pitch":36,"length":1,"velocity":0.9}],"t2":[]}}])"},
        {"song", R"(["p1","p1"])"},
    };
    return members;
}

// The base text with members replaced (a value) or dropped (nullopt);
// names not in the base are appended.
inline std::string projectText(const std::map<std::string, std::optional<std::string>>& changes = {}) {
    std::string out = "{";
    auto add = [&](const std::string& k, const std::string& v) {
        if (out.size() > 1) out += ",";
        out += "\"" + k + "\":" + v;
    };
    for (const auto& [k, v] : baseMembers()) {
        auto it = changes.find(k);
        if (it == changes.end()) add(k, v);
        else if (it->second) add(k, *it->second);
    }
    for (const auto& [k, v] : changes) {
        bool known = false;
        for (const auto& m : baseMembers()) known = known || m.first == k;
        if (!known && v) add(k, *v);
    }
    return out + "}";
}

inline Project validateText(const std::string& text) {
    return readProjectText(text).project;
}

// The validator's message, or "" when the text passes.
inline std::string validationError(const std::string& text) {
    try {
        validateText(text);
    } catch (const UserError& e) {
        return e.what();
    }
    return "";
}

}  // namespace tembrel::testing
