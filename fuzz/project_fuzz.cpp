// The project-file reader on arbitrary bytes: a project or a clean
// UserError; a read project written and read again is the same project
// apart from note ids, and its file text is the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "composer/format/json_writer.h"
#include "composer/format/project_file.h"
#include "composer/i18n/i18n.h"
#include "base/error.h"

namespace {

using namespace tembrel;

void clearNoteIds(Project& p) {
    for (auto& pat : p.patterns)
        for (auto& list : pat.notes)
            for (auto& n : list.notes) n.id.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Project first;
    try {
        first = readProjectText(std::string(reinterpret_cast<const char*>(data), size)).project;
    } catch (const UserError&) {
        return 0;
    }
    std::string text = writeProjectJson(first);
    Project second;
    try {
        second = readProjectText(text).project;
    } catch (const UserError&) {
        std::abort();  // a validated project must pass again
    }
    clearNoteIds(first);
    clearNoteIds(second);
    if (!(first == second)) std::abort();
    if (writeProjectJson(second) != writeProjectJson(first)) std::abort();
    return 0;
}
