// tembrel-cli import: a Standard MIDI File made into a project file, as the
// composer's Open makes one of it.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "composer/format/json_writer.h"
#include "composer/i18n/i18n.h"
#include "composer/midi/import.h"
#include "tools/command.h"
#include "tools/file_lock.h"
#include "tools/path_saver.h"

namespace tembrel::cli {

namespace {

// Turns one MIDI file into project JSON, writes it to --out and reports what was made. Arguments
// are parsed and checked in full before the MIDI file is read, and the output is locked only once
// the JSON is ready, so a failed import leaves the target untouched. Wrong arguments give 2
// through usage; failures while reading or writing give 1 through fail.
int runImport(std::span<const std::string_view> args);

const char* const IMPORT_HELP_TEXT =
    "usage: tembrel-cli import FILE.mid (--out FILE.tbq | --out -) [--lang en|id] [--] FILE.mid\n"
    "\n"
    "Makes a project file of a Standard MIDI File (format 0 or 1), as the composer's\n"
    "Open does: each MIDI track (or channel, in format 0) with notes becomes a track,\n"
    "channel 10 one drum track per General MIDI sound it uses, other channels the\n"
    "instrument nearest their program; notes land on the nearest step, identical\n"
    "bars become one pattern and the song plays them in order, at the file's first\n"
    "tempo. The result passes the same checks as every project file.\n"
    "  --out FILE.tbq  where to write; - for standard output. The file is replaced\n"
    "                  only once it is whole on the disk\n"
    "  --lang en|id    language of messages and notices (default: from the locale)\n"
    "  --              ends the options: what follows is the FILE\n"
    "Prints one line: tracks, patterns, sections, notes and tempo (on standard error\n"
    "when the project goes to standard output). What did not come over as the file\n"
    "has it (a tempo out of range, another metre, damage, what the project's limits\n"
    "left out) is said on standard error, one notice a line.\n";

const Command IMPORT{
    "import",
    "make a project file of a Standard MIDI File",
    IMPORT_HELP_TEXT,
    runImport,
};

const CommandRegistration registration(IMPORT);

int usage(const std::string& problem) { return usageError(IMPORT, problem); }

int runImport(std::span<const std::string_view> args) {
    std::optional<std::string> file, out, lang;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string a(args[i]);
        // An empty argument counts as the FILE, and the test for it keeps a[0] off an empty
        // string. After --, a leading dash no longer matters: "-- -x.mid" reads the file -x.mid.
        if (optionsEnded || a.empty() || a[0] != '-') {
            if (file) return usage("one MIDI file at a time");
            file = a;
        } else if (a == "--") {
            optionsEnded = true;
        } else if (a == "--help" || a == "-h") {
            std::fputs(IMPORT_HELP_TEXT, stdout);
            return 0;
        } else if (a == "--out" || a == "--lang") {
            // The next argument is taken as the value whatever it looks like, which is what lets
            // "--out -" through. A repeated option replaces the earlier value, while a second FILE
            // is refused.
            if (i + 1 >= args.size()) return usage(a + " needs a value");
            const std::string v(args[++i]);
            if (a == "--out") {
                out = v;
            } else if (v == "en" || v == "id") {
                lang = v;
            } else {
                return usage("--lang is en or id");
            }
        } else {
            return usage("unknown option " + a);
        }
    }
    if (!file) return usage("give a MIDI FILE");
    if (!out) return usage("give --out FILE.tbq (or - for standard output)");
    const std::string language = lang ? *lang : languageFromEnvironment();
    setLanguage(language);
    // Checked before the import starts, so an --out that would overwrite the MIDI file is refused.
    // The span views the string inside the optional, as a list of one input.
    if (auto refused = outputIsAnInput(*out, std::span(&*file, 1))) return fail(language, *refused);

    try {
        const midi::MidiImport imported = midi::readMidiFile(*file);
        const Project& project = imported.project;
        const std::string text = writeProjectJson(project);
        const std::filesystem::path path(*out);
        WriterLock lock;
        if (auto busy = lockForReplacing(lock, path, language)) return fail(language, *busy);
        // Thrown rather than returned so that a write error takes the same way out as an exception
        // from the import: the catch below, one message, status 1.
        if (auto error = writeOut(path, std::as_bytes(std::span(text)))) throw std::runtime_error(error->message());

        // Notices wait until the write has succeeded; a failed import prints its error alone.
        for (const std::string& notice : imported.notices) std::fprintf(stderr, "%s\n", notice.c_str());
        // Notes as the song plays them, as `midi` counts them.
        std::size_t notes = 0;
        // Counts per place in the song, not per pattern: a pattern of 8 notes listed three times
        // adds 24. Each id in the song must name a pattern of the project, as the result is used
        // directly.
        for (const std::string& id : project.song) notes += project.findPattern(id)->noteCount();
        // With "-" standard output carries the JSON, so the summary goes to stderr to keep it
        // parseable.
        std::fprintf(path == "-" ? stderr : stdout, "%zu tracks, %zu patterns, %zu sections, %zu notes, %d BPM\n",
                     project.tracks.size(), project.patterns.size(), project.song.size(), notes, project.bpm);
        return 0;
    } catch (const std::exception& e) {
        return fail(language, e.what());
    }
}

}  // namespace

}  // namespace tembrel::cli
