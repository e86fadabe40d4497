// Memory over repeated opens: the largest project opened ten times in a row
// through the composer's open flow, each time followed by what a play start
// does with samples (an engine buffer looked up for every sample). Prints
// the process's resident memory and the engine-buffer cache after each open.
//
//   bench_music_sample_cache_bench

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

#include "composer/format/json_writer.h"
#include "composer/model/factory.h"
#include "composer/ops/composer.h"
#include "music/mixer/sample_buffers.h"
#include "music/samples/platform_decoder.h"
#include "tests/composer/samples/audio_files.h"

using namespace tembrel;

namespace {

constexpr double MIB_D = 1024.0 * 1024.0;

double residentMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return -1;
}

// The limits at once: 60 MiB of encoded audio (a file near the 85 MiB open
// limit) that decodes to nearly the 96 MiB a project may hold. 16-bit WAV
// decodes to twice its size and float WAV to its own, so a mix of the two
// reaches both limits.
struct LargestProject {
    std::filesystem::path path;
    std::int64_t decoded = 0;

    LargestProject() {
        Project project = makeProject(true);
        std::map<std::string, std::vector<std::uint8_t>> audio;
        const std::uint32_t full = static_cast<std::uint32_t>(29.9 * SAMPLE_RATE);
        std::int64_t encoded = 0;
        auto add = [&](std::uint32_t frames, std::uint16_t bits) {
            const std::string id = "sample_big" + std::to_string(audio.size());
            auto bytes = testing::wavBytes(frames, 44100, 2, bits);
            project.samples.push_back(SampleInfo{id, "Take " + std::to_string(audio.size() + 1), "take.wav",
                                                 "audio/wav", static_cast<long long>(bytes.size()), frames / SAMPLE_RATE,
                                                 60, false});
            encoded += static_cast<std::int64_t>(bytes.size());
            decoded += static_cast<std::int64_t>(frames) * 2 * 4;
            audio[id] = std::move(bytes);
        };
        for (int i = 0; i < 7; ++i) add(full, 16);
        for (int i = 0; i < 2; ++i) add(full, 32);
        add(static_cast<std::uint32_t>(7.5 * SAMPLE_RATE), 32);
        const std::string text = writeProjectJson(project, [&](const SampleInfo& s) {
            return std::optional<std::span<const std::uint8_t>>(audio.at(s.id));
        });
        path = std::filesystem::temp_directory_path() / ("tembrel-cache-bench-" + std::to_string(::getpid()) + ".tbq");
        std::ofstream(path, std::ios::binary) << text;
        std::printf("project: %zu samples, %.1f MiB encoded, %.1f MiB decoded, file %.1f MiB\n",
                    project.samples.size(), encoded / MIB_D, decoded / MIB_D, text.size() / MIB_D);
    }
    ~LargestProject() { std::filesystem::remove(path); }
};

// Continues every question, as a user opening a file does.
struct AnsweringView : ComposerView {
    std::string lastToast;
    void toast(const std::string& text) override { lastToast = text; }
    void confirmAction(const std::string&, const std::string&, std::function<void()> onContinue) override {
        onContinue();
    }
    void render(View) override {}
};

// The device store keeps audio on disk, not in this process: writes are
// accepted and forgotten.
struct DiskStore : DeviceStore {
    void saveLocal(const Project&, std::function<void(bool)> done) override {
        if (done) done(true);
    }
    void readAsset(const std::string&, std::function<void(Failure, SharedBytes)> done) override {
        done(std::nullopt, nullptr);
    }
    void writeAssets(std::vector<std::pair<std::string, SharedBytes>>, DoneFn done) override { done(std::nullopt); }
};

}  // namespace

int main() {
    const LargestProject file;
    AnsweringView view;
    ManualTimers timers;
    DiskStore store;
    const auto decoder = makePlatformDecoder();
    Composer composer(ComposerServices{&view, &timers, nullptr, &store, nullptr, decoder.get(), nullptr});
    const music::SampleBuffers buffers(composer.library(), [&]() -> const Project& { return composer.project(); });
    const music::SampleLookup lookup = buffers.lookup();

    std::printf("before any open: resident %.0f MiB\n", residentMiB());
    for (int open = 1; open <= 10; ++open) {
        bool ended = false;
        composer.openProjectFile(ChosenFile{file.path.string(), file.path.filename().string(), ""}, [&] { ended = true; });
        if (!ended || composer.project().samples.size() != 10) {
            std::fprintf(stderr, "open %d failed: %s\n", open, view.lastToast.c_str());
            return 1;
        }
        for (const SampleInfo& s : composer.project().samples)
            if (!lookup(s.id)) {
                std::fprintf(stderr, "no engine buffer for %s\n", s.id.c_str());
                return 1;
            }
        timers.advance(Composer::AUTOSAVE_DELAY_MS);
        std::printf("open %2d: resident %6.0f MiB  engine-buffer cache %6.1f MiB in %2zu buffers  library %3zu samples\n",
                    open, residentMiB(), buffers.bytes() / MIB_D, buffers.count(), composer.library().size());
    }
}
