// The MIDI importer on arbitrary bytes: a project or a clean UserError. An
// imported project is one the project gate takes unchanged (apart from note
// ids) and whose file text reads back the same; its notices are
// well-formed text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "base/error.h"
#include "composer/format/json_writer.h"
#include "composer/format/project_file.h"
#include "composer/midi/import.h"
#include "composer/util/utf16.h"

namespace {

using namespace tembrel;

void clearNoteIds(Project& p) {
    for (auto& pat : p.patterns)
        for (auto& list : pat.notes)
            for (auto& n : list.notes) n.id.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    midi::MidiImport imported;
    try {
        imported = midi::importMidi(std::span(data, size), "fuzz");
    } catch (const UserError&) {
        return 0;
    }
    for (const std::string& notice : imported.notices)
        if (notice.empty() || !isValidUtf8(notice)) std::abort();
    Project& first = imported.project;
    const std::string text = writeProjectJson(first);
    Project second;
    try {
        second = readProjectText(text).project;
    } catch (const UserError&) {
        std::abort();  // an import must pass the gate
    }
    clearNoteIds(first);
    clearNoteIds(second);
    if (!(first == second)) std::abort();
    if (writeProjectJson(second) != writeProjectJson(first)) std::abort();
    return 0;
}
