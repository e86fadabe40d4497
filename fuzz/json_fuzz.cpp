// The JSON reader on arbitrary bytes: a document or a clean UserError, and
// a document's values (and member names) are all reachable and well-formed
// UTF-8.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "composer/format/project_file.h"
#include "base/error.h"
#include "composer/util/utf16.h"

namespace {

using namespace tembrel;

std::size_t walk(const JsonValue& v, int depth) {
    if (depth > MAX_JSON_DEPTH) std::abort();
    std::size_t n = 1;
    if (v.isString() && !isValidUtf8(v.string())) std::abort();
    if (v.isObject()) {
        std::size_t members = 0;
        for (auto it = v.begin(); it != v.end(); ++it, ++members) {
            if (!isValidUtf8(it.key())) std::abort();
            // The last member of a name is the one a lookup finds.
            if (v[it.key()].missing()) std::abort();
            n += 1 + walk(*it, depth + 1);
        }
        if (members != v.size()) std::abort();
    } else if (v.isArray()) {
        std::size_t entries = 0;
        for (const JsonValue e : v) n += walk(e, depth + 1), ++entries;
        if (entries != v.size()) std::abort();
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        JsonDocument doc = parseProjectText(std::string(reinterpret_cast<const char*>(data), size));
        if (walk(doc.root(), 1) != doc.nodeCount()) std::abort();
    } catch (const UserError&) {
    }
    return 0;
}
