// tembrel-cli pack: a project file made from audio files, so a project can
// start from a folder of recordings. The blank project gets every file as a
// sample and one track playing each.

#include <algorithm>
#include <cstdio>
#include <optional>
#include <span>
#include <string_view>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "music/samples/platform_decoder.h"
#include "composer/files/headless.h"
#include "composer/i18n/i18n.h"
#include "composer/model/factory.h"
#include "composer/model/helpers.h"
#include "composer/ops/composer.h"
#include "composer/util/timers.h"
#include "tools/command.h"
#include "tools/file_lock.h"
#include "tools/path_saver.h"
#include "tools/progress.h"

namespace tembrel::cli {
namespace {

// Declared ahead because PACK stores its address and the definition uses PACK for its usage
// errors.
int runPack(std::span<const std::string_view> args);

const Command PACK{
    "pack",
    "make a project file from audio files, one sample and one track each",
    "usage: tembrel-cli pack --out FILE.tbq [--name NAME] [--drum | --melodic [--root NOTE]] [--quiet]\n"
    "                        [--] AUDIO...\n"
    "\n"
    "Makes a project file from audio files: a blank project with each file\n"
    "imported as a sample (with the composer's checks and limits) and one track\n"
    "playing each.\n"
    "  --out FILE     the project file to write; - for standard output\n"
    "  --name NAME    the project's name (default: the blank project's)\n"
    "  --drum         samples play as one-shots (the default)\n"
    "  --melodic      samples play pitched from the root note\n"
    "  --root NOTE    root pitch: a MIDI number (24-96) or a name such as C4 or F#3\n"
    "                 (default C4)\n"
    "  --quiet        no progress bar (drawn only when standard error is a terminal)\n"
    "  --lang en|id   language of messages (default: from the locale)\n"
    "  --             ends the options: every argument after it is an AUDIO file\n",
    runPack,
};

const CommandRegistration registration(PACK);

// Messages go to the terminal as single lines.
struct ConsoleView : ComposerView {
    // Messages are kept, not printed: runPack reads sampleStatus after the import and lastToast
    // after a failed save. Each new message replaces the one before it.
    std::string sampleStatus, lastToast;
    void toast(const std::string& text) override { lastToast = text; }
    // There is nobody to ask, so the action runs at once, as if confirmed.
    void confirmAction(const std::string&, const std::string&, std::function<void()> fn) override { fn(); }
    void render(View) override {}
    void setSampleStatus(const std::string& text) override { sampleStatus = text; }
};

// A MIDI number, or a name C..B with an optional sharp (#, ♯) and an octave.
std::optional<int> parseNote(const std::string& text) {
    // Tries the text as a number first, then compares it with the name of each pitch in range.
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    // An empty text also leaves end at the terminator, hence the first test. A complete number is
    // decided here: "60" gives 60 and "12" gives nothing, without being tried as a name. "F#3"
    // stops at its first letter and goes on to the names.
    if (!text.empty() && *end == '\0') return n >= 24 && n <= 96 ? std::optional<int>(static_cast<int>(n)) : std::nullopt;
    for (int m = 24; m <= 96; ++m) {
        std::string name = pitchName(m);
        if (name == text) return m;
        const auto sharp = name.find("\u266F");
        // The sharp sign takes three bytes in UTF-8, so three are replaced by the one-byte "#".
        // This edits name, which is why the comparison with the unedited name comes first.
        if (sharp != std::string::npos && name.replace(sharp, 3, "#") == text) return m;
    }
    return std::nullopt;
}

// Builds the project through a Composer, as the program with a window does, and saves it once at
// the end. A failure at any step before that returns without writing.
int runPack(std::span<const std::string_view> args) {
    std::string out, name, lang;
    bool drum = true, quiet = false;
    // C4, counting from C1 at 24: three octaves of 12 make 60.
    int root = 60;
    std::vector<std::string> inputs;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string a(args[i]);
        // Advances the loop's own i, so the value is skipped when the loop goes on.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) return std::nullopt;
            return std::string(args[++i]);
        };
        // A lone "-" is taken as an input here, not as an option.
        if (optionsEnded || !a.starts_with("-") || a == "-") {
            inputs.push_back(a);
        } else if (a == "--") {
            optionsEnded = true;
        } else if (a == "--out" || a == "--name" || a == "--root" || a == "--lang") {
            auto v = value();
            if (!v) return usageError(PACK, a + " needs a value");
            if (a == "--out") {
                out = *v;
            } else if (a == "--name") {
                name = *v;
            } else if (a == "--lang") {
                if (*v != "en" && *v != "id") return usageError(PACK, "--lang must be en or id");
                lang = *v;
            } else {
                // What remains of the four options is --root. It is accepted with --drum too, and
                // both settings go to the import.
                auto note = parseNote(*v);
                if (!note) return usageError(PACK, "--root needs a pitch from 24 to 96 (C1 to C7)");
                root = *note;
            }
        } else if (a == "--drum") {
            // Of --drum and --melodic, the one given last holds.
            drum = true;
        } else if (a == "--melodic") {
            drum = false;
        } else if (a == "--quiet") {
            quiet = true;
        } else {
            return usageError(PACK, "unknown option " + a);
        }
    }
    if (out.empty()) return usageError(PACK, "--out is missing");
    if (inputs.empty()) return usageError(PACK, "no AUDIO files given");
    if (lang.empty()) lang = languageFromEnvironment();
    setLanguage(lang);
    // Follows setLanguage because the refusal is already worded in the command's language.
    if (auto refused = outputIsAnInput(out, inputs)) return fail(lang, *refused);

