// Renders a project to a WAV file exactly as the export dialog does: same
// plan, duration, graph, voices and encoding; or to FLAC, Ogg Vorbis or MP3
// from the same render, at the level the WAV would have.

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>

#include "audio/encode/encode.h"

#include "music/export/encoded.h"
#include "music/export/plan.h"
#include "music/export/render.h"
#include "music/export/wav.h"
#include "music/mixer/sample_buffers.h"
#include "music/samples/platform_decoder.h"
#include "composer/format/filename.h"
#include "composer/files/headless.h"
#include "composer/format/validate.h"
#include "composer/i18n/i18n.h"
#include "composer/model/factory.h"
#include "base/error.h"
#include "tools/command.h"
#include "tools/path_saver.h"
#include "tools/pattern_choice.h"
#include "tools/progress.h"
#include "tools/stem_files.h"

namespace tembrel::cli {

namespace {

// Declared ahead because RENDER stores its address, while the definition reaches RENDER through
// usage().
int runRender(std::span<const std::string_view> args);

const char* const RENDER_HELP_TEXT =
    "usage: tembrel-cli render (FILE... | --demo) [--source song|pattern] [--pattern ID_OR_INDEX]\n"
    "                          [--repeat N] [--no-tail] (--out FILE | --out-dir DIR | --stems DIR)\n"
    "                          [--format wav|flac|ogg|mp3] [--threads N] [--quiet] [--lang en|id]\n"
    "                          [--] [FILE...]\n"
    "\n"
    "Renders a project (or the demo) to stereo 44.1 kHz audio, exactly as the\n"
    "composer's export does, in the format the output's extension names:\n"
    "  .wav   16-bit PCM, byte for byte the export's file\n"
    "  .flac  16-bit FLAC, the same samples as the WAV\n"
    "  .ogg   Ogg Vorbis, quality 5\n"
    "  .mp3   MP3, LAME's V2 (about 190 kbit/s)\n"
    "Several projects render one after another; one that fails is reported and\n"
    "the rest go on.\n"
    "  --source song|pattern  the song arrangement (default) or one pattern\n"
    "  --pattern ID_OR_INDEX  the pattern for --source pattern: its id, or its\n"
    "                         position counted from 1 (default: the first)\n"
    "  --repeat N             1 to 16 repeats, read as the export dialog reads them\n"
    "  --no-tail              end with the last step (no reverb or sample tails)\n"
    "  --out FILE             where to write one project; - for standard output.\n"
    "                         A name without an extension gets a WAV. The file is\n"
    "                         replaced only once the whole render is on the disk\n"
    "  --out-dir DIR          write DIR/<project's name>.<format> for each project\n"
    "  --stems DIR            write one file per audible track (mute and solo as\n"
    "                         the render hears them) and one for the reverb return,\n"
    "                         DIR/<project> - <NN> <track>.<format> and\n"
    "                         DIR/<project> - Reverb.<format>, from one render:\n"
    "                         each track after its volume and pan, through the\n"
    "                         master compressor as the whole mix drove it and the\n"
    "                         master level, so that the WAV or FLAC stems add up\n"
    "                         to the render within one step of 16 bits. Existing\n"
    "                         files are replaced, each whole, once every stem is\n"
    "                         written\n"
    "  --format FORMAT        wav, flac, ogg or mp3, whatever the extension says\n"
    "                         (default with --out-dir and --stems: wav)\n"
    "  --quiet                no progress bar (drawn only when standard error is\n"
    "                         a terminal)\n"
    "  --threads N            render on N threads, 1 to 16 (default: one for each\n"
    "                         core this process may use, up to 8); any N makes\n"
    "                         the same file\n"
    "  --lang en|id           language of messages (default: from the locale)\n"
    "  --                     ends the options: what follows are FILEs\n"
    "Prints one line per project: frames, bytes, seconds, render time (encoding\n"
    "included) and real-time factor (with --stems: the number of stems, frames\n"
    "each and their bytes together), after the project's file name when there\n"
    "are several; on standard error when the audio goes to standard output.\n"
    "Exits 1 when any project failed.\n";

const Command RENDER{
    "render",
    "render projects (or the demo) to WAV, FLAC, Ogg or MP3 as the export does",
    RENDER_HELP_TEXT,
    runRender,
};

const CommandRegistration registration(RENDER);

enum class Format { Wav, Flac, Ogg, Mp3 };

struct FormatName {
    std::string_view name;
    Format format;
};
// One table serves both directions, from a typed name to the format and from the format to the
// file extension, so the two cannot drift apart.
constexpr FormatName FORMATS[] = {
    {"wav", Format::Wav}, {"flac", Format::Flac}, {"ogg", Format::Ogg}, {"mp3", Format::Mp3}};

std::optional<Format> formatNamed(std::string name) {
    // The argument is a copy, lowered in place, so "FLAC" and "flac" both match. Going through
    // unsigned char matters because tolower is undefined for negative values, which bytes above
    // 127 may be as plain char.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& f : FORMATS)
        if (f.name == name) return f.format;
    return std::nullopt;
}

std::string_view extensionOf(Format format) {
    for (const auto& f : FORMATS)
        if (f.format == format) return f.name;
    return "wav";
}

// Filled and checked once by runRender, then passed unchanged to renderOne for each project.
struct Options {
    // Besides naming the jobs, this is the list of inputs that no output may overwrite.
    std::vector<std::string> files;
    bool demo = false;
    music::ExportSource source = music::ExportSource::Song;
    std::optional<std::string> pattern;
    std::string repeat = "1";
    bool tail = true;
    bool quiet = false;
    // Empty until --format or the extension of --out sets it; renderOne then falls back to WAV.
    std::optional<Format> format;
    // Exactly one of these is set once runRender's checks have passed. renderOne relies on that
    // when it dereferences outDir without testing it.
    std::optional<std::string> out, outDir, stems;
};

// A pattern the project does not have: a usage error when one project is
// rendered, that project's failure among several.
struct NoSuchPattern : std::runtime_error {
    using std::runtime_error::runtime_error;
};

int usage(const std::string& problem) { return usageError(RENDER, problem); }

// Opens the file as the composer does, samples checked and decoded into
// the library.
Project loadProject(const std::string& path, SampleLibrary& library) {
    // The store and the decoder live only for the opening. The decoded samples stay in the
    // caller's library, which has to outlive the render.
    MemoryStore store;
    auto decoder = makePlatformDecoder();
    return openProjectFileHeadless(path, library, store, decoder.get());
}

audio::EncodeFormat codecOf(Format format) {
    // WAV has no codec and would fall through to MP3 here, so callers test for it first.
    return format == Format::Flac  ? audio::EncodeFormat::Flac
           : format == Format::Ogg ? audio::EncodeFormat::OggVorbis
                                   : audio::EncodeFormat::Mp3;
}

struct Job {
    std::optional<std::string> file;  // none: the demo
    std::string label;                // the file's name as given, for messages and the bar
};

// Renders one project and writes it; returns the summary line. `taken`
// holds the paths this run wrote, so two projects of one name in a batch
// do not overwrite each other.
std::string renderOne(const Options& o, const Job& job, std::set<std::filesystem::path>& taken) {
    // A library for each job, released with it, so a batch does not pile up the samples of all its
    // projects.
    SampleLibrary library;
    const Project project = job.file ? loadProject(*job.file, library) : makeProject(true);
    // The lookup is given a function returning a reference to the local project, so both project
    // and library must stay alive until the render is done. Being declared earlier, they are
    // destroyed later.
    const music::SampleLookup samples =
        music::sampleBufferLookup(library, [&project]() -> const Project& { return project; });
    std::string patternId = project.patterns.front().id;
    if (o.pattern) {
        const auto chosen = choosePattern(project, *o.pattern);
        // Thrown rather than returned, because only runRender knows whether this is the sole
        // project or one of several.
        if (!chosen) throw NoSuchPattern(noSuchPattern(project, *o.pattern));
        patternId = *chosen;
    }
    const int repeats = music::readRepeats(o.repeat);
    const auto plan = music::exportPlan(project, o.source, patternId, repeats);
    const double duration = music::exportDuration(plan, project, o.tail);
    // Refused before any output is opened. Three minutes repeated four times make 12 and exceed
    // the 10 named in the message. The text is translated where runRender catches it.
    if (!music::exportWithinLimit(duration)) throw UserError("Kurangi jumlah pengulangan; maksimal 10 menit.");

    const Format format = o.format.value_or(Format::Wav);
    if (o.stems) {
        // An empty codec stands for WAV. The request carries all the inputs, not just this job's,
        // so a stem can be checked against projects still to come.
        const StemsRequest request{*o.stems, format == Format::Wav ? std::nullopt : std::optional(codecOf(format)),
                                   std::string(extensionOf(format)), o.files};
        ProgressBar bar(job.label, !o.quiet);
        // Stems take their own way out: writeStems does the writing and returns the summary, and
        // shares taken with the other jobs. Nothing below runs for them.
        return writeStems(project, plan, duration, samples, request,
                          [&](std::string_view, double f) { bar.update(f); }, taken);
    }
    const std::filesystem::path path =
        o.out ? std::filesystem::path(*o.out)
              : std::filesystem::path(*o.outDir) / (filename(project.name) + "." + std::string(extensionOf(format)));
    // Made absolute and normalized so that "a/../x.wav" and "x.wav" compare as the same path. This
    // works on the text alone and does not follow symbolic links.
    const auto where = std::filesystem::absolute(path).lexically_normal();
    // Standard output is exempt because "-" is not a path there.
    if (path != "-" && taken.contains(where)) 
        throw std::runtime_error(tr("{path}: sudah ditulis oleh proses ini", {{"path", path.string()}}));
    // Compares with the inputs of the whole run: the first project's output must not replace the
    // third project's file before that one is read.
    if (auto refused = outputIsAnInput(path, o.files)) throw std::runtime_error(*refused);
    // Opened before the render: a destination that cannot be written fails
    // at once rather than minutes later.
    std::optional<AtomicFile> file;
    // Left empty for standard output; the write and the commit below use this to tell the two
    // cases apart.
    if (path != "-") {
        file.emplace();
        if (auto error = file->begin(path)) throw std::runtime_error(error->message());
    }

    // Starts after loading and decoding, so the reported time covers rendering and encoding alone.
    const auto started = std::chrono::steady_clock::now();
    audio::AudioBufferPtr buffer;
    std::vector<std::uint8_t> bytes;
    {
        // The inner block ends the bar's life, which erases it before the summary or an error is
        // printed.
        ProgressBar bar(job.label, !o.quiet);
        // Encoding has no progress of its own: the render fills the bar up
        // to the share it usually takes (most of the encoding runs alongside).
        const double share = format == Format::Wav ? 1.0 : 0.9;
        // Half of an encoded render shows as 0.5 * 0.9 = 45%, and the bar waits at 90% while the
        // encoder finishes. The name of the phase is ignored.
        const music::ExportProgress progress = [&](std::string_view, double f) { bar.update(f * share); };
        if (format == Format::Wav) {
            buffer = music::renderExportAudio(project, plan, duration, progress, samples);
            // Reads channels 0 and 1, so the buffer must be stereo.
            bytes = music::encodeWav(buffer->getChannelData(0), buffer->getChannelData(1),
                                     static_cast<int>(buffer->sampleRate()));
        } else {
            auto encoded = music::renderEncoded(project, plan, duration, codecOf(format), progress, samples);
            // The bytes are what gets written; the buffer is kept for the frame count and sample
            // rate in the summary.
            buffer = std::move(encoded.buffer);
            bytes = std::move(encoded.bytes);
        }
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    const auto out = std::as_bytes(std::span(bytes));
    auto error = file ? file->write(out) : writeAllTo(STDOUT_FILENO, out, "standard output");
    // Comes last and only after a complete write. Any exception or error before it leaves without
    // committing.
    if (!error && file) error = file->commit();
    if (error) throw std::runtime_error(error->message());
    // Recorded only after success, so a project that failed does not block a later one of the same
    // name.
    taken.insert(where);

    const double seconds = static_cast<double>(buffer->length()) / buffer->sampleRate();
    char line[160];
    // 441000 frames at 44100 Hz are 10 seconds; rendered in 500 ms, that is 10 * 1000 / 500 =
    // 20.0x real time.
    std::snprintf(line, sizeof line, "%zu frames, %zu bytes, %.3f s, %.0f ms render, %.1fx real time\n",
                  buffer->length(), bytes.size(), seconds, ms, seconds * 1000 / ms);
    return line;
}

// Reads and checks the arguments, then renders the jobs in order, catching each one's failure so
// that the next still runs.
int runRender(std::span<const std::string_view> args) {
    Options o;
    std::optional<std::string> lang;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string a(args[i]);
        // Moves the loop's own index, so the value, even one beginning with a dash, is not read
        // again as an option.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) return std::nullopt;
            return std::string(args[++i]);
        };
        // An empty argument is taken as a FILE; testing for it first also keeps a[0] on a real
        // character.
        if (optionsEnded || a.empty() || a[0] != '-') {
            o.files.push_back(a);
        } else if (a == "--") {
            optionsEnded = true;
        } else if (a == "--help" || a == "-h") {
            std::fputs(RENDER_HELP_TEXT, stdout);
            return 0;
        } else if (a == "--demo") {
            o.demo = true;
        } else if (a == "--no-tail") {
            o.tail = false;
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a == "--source" || a == "--pattern" || a == "--repeat" || a == "--out" || a == "--out-dir" || a == "--stems" ||
                   a == "--format" || a == "--lang" || a == "--threads") {
            auto v = value();
            if (!v) return usage(a + " needs a value");
            if (a == "--threads") {
                int n = 0;
                const auto [end, error] = std::from_chars(v->data(), v->data() + v->size(), n);
                // The whole text must be a number: "4x" stops before its end, " 4" does not start,
                // and a value too large for int gives an error. "-2" parses but fails the range.
                if (error != std::errc() || end != v->data() + v->size() || n < 1 || n > 16)
                    return usage("--threads is a whole number from 1 to 16");
                // Applied during parsing instead of being stored in Options; the setting holds for
                // all the projects of the run.
                music::setExportRenderThreads(n);
            } else if (a == "--source") {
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
            } else if (a == "--stems") {
                o.stems = *v;
            } else if (a == "--format") {
                o.format = formatNamed(*v);
                if (!o.format) return usage("--format is wav, flac, ogg or mp3");
            } else if (*v == "en" || *v == "id") {
                lang = *v;
            } else {
                return usage("--lang is en or id");
            }
        } else {
            return usage("unknown option " + a);
        }
    }
    // True when both are given and when neither is: demo with files compares true with true, no
    // demo and no files compares false with false.
    if (o.demo == !o.files.empty()) return usage("give project FILEs or --demo");
    // Each has_value counts as 0 or 1, so the sum is 1 exactly when one destination is given.
    if (o.out.has_value() + o.outDir.has_value() + o.stems.has_value() != 1)
        return usage("give one of --out FILE, --out-dir DIR and --stems DIR");
    if (o.out && o.files.size() > 1) return usage("--out takes one project; give --out-dir DIR for several");
    if (o.pattern && o.source != music::ExportSource::Pattern) return usage("--pattern goes with --source pattern");
    // A name without an extension (a device, -) stays a WAV, as it always was.
    const std::string extension = o.out ? std::filesystem::path(*o.out).extension().string() : "";
    // An explicit --format wins over any extension. Otherwise "mix.FLAC" gives FLAC, while "mix."
    // leaves an empty name, which matches no format and is refused.
    if (!o.format && !extension.empty()) {
        o.format = formatNamed(extension.substr(1));
        if (!o.format)
            return usage(*o.out + ": name a format with .wav, .flac, .ogg or .mp3, or give --format wav|flac|ogg|mp3");
    }
    const std::string language = lang ? *lang : languageFromEnvironment();
    setLanguage(language);

