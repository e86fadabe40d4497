// The composer's two costs that a user waits on: an undo step of a project
// at the limits, and opening the largest project file end to end (read,
// parse, validate, base64, decode every sample, store, load).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "music/samples/platform_decoder.h"
#include "composer/format/json_writer.h"
#include "composer/files/headless.h"
#include "composer/files/project_files.h"
#include "composer/i18n/i18n.h"
#include "composer/model/factory.h"
#include "composer/model/helpers.h"
#include "composer/ops/composer.h"
#include "composer/util/timers.h"

namespace tembrel {
namespace {

// 16 tracks, 8 patterns of 64 steps with 2,048 notes each.
Project projectAtTheLimits() {
    Project p = makeProject(false);
    // Each pattern holds one note list per track, so a new track gets an empty list in all of
    // them. The note loop below indexes lists 0 to 15 and relies on this.
    while (p.tracks.size() < 16) {
        Track t = makeTrack(p, "pad");
        for (auto& pat : p.patterns) pat.notes.push_back(NoteList{t.id, {}});
        p.tracks.push_back(t);
    }
    // Copied out before clear() destroys the pattern it comes from. The copy keeps its 16 note
    // lists.
    Pattern first = p.patterns[0];
    first.length = 64;
    p.patterns.clear();
    for (int i = 0; i < 8; ++i) {
        Pattern pat = first;
        // A fresh id for each copy, or all eight patterns would share the first one's.
        pat.id = uid();
        pat.name = std::string("Pattern ") + static_cast<char>('A' + i);
        // Sixteen consecutive n give one note to each track, then the step moves on, so a track
        // gets 128 notes, two per step. n = 0 and n = 1024 both fall on track 0, step 0, but at
        // pitches 40 and 64, so they are not the same note twice.
        for (int n = 0; n < 2048; ++n)
            pat.notes[static_cast<std::size_t>(n % 16)].notes.push_back(makeNote(n / 16 % 64, 40 + n % 40, 1 + n % 4, 0.7));
        p.patterns.push_back(std::move(pat));
    }
    // Set only now, because the song must name a pattern that exists and the ids are new.
    p.song.assign(32, p.patterns[0].id);
    return p;
}

// A view that shows nothing. It keeps the confirmed action in pending instead of asking, so the
// benchmark can tell whether a question came up and then run the answer itself.
struct QuietView : ComposerView {
    std::string lastToast;
    std::function<void()> pending;
    void toast(const std::string& t) override { lastToast = t; }
    void confirmAction(const std::string&, const std::string&, std::function<void()> fn) override { pending = std::move(fn); }
    void render(View) override {}
};

void BM_UndoSnapshotAtTheLimits(benchmark::State& state) {
    setLanguage("en");
    const Project p = projectAtTheLimits();
    // The snapshot is also destroyed inside the loop, so its release is part of the time.
    for (auto _ : state) {
        Snapshot s = Snapshot::of(p);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_UndoSnapshotAtTheLimits)->Unit(benchmark::kMillisecond);

// A whole recorded edit: remember() of that project, the change, changed().
void BM_RecordedEditAtTheLimits(benchmark::State& state) {
    setLanguage("en");
    QuietView view;
    ManualTimers timers;
    Composer c(ComposerServices{&view, &timers});
    c.loadProject(projectAtTheLimits());
    int bpm = 41;
    // The tempo runs from 41 to 239 and starts again, so no call repeats the value of the call
    // before it.
    for (auto _ : state) {
        c.changeTempo(bpm);
        bpm = bpm == 239 ? 41 : bpm + 1;
    }
}
BENCHMARK(BM_RecordedEditAtTheLimits)->Unit(benchmark::kMillisecond);

// A 44.1 kHz stereo float WAV: it decodes to its own size, so 60 MiB of
// them stay within the decoded limit.
std::vector<std::uint8_t> floatWav(std::uint32_t frames) {
    // Eight bytes per frame: two channels of 4-byte floats. 30 seconds are 1,323,000 frames, or
    // 10,584,000 bytes.
    const std::uint32_t data = frames * 8;
    std::vector<std::uint8_t> out(44 + data);
    // Copies the host's byte order as it is, so the header is right on a little-endian machine, as
    // WAV requires.
    auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&out[at], &v, 4); };
    auto put16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(&out[at], &v, 2); };
    std::memcpy(&out[0], "RIFF", 4);
    // The RIFF size leaves out its own field and the tag before it: 44 + data - 8.
    put32(4, 36 + data);
    std::memcpy(&out[8], "WAVEfmt ", 8);
    put32(16, 16);
    // Format 3 is IEEE float, which goes with the 32 bits per sample below.
    put16(20, 3);
    put16(22, 2);
    put32(24, 44100);
    put32(28, 44100 * 8);
    put16(32, 8);
    put16(34, 32);
    std::memcpy(&out[36], "data", 4);
    put32(40, data);
    // A repeatable scatter of values from -0.25 to just under 0.25; i = 1 gives 1919 and so
    // 0.22975. The product wraps for large i, which is defined for unsigned numbers.
    for (std::uint32_t i = 0; i < frames * 2; ++i) {
        const float v = 0.25f * static_cast<float>((i * 7919u) % 2000u) / 1000.0f - 0.25f;
        std::memcpy(&out[44 + i * 4], &v, 4);
    }
    return out;
}

