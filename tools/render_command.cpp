// Renders a project to a WAV file exactly as the export dialog does: same
// plan, duration, graph, voices and encoding.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "music/samples/platform_decoder.h"
#include "music/export/plan.h"
#include "music/export/render.h"
#include "music/export/wav.h"
#include "music/mixer/sample_buffers.h"
#include "composer/format/filename.h"
#include "composer/files/headless.h"
#include "composer/format/validate.h"
#include "composer/i18n/i18n.h"
#include "composer/model/factory.h"
#include "base/error.h"
#include "tools/command.h"
#include "tools/path_saver.h"

namespace tembrel::cli {

namespace {

int runRender(std::span<const std::string_view> args);

const char* const RENDER_HELP_TEXT =
    "usage: tembrel-cli render (FILE | --demo) [--source song|pattern] [--pattern ID_OR_INDEX]\n"
    "                          [--repeat N] [--no-tail] (--out FILE.wav | --out-dir DIR) [--lang en|id]\n"
    "                          [--] [FILE]\n"
    "\n"
    "Renders a project (or the demo) to a 16-bit stereo 44.1 kHz WAV file, exactly as\n"
    "the composer's export does.\n"
    "  --source song|pattern  the song arrangement (default) or one pattern\n"
    "  --pattern ID_OR_INDEX  the pattern for --source pattern: its id, or its\n"
    "                         position counted from 1 (default: the first)\n"
    "  --repeat N             1 to 16 repeats, read as the export dialog reads them\n"
    "  --no-tail              end with the last step (no reverb or sample tails)\n"
    "  --out FILE.wav         where to write; - for standard output. The file is\n"
    "                         replaced only once the whole render is on the disk\n"
    "  --out-dir DIR          write DIR/<project file name>.wav\n"
    "  --lang en|id           language of messages (default: from the locale)\n"
    "  --                     ends the options: what follows is the FILE\n"
    "Prints one line: frames, bytes, seconds, render time and real-time factor\n"
    "(on standard error when the WAV goes to standard output).\n";

const Command RENDER{
    "render",
    "render a project (or the demo) to a WAV file as the export does",
    RENDER_HELP_TEXT,
    runRender,
};

const CommandRegistration registration(RENDER);

struct Options {
    std::optional<std::string> file;
    bool demo = false;
    music::ExportSource source = music::ExportSource::Song;
    std::optional<std::string> pattern;
    std::string repeat = "1";
    bool tail = true;
    std::optional<std::string> out, outDir;
};

int usage(const std::string& problem) { return usageError(RENDER, problem); }

// Opens the file as the composer does, samples checked and decoded into
// the library.
Project loadProject(const std::string& path, SampleLibrary& library) {
    MemoryStore store;
    auto decoder = makePlatformDecoder();
    return openProjectFileHeadless(path, library, store, decoder.get());
}

int runRender(std::span<const std::string_view> args) {
    Options o;
    std::optional<std::string> lang;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string a(args[i]);
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) return std::nullopt;
            return std::string(args[++i]);
        };
        if (optionsEnded || a.empty() || a[0] != '-') {
            if (o.file) return usage("one project at a time");
            o.file = a;
        } else if (a == "--") {
            optionsEnded = true;
        } else if (a == "--help" || a == "-h") {
            std::fputs(RENDER_HELP_TEXT, stdout);
            return 0;
        } else if (a == "--demo") {
            o.demo = true;
        } else if (a == "--no-tail") {
            o.tail = false;
        } else if (a == "--source" || a == "--pattern" || a == "--repeat" || a == "--out" || a == "--out-dir" ||
                   a == "--lang") {
            auto v = value();
            if (!v) return usage(a + " needs a value");
            if (a == "--source") {
                if (*v == "song")
                    o.source = music::ExportSource::Song;
                else if (*v == "pattern")
                    o.source = music::ExportSource::Pattern;
                else
                    return usage("--source is song or pattern");
            } else if (a == "--pattern") {
                o.pattern = *v;
            } else if (a == "--repeat") {
                o.repeat = *v;
            } else if (a == "--out") {
                o.out = *v;
            } else if (a == "--out-dir") {
                o.outDir = *v;
            } else if (*v == "en" || *v == "id") {
                lang = *v;
            } else {
                return usage("--lang is en or id");
            }
        } else {
            return usage("unknown option " + a);
        }
    }
    if (o.demo == o.file.has_value()) return usage("give a project FILE or --demo");
    if (o.out.has_value() == o.outDir.has_value()) return usage("give --out FILE.wav or --out-dir DIR");
    if (o.pattern && o.source != music::ExportSource::Pattern) return usage("--pattern goes with --source pattern");
    const std::string language = lang ? *lang : languageFromEnvironment();
    setLanguage(language);

    try {
        SampleLibrary library;
        const Project project = o.demo ? makeProject(true) : loadProject(*o.file, library);
        const music::SampleLookup samples =
            music::sampleBufferLookup(library, [&project]() -> const Project& { return project; });
        std::string patternId = project.patterns.front().id;
        if (o.pattern) {
            if (project.findPattern(*o.pattern)) {
                patternId = *o.pattern;
            } else {
                char* end = nullptr;
                const long n = std::strtol(o.pattern->c_str(), &end, 10);
                if (end == o.pattern->c_str() || *end || n < 1 || n > static_cast<long>(project.patterns.size()))
                    return usage("no pattern " + *o.pattern + " (ids or positions 1 to " +
                                 std::to_string(project.patterns.size()) + ")");
                patternId = project.patterns[n - 1].id;
            }
        }
        const int repeats = music::readRepeats(o.repeat);
        const auto plan = music::exportPlan(project, o.source, patternId, repeats);
        const double duration = music::exportDuration(plan, project, o.tail);
        if (!music::exportWithinLimit(duration)) throw UserError("Kurangi jumlah pengulangan; maksimal 10 menit.");

        const auto started = std::chrono::steady_clock::now();
        const auto buffer = music::renderExportAudio(project, plan, duration, {}, samples);
        const auto bytes = music::encodeWav(buffer->getChannelData(0), buffer->getChannelData(1),
                                            static_cast<int>(buffer->sampleRate()));
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();

        const std::filesystem::path path =
            o.out ? std::filesystem::path(*o.out) : std::filesystem::path(*o.outDir) / (filename(project.name) + ".wav");
        if (auto error = writeOut(path, std::as_bytes(std::span(bytes)))) throw std::runtime_error(error->message());

        const double seconds = static_cast<double>(buffer->length()) / buffer->sampleRate();
        std::fprintf(path == "-" ? stderr : stdout, "%zu frames, %zu bytes, %.3f s, %.0f ms render, %.1fx real time\n",
                     buffer->length(), bytes.size(),
                    seconds, ms, seconds * 1000 / ms);
        return 0;
    } catch (const std::exception& e) {
        return fail(language, e.what());
    }
}

}  // namespace

}  // namespace tembrel::cli
