// tembrel-cli pack: a project file made from audio files, so a project can
// start from a folder of recordings. The blank project gets every file as a
// sample and one track playing each.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "composer/files/headless.h"
#include "composer/i18n/i18n.h"
#include "composer/model/factory.h"
#include "composer/model/helpers.h"
#include "composer/ops/composer.h"
#include "composer/util/timers.h"

namespace tembrel::cli {
namespace {

constexpr const char* PACK_USAGE =
    "usage: tembrel-cli pack --out FILE.tbq [--name NAME] [--drum | --melodic [--root NOTE]] AUDIO...\n";

constexpr const char* PACK_HELP =
    "Makes a project file from audio files: a blank project with each file\n"
    "imported as a sample and one track playing each.\n"
    "  --out FILE     the project file to write\n"
    "  --name NAME    the project's name (default: the blank project's)\n"
    "  --drum         samples play as one-shots (the default)\n"
    "  --melodic      samples play pitched from the root note\n"
    "  --root NOTE    root pitch as a MIDI number (24-96) or a name such as C4 or F#3 (default C4)\n";

// Messages go to the terminal as single lines.
struct ConsoleView : ComposerView {
    std::string sampleStatus, lastToast;
    void toast(const std::string& text) override { lastToast = text; }
    void confirmAction(const std::string&, const std::string&, std::function<void()> fn) override { fn(); }
    void render(View) override {}
    void setSampleStatus(const std::string& text) override { sampleStatus = text; }
};

// Writes beside the destination and renames over it once complete, so a
// failed write never leaves half a file under the name.
struct PathSaver : FileSaver {
    std::filesystem::path out;
    bool written = false;
    void downloadBlob(std::shared_ptr<const std::string> bytes, const std::string&, const std::string&,
                      DoneFn done) override {
        const auto tmp = out.parent_path() / (".tembrel-pack-" + uid() + ".tmp");
        {
            std::ofstream f(tmp, std::ios::binary);
            f.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
            f.flush();
            if (!f) {
                std::error_code ec;
                std::filesystem::remove(tmp, ec);
                return done("cannot write " + tmp.string());
            }
        }
        std::error_code ec;
        std::filesystem::rename(tmp, out, ec);
        if (ec) {
            std::filesystem::remove(tmp, ec);
            return done(ec.message());
        }
        written = true;
        done(std::nullopt);
    }
};

// A MIDI number, or a name C..B with an optional sharp (#, ♯) and an octave.
std::optional<int> parseNote(const std::string& text) {
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    if (!text.empty() && *end == '\0') return n >= 24 && n <= 96 ? std::optional<int>(static_cast<int>(n)) : std::nullopt;
    for (int m = 24; m <= 96; ++m) {
        std::string name = pitchName(m);
        if (name == text) return m;
        const auto sharp = name.find("\u266F");
        if (sharp != std::string::npos && name.replace(sharp, 3, "#") == text) return m;
    }
    return std::nullopt;
}

std::string environmentLanguage() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* v = std::getenv(var); v && *v) return detectLanguage(v);
    return "en";
}

}  // namespace

int packCommand(const std::vector<std::string>& args) {
    std::string out, name;
    bool drum = true;
    int root = 60;
    std::vector<std::string> inputs;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> const std::string* { return i + 1 < args.size() ? &args[++i] : nullptr; };
        if (a == "--help" || a == "-h") {
            std::fputs(PACK_USAGE, stdout);
            std::fputs(PACK_HELP, stdout);
            return 0;
        } else if (a == "--out") {
            auto v = value();
            if (!v) return std::fputs(PACK_USAGE, stderr), 2;
            out = *v;
        } else if (a == "--name") {
            auto v = value();
            if (!v) return std::fputs(PACK_USAGE, stderr), 2;
            name = *v;
        } else if (a == "--drum") {
            drum = true;
        } else if (a == "--melodic") {
            drum = false;
        } else if (a == "--root") {
            auto v = value();
            auto note = v ? parseNote(*v) : std::nullopt;
            if (!note) {
                std::fprintf(stderr, "tembrel-cli pack: --root needs a pitch from 24 to 96 (C1 to C7)\n");
                return 2;
            }
            root = *note;
        } else if (a.starts_with("--")) {
            std::fprintf(stderr, "tembrel-cli pack: unknown option %s\n%s", a.c_str(), PACK_USAGE);
            return 2;
        } else {
            inputs.push_back(a);
        }
    }
    if (out.empty() || inputs.empty()) {
        std::fputs(PACK_USAGE, stderr);
        return 2;
    }
    setLanguage(environmentLanguage());

    auto decoder = makePlatformDecoder();
    if (!decoder) {
        std::fprintf(stderr, "tembrel-cli pack: this build cannot decode audio\n");
        return 1;
    }
    ConsoleView view;
    ManualTimers timers;
    MemoryStore store;
    PathSaver saver;
    saver.out = out;
    Composer composer(ComposerServices{&view, &timers, nullptr, &store, nullptr, decoder.get(), &saver});
    composer.loadProject(makeProject(false));
    if (!name.empty()) composer.renameProject(name);

    const std::size_t room = static_cast<std::size_t>(MAX_TRACKS) - composer.project().tracks.size();
    if (inputs.size() > room) {
        std::fprintf(stderr, "%s\n", tr("Maksimal 16 track per proyek.").c_str());
        return 1;
    }
    std::vector<ChosenFile> files;
    for (const auto& path : inputs) {
        const std::string fileName = std::filesystem::path(path).filename().string();
        files.push_back({path, fileName, mimeForFileName(fileName)});
    }
    composer.importAudioFiles(std::move(files), ImportOptions{drum, root});
    const auto& samples = composer.project().samples;
    if (samples.size() != inputs.size()) {
        // Every line after the first names a file and why it was refused.
        const std::string& lines = view.sampleStatus;
        const auto first = lines.find('\n');
        std::fprintf(stderr, "%s\n", first == std::string::npos ? lines.c_str() : lines.substr(first + 1).c_str());
        return 1;
    }
    for (const auto& s : std::vector<SampleInfo>(samples)) composer.addTrack(s.id);

    composer.saveProjectFile();
    if (!saver.written) {
        std::fprintf(stderr, "%s\n", view.lastToast.c_str());
        return 1;
    }
    return 0;
}

}  // namespace tembrel::cli