    std::vector<Job> jobs;
    if (o.demo) jobs.push_back({std::nullopt, "demo"});
    for (const auto& f : o.files) jobs.push_back({f, f});
    const bool several = jobs.size() > 1;
    // Chosen once for the run, since the summary must stay out of audio sent to standard output.
    std::FILE* summary = o.out && *o.out == "-" ? stderr : stdout;
    // Outlives the single jobs: it is how a later project learns which paths earlier ones have
    // written.
    std::set<std::filesystem::path> taken;
    int status = 0;
    for (const Job& job : jobs) {
        const std::string prefix = several ? job.label + ": " : "";
        try {
            const std::string line = renderOne(o, job, taken);
            std::fprintf(summary, "%s%s", prefix.c_str(), line.c_str());
            // Flushed per project, so a reader on a pipe sees each result as it is ready and not
            // at the end of the batch.
            std::fflush(summary);
        } catch (const NoSuchPattern& e) {
            // This handler has to stand before the one for std::exception, which would catch the
            // type as well.
            if (!several) return usage(e.what());
            // A failure is remembered: later projects that succeed do not set status back to 0.
            status = fail(language, prefix + e.what());
        } catch (const std::exception& e) {
            // Translated before the file's name goes in front of it.
            status = fail(language, prefix + trIn(language, e.what()));
        }
    }
    return status;
}

}  // namespace

}  // namespace tembrel::cli