// The largest file: 60 MiB of samples (85 MiB with base64 and the notes
// of a project at the limits, padded to exactly 85 MiB).
std::filesystem::path largestProjectFile() {
    const auto path = std::filesystem::temp_directory_path() / "tembrel-bench-largest.tbq";
    Project p = projectAtTheLimits();
    std::map<std::string, std::vector<std::uint8_t>> audio;
    // The budget counts whole WAV files, headers included. Five takes of 30 seconds use 52,920,220
    // bytes; the sixth gets the remaining 9,994,340, which is 1,249,287 frames and the header, and
    // leaves exactly 0.
    std::int64_t left = 60LL * 1024 * 1024;
    for (int i = 0; left > 44; ++i) {
        const std::uint32_t frames =
            static_cast<std::uint32_t>(std::min<std::int64_t>(30 * 44100, (left - 44) / 8));
        auto bytes = floatWav(frames);
        left -= static_cast<std::int64_t>(bytes.size());
        SampleInfo s{"sample_b" + std::to_string(i), "take " + std::to_string(i), "take.wav", "audio/wav",
                     static_cast<long long>(bytes.size()), frames / 44100.0, 60, false};
        // Each sample becomes the sound of its own track; the six samples fit in the 16 tracks.
        p.tracks[static_cast<std::size_t>(i)].type = s.id;
        p.samples.push_back(s);
        audio[s.id] = std::move(bytes);
    }
    // The spans point into audio, which must stay unchanged until the text is written.
    std::string text = writeProjectJson(p, [&](const SampleInfo& s) -> std::optional<std::span<const std::uint8_t>> {
        return std::span<const std::uint8_t>(audio.at(s.id));
    });
    // JSON allows white space after its last brace, so the padding changes the size and not the
    // content. The test keeps the subtraction from going below zero.
    if (text.size() < MAX_PROJECT_FILE_BYTES)
        text.append(static_cast<std::size_t>(MAX_PROJECT_FILE_BYTES) - text.size(), ' ');
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
    return path;
}

void BM_OpenLargestProjectFile(benchmark::State& state) {
    setLanguage("en");
    const auto path = largestProjectFile();
    auto decoder = makePlatformDecoder();
    if (!decoder) {
        state.SkipWithError("no audio decoder in this build");
        return;
    }
    // Every pass gets an empty store and a new composer, so nothing from the last open is reused.
    // The decoder is shared and outlives them all.
    for (auto _ : state) {
        QuietView view;
        ManualTimers timers;
        MemoryStore store;
        Composer c(ComposerServices{&view, &timers, nullptr, &store, nullptr, decoder.get()});
        c.openProjectFile(ChosenFile{path.string(), "largest.tbq", ""});
        // No pending action means the open ended without its question, and the last toast becomes
        // the error text.
        if (!view.pending) {
            state.SkipWithError(view.lastToast.c_str());
            break;
        }
        // Answers the question with yes, which runs the rest of the open inside the timed pass.
        view.pending();
        benchmark::DoNotOptimize(c.project().samples.size());
    }
    // Given per pass; the library multiplies by the passes and divides by the time.
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(MAX_PROJECT_FILE_BYTES) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
    std::filesystem::remove(path);
}
BENCHMARK(BM_OpenLargestProjectFile)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tembrel

BENCHMARK_MAIN();
