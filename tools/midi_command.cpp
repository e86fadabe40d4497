// tembrel-cli midi: a project's song or one pattern as a Standard MIDI File,
// the notes at the times the export plays them.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "music/samples/platform_decoder.h"
#include "music/export/midi.h"
#include "music/export/plan.h"
#include "composer/files/headless.h"
#include "composer/i18n/i18n.h"
#include "tools/command.h"
#include "tools/path_saver.h"
#include "tools/pattern_choice.h"
#include "tools/progress.h"

namespace tembrel::cli {

namespace {

// Declared ahead because MIDI stores its address, while the definition further down reaches MIDI
// again through usage().
int runMidi(std::span<const std::string_view> args);

// Kept apart from MIDI because --help prints the same text to standard output.
const char* const MIDI_HELP_TEXT =
    "usage: tembrel-cli midi FILE (--out FILE.mid | --out -) [--source song|pattern]\n"
    "                        [--pattern ID_OR_INDEX] [--repeat N] [--quiet] [--lang en|id] [--] FILE\n"
    "\n"
    "Writes a project's notes as a Standard MIDI File (format 1, 96 ticks per quarter\n"
    "note) for editing in other programs: one MIDI track per project track, muted ones\n"
    "included, drums on channel 10, each melodic instrument with its nearest General\n"
    "MIDI program, note times as playback plays them, swing included, and a marker\n"
    "with the pattern's name at each section (tembrel-cli import reads them back).\n"
    "  --source song|pattern  the song arrangement (default) or one pattern\n"
    "  --pattern ID_OR_INDEX  the pattern for --source pattern: its id, or its\n"
    "                         position counted from 1 (default: the first)\n"
    "  --repeat N             1 to 16 repeats, read as the export dialog reads them\n"
    "  --out FILE.mid         where to write; - for standard output. The file is\n"
    "                         replaced only once it is whole on the disk\n"
    "  --quiet                no progress bar (drawn only when standard error is a\n"
    "                         terminal, while the project's samples are decoded)\n"
    "  --lang en|id           language of messages and instrument names (default:\n"
    "                         from the locale)\n"
    "  --                     ends the options: what follows is the FILE\n"
    "Prints one line: tracks, notes, bytes and seconds (on standard error when the\n"
    "file goes to standard output).\n";

const Command MIDI{
    "midi",
    "write a project's song or a pattern as a Standard MIDI File",
    MIDI_HELP_TEXT,
    runMidi,
};

const CommandRegistration registration(MIDI);

// Ties this command to usageError, so each refused argument below is a single return.
int usage(const std::string& problem) { return usageError(MIDI, problem); }

// Arguments are read in full before their combinations are checked, so options may come in any
// order. The work then runs in one try block: open, choose the pattern, plan, encode in memory,
// write, summarize.
int runMidi(std::span<const std::string_view> args) {
    // Optional rather than empty strings, so an option that was left out differs from one given
    // with an empty value.
    std::optional<std::string> file, pattern, out, lang;
    music::ExportSource source = music::ExportSource::Song;
    // Stays text until music::readRepeats turns it into a number for the plan.
    std::string repeat = "1";
    bool optionsEnded = false, quiet = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string a(args[i]);
        // An empty argument counts as a FILE. A lone "-" does not: it starts with a dash, so
        // before "--" it ends up as an unknown option.
        if (optionsEnded || a.empty() || a[0] != '-') {
            if (file) return usage("one project at a time");
            file = a;
        } else if (a == "--") {
            optionsEnded = true;
        } else if (a == "--help" || a == "-h") {
            std::fputs(MIDI_HELP_TEXT, stdout);
            return 0;
        } else if (a == "--quiet") {
            quiet = true;
        } else if (a == "--source" || a == "--pattern" || a == "--repeat" || a == "--out" || a == "--lang") {
            if (i + 1 >= args.size()) return usage(a + " needs a value");
            // Stepping over the value here keeps it from being read as an option, which is what
            // lets "--out -" through.
            const std::string v(args[++i]);
            if (a == "--source") {
                if (v == "song")
                    source = music::ExportSource::Song;
                else if (v == "pattern")
                    source = music::ExportSource::Pattern;
                else
                    return usage("--source is song or pattern");
            } else if (a == "--pattern") {
                pattern = v;
            } else if (a == "--repeat") {
                repeat = v;
            } else if (a == "--out") {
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
    if (!file) return usage("give a project FILE");
    if (!out) return usage("give --out FILE.mid (or - for standard output)");
    // Checked after the loop because --pattern may stand before the --source it depends on.
    if (pattern && source != music::ExportSource::Pattern) return usage("--pattern goes with --source pattern");
    const std::string language = lang ? *lang : languageFromEnvironment();
    setLanguage(language);
    // Needs the language set above, since the refusal is built with tr(). It comes before the
    // project is opened, so a clash costs no decoding. The span views the one string inside file,
    // which is known to be set by now.
    if (auto refused = outputIsAnInput(*out, std::span(&*file, 1))) return fail(language, *refused);

    try {
        // Opened as the composer opens it, so a file it refuses is refused
        // here too.
        SampleLibrary library;
        MemoryStore store;
        auto decoder = makePlatformDecoder();
        // If opening throws, unwinding destroys the bar and so erases it before the handler prints
        // its message.
        ProgressBar bar(*file, !quiet);
        const Project project =
            openProjectFileHeadless(*file, library, store, decoder.get(), [&](double f) { bar.update(f); });
        // The bar would otherwise live to the end of the try block and share its line with the
        // summary or the usage error.
        bar.clear();

        // The default when --pattern is absent; front() needs a project with at least one pattern.
        // The id goes to exportPlan for a song as well.
        std::string patternId = project.patterns.front().id;
        if (pattern) {
            const auto chosen = choosePattern(project, *pattern);
            if (!chosen) return usage(noSuchPattern(project, *pattern));
            patternId = *chosen;
        }
        // No length limit as the audio export has: the longest song makes
        // about ten megabytes of events.
        const auto plan = music::exportPlan(project, source, patternId, music::readRepeats(repeat));
        // The whole file is built in memory first, so a failure in planning or encoding leaves the
        // destination untouched.
        const std::vector<std::uint8_t> bytes = music::midiFile(project, plan);

        const std::filesystem::path path(*out);
        // A write error becomes an exception so that the handler below reports it like a failed
        // open.
        if (auto error = writeOut(path, std::as_bytes(std::span(bytes)))) throw std::runtime_error(error->message());

        std::size_t notes = 0;
        // Counts notes per entry of the plan, not per distinct pattern: a pattern of 8 notes
        // listed three times adds 24.
        for (const Pattern* p : plan.list) notes += p->noteCount();
        // With "-" the MIDI bytes own standard output, and a summary line among them would corrupt
        // the file.
        std::fprintf(path == "-" ? stderr : stdout, "%zu tracks, %zu notes, %zu bytes, %.3f s\n",
                     project.tracks.size(), notes, bytes.size(), plan.seconds);
        return 0;
    } catch (const std::exception& e) {
        return fail(language, e.what());
    }
}

}  // namespace

}  // namespace tembrel::cli
