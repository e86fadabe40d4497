// Opening and saving a full-size project file: three 20 MiB samples (the
// 60 MiB total limit) make an 80 MiB file, near the 85 MiB open limit.
// Opening is what the composer's open does before its question: read the
// file, repair and parse its text, validate the project, then turn each
// sample's base64 back into the audio file's bytes (the audio itself is
// decoded afterwards, per sample, and is not timed here). Target: the
// largest file in under 1 s.
//
// Reading is also measured on 85 MiB files of tiny tokens ("0,"), the most
// values a file can hold: in a member the project drops, and in its name,
// which it reads. Each read reports the most memory it held (peak_MiB, and
// peak_x as a multiple of the file's size), counted by the allocator below.
// Target: within 4 times the file and 1.5 s; the dropped member within
// 200 MB.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <unistd.h>

#include "composer/format/base64.h"
#include "base/big_buffer.h"
#include "composer/format/json_writer.h"
#include "composer/format/project_file.h"
#include "composer/model/factory.h"
#include "tests/support/counting_new.h"

namespace {

using namespace tembrel;
using testing::PeakMemory;

void reportPeak(benchmark::State& state, std::size_t peak, std::size_t fileBytes) {
    state.counters["peak_MiB"] = static_cast<double>(peak) / (1 << 20);
    state.counters["peak_x"] = static_cast<double>(peak) / static_cast<double>(fileBytes);
}

struct Fixture {
    Project project;
    std::map<std::string, std::vector<std::uint8_t>> audio;
    std::string text;
    std::filesystem::path path;

    Fixture() {
        project = makeProject(true);
        for (int i = 0; i < 3; ++i) {
            SampleInfo s{"sample_bench" + std::to_string(i), "Take", "take.wav", "audio/wav", 20 * 1024 * 1024, 12.5, 60, false};
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(s.bytes));
            std::uint32_t x = 12345u + static_cast<std::uint32_t>(i);
            for (auto& b : bytes) b = static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
            audio[s.id] = std::move(bytes);
            project.samples.push_back(s);
        }
        text = writeProjectJson(project, [&](const SampleInfo& s) -> std::optional<std::span<const std::uint8_t>> {
            return std::span<const std::uint8_t>(audio.at(s.id));
        });
        path = std::filesystem::temp_directory_path() / ("tembrel-bench-" + std::to_string(::getpid()) + ".tbq");
        std::ofstream(path, std::ios::binary) << text;
    }
    ~Fixture() { std::filesystem::remove(path); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// A small valid project with tiny tokens filling `member` up to the open
// limit.
struct TinyTokens {
    std::string text;
    std::filesystem::path path;

    explicit TinyTokens(const std::string& member) {
        text = writeProjectJson(makeProject(true));
        text.pop_back();  // "}"
        text += ",\"" + member + "\":[";
        while (text.size() + 4 <= MAX_PROJECT_FILE_BYTES) text += "0,";
        text.back() = ']';
        text += "}";
        path = std::filesystem::temp_directory_path() /
               ("tembrel-bench-" + member + "-" + std::to_string(::getpid()) + ".tbq");
        std::ofstream(path, std::ios::binary) << text;
    }
    ~TinyTokens() { std::filesystem::remove(path); }
};

// 0: the base64-heavy file; 1: tiny tokens the project drops; 2: tiny
// tokens as its name (a second "name", which wins).
const std::filesystem::path& fileOf(benchmark::State& state, std::size_t& bytes) {
    static TinyTokens dropped("junk"), named("name");
    switch (state.range(0)) {
    case 0: state.SetLabel("base64"); bytes = fixture().text.size(); return fixture().path;
    case 1: state.SetLabel("tiny tokens, dropped"); bytes = dropped.text.size(); return dropped.path;
    default: state.SetLabel("tiny tokens, read"); bytes = named.text.size(); return named.path;
    }
}

// Read + parse + validate (readProjectFile, as the composer opens a file),
// then base64 to bytes for each sample.
void BM_OpenProjectFile(benchmark::State& state) {
    auto& f = fixture();
    std::size_t peak = 0;
    for (auto _ : state) {
        PeakMemory memory;
        {
            ProjectFileContents contents = readProjectFile(f.path);
            std::size_t audioBytes = 0;
            for (const auto& s : contents.samples) audioBytes += base64ToBytes(*s.data).size();
            benchmark::DoNotOptimize(audioBytes);
            benchmark::DoNotOptimize(contents.project);
        }
        peak = std::max(peak, memory.held());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
    reportPeak(state, peak, f.text.size());
}

// Reading only: the file's bytes to a validated project, no base64.
void BM_ReadProjectFile(benchmark::State& state) {
    std::size_t bytes = 0;
    const auto& path = fileOf(state, bytes);
    std::size_t peak = 0;
    for (auto _ : state) {
        PeakMemory memory;
        {
            ProjectFileContents contents = readProjectFile(path);
            benchmark::DoNotOptimize(contents.project);
        }
        peak = std::max(peak, memory.held());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    reportPeak(state, peak, bytes);
}

// Parsing only; the peak leaves out the text, which the caller made.
void BM_ParseOnly(benchmark::State& state) {
    auto& f = fixture();
    std::size_t peak = 0;
    for (auto _ : state) {
        // Filling the buffer is the reader's cost, not the parser's.
        state.PauseTiming();
        std::string text;
        text.reserve(f.text.size() + 16);
        adviseHugePages(text.data(), text.capacity());
        text = f.text;
        state.ResumeTiming();
        PeakMemory memory;
        {
            JsonDocument doc = parseJson(std::move(text));
            benchmark::DoNotOptimize(doc);
        }
        peak = std::max(peak, memory.held());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
    reportPeak(state, peak, f.text.size());
}

// One sample's base64 text to its bytes (not audio decoding).
void BM_Base64ToBytes(benchmark::State& state) {
    auto& f = fixture();
    std::string data = bytesToBase64(f.audio.begin()->second);
    for (auto _ : state) benchmark::DoNotOptimize(base64ToBytes(data));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_WriteProjectFile(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        std::string text = writeProjectJson(f.project, [&](const SampleInfo& s) -> std::optional<std::span<const std::uint8_t>> {
            return std::span<const std::uint8_t>(f.audio.at(s.id));
        });
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}

BENCHMARK(BM_OpenProjectFile)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ReadProjectFile)->Unit(benchmark::kMillisecond)->MinTime(1)->DenseRange(0, 2);
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Base64ToBytes)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_WriteProjectFile)->Unit(benchmark::kMillisecond)->MinTime(1);

}  // namespace

BENCHMARK_MAIN();