    auto platformDecoder = makePlatformDecoder();
    if (!platformDecoder) return fail(lang, "this build cannot decode audio");
    // Without a file name to show, the empty label makes the bar start at its bracket.
    ProgressBar bar(out == "-" ? std::string() : out, !quiet);
    // Decoding is the slow part of an import: each file decoded moves the bar.
    bar.update(0);
    CountingDecoder decoder(*platformDecoder, inputs.size(), [&bar](double f) { bar.update(f); });
    ConsoleView view;
    ManualTimers timers;
    MemoryStore store;
    PathSaver saver;
    saver.out = out;
    // The composer gets addresses of the objects above. Declared after them, it is destroyed
    // before them.
    Composer composer(ComposerServices{&view, &timers, nullptr, &store, nullptr, &decoder, &saver});
    composer.loadProject(makeProject(false));
    if (!name.empty()) composer.renameProject(name);

    // Checked before the import, so no decoding is spent on a set that cannot fit. With a limit of
    // 16 and 4 tracks present, 12 files pass and 13 are refused.
    const std::size_t room = static_cast<std::size_t>(MAX_TRACKS) - composer.project().tracks.size();
    if (inputs.size() > room) return fail(lang, "Maksimal 16 track per proyek.");
    std::vector<ChosenFile> files;
    for (const auto& path : inputs) {
        const std::string fileName = std::filesystem::path(path).filename().string();
        // The type comes from the file's name, not from its contents.
        files.push_back({path, fileName, mimeForFileName(fileName)});
    }
    composer.importAudioFiles(std::move(files), ImportOptions{drum, root});
    bar.clear();  // gone before any message
    // A copy, so the loop that adds tracks does not walk a list inside the project it changes.
    const std::vector<SampleInfo> samples = composer.project().samples;
    // All or nothing: if 4 of 5 files were imported, the reasons are printed and no project is
    // written.
    if (samples.size() != inputs.size()) {
        // The lines after the first name each refused file and the reason.
        const std::string& lines = view.sampleStatus;
        const auto first = lines.find('\n');
        int status = 1;
        if (first == std::string::npos) return fail(lang, lines);
        for (std::size_t at = first + 1; at < lines.size();) {
            // The last line may lack a line break, so its end is capped at the text's size. For
            // "head\nA\nB", first is 4; "A" runs from 5 to 6, "B" from 7 to 8, and at becomes 9,
            // which ends the loop.
            const auto nl = std::min(lines.find('\n', at), lines.size());
            status = fail(lang, lines.substr(at, nl - at));
            at = nl + 1;
        }
        return status;
    }
    for (const auto& s : samples) composer.addTrack(s.id);

    WriterLock lock;
    // Taken after the slow decoding, and declared at function level so that lock is still alive
    // during the save.
    if (auto busy = lockForReplacing(lock, out, lang)) return fail(lang, *busy);
    composer.saveProjectFile();
    // The save returns nothing: success is read from the saver, and the reason for a failure from
    // the last toast.
    if (!saver.written) return fail(lang, view.lastToast);
    return 0;
}

}  // namespace

}  // namespace tembrel::cli
