// A Standard MIDI File made into a project (importMidi: both readings of
// the file, the bars into patterns, the project through validation), on the
// demo's file and on files made to cost the most: the densest notes the
// model can hold, the largest file of them, 65,535 tracks, ticks in the
// billions, one huge meta event. Each reports the most memory it held
// (peak_MiB), counted by the allocator below. Target: every file within 1 s
// and 100 MB.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "composer/midi/import.h"
#include "composer/model/factory.h"
#include "music/export/midi.h"
#include "music/export/plan.h"
#include "tests/composer/midi/smf_builder.h"
// The counting operators call malloc and free; where GCC inlines both into
// one function here it takes them for a mismatched pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "tests/support/counting_new.h"

namespace {

using namespace tembrel;
using testing::MidiBytes;

void vlq(MidiBytes& out, std::uint32_t v) { testing::MidiTrack::vlq(out, v); }

MidiBytes withTracks(int format, const std::vector<MidiBytes>& bodies, int declared = -1) {
    MidiBytes out = testing::midiHeader(format, declared < 0 ? static_cast<int>(bodies.size()) : declared, 96);
    for (const auto& b : bodies) testing::appendChunk(out, "MTrk", b);
    return out;
}

// Every channel strikes every key of the model's range on every step of the
// longest song, then goes on past it until the file reaches its size limit.
MidiBytes densest(bool toTheLimit) {
    MidiBytes body;
    const std::size_t limit = toTheLimit ? midi::MAX_MIDI_FILE_BYTES - 64 : SIZE_MAX;
    for (int step = 0; step < (toTheLimit ? 1 << 20 : 2048) && body.size() < limit; ++step) {
        for (int ch = 0; ch < 16; ++ch) {
            for (int key = 24; key <= 96; ++key) {
                vlq(body, ch == 0 && key == 24 && step > 0 ? 24 : 0);
                if (key == 24) body.push_back(static_cast<std::uint8_t>(0x90 | ch));
                body.push_back(static_cast<std::uint8_t>(key));
                body.push_back(100);
            }
        }
    }
    return withTracks(0, {body});
}

MidiBytes manyTracks(std::size_t notesEach) {
    MidiBytes body;
    for (std::size_t i = 0; i < notesEach; ++i) body.insert(body.end(), {0x00, 0x90, 0x3c, 0x64, 0x18, 0x80, 0x3c, 0x40});
    return withTracks(1, std::vector<MidiBytes>(65535, body));
}

MidiBytes billions() {
    MidiBytes body;
    for (int i = 0; i < 200000; ++i) {
        body.insert(body.end(), {0xff, 0xff, 0xff, 0x7f, 0x90, static_cast<std::uint8_t>(24 + i % 73), 0x64});
    }
    return withTracks(0, {body});
}

MidiBytes hugeMeta() {
    MidiBytes body{0x00, 0xff, 0x03};
    const std::uint32_t n = static_cast<std::uint32_t>(midi::MAX_MIDI_FILE_BYTES - 64);
    vlq(body, n);
    body.resize(body.size() + n, 'x');
    body.insert(body.end(), {0x00, 0x90, 0x3c, 0x64, 0x18, 0x80, 0x3c, 0x40});
    return withTracks(0, {body});
}

MidiBytes demo() {
    const Project p = makeProject(true);
    return music::midiFile(p, music::exportPlan(p, music::ExportSource::Song, p.patterns[0].id, 16));
}

const MidiBytes& fileOf(benchmark::State& state) {
    static const std::vector<std::pair<const char*, MidiBytes>> files = [] {
        std::vector<std::pair<const char*, MidiBytes>> f;
        f.emplace_back("demo, 16 repeats", demo());
        f.emplace_back("densest song", densest(false));
        f.emplace_back("densest at 16 MiB", densest(true));
        f.emplace_back("65,535 tracks of a note", manyTracks(1));
        f.emplace_back("65,535 tracks of 30 notes", manyTracks(30));
        f.emplace_back("200,000 deltas of 2^28 ticks", billions());
        f.emplace_back("a 16 MiB track name", hugeMeta());
        return f;
    }();
    const auto& [label, bytes] = files.at(static_cast<std::size_t>(state.range(0)));
    state.SetLabel(std::string(label) + ", " + std::to_string(bytes.size() >> 10) + " KiB");
    return bytes;
}

void BM_ImportMidi(benchmark::State& state) {
    const MidiBytes& bytes = fileOf(state);
    std::size_t peak = 0, notes = 0;
    for (auto _ : state) {
        testing::PeakMemory memory;
        {
            midi::MidiImport imported = midi::importMidi(bytes, "bench");
            notes = 0;
            for (const auto& p : imported.project.patterns) notes += p.noteCount();
            benchmark::DoNotOptimize(imported);
        }
        peak = std::max(peak, memory.held());
    }
    state.counters["peak_MiB"] = static_cast<double>(peak) / (1 << 20);
    state.counters["notes"] = static_cast<double>(notes);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK(BM_ImportMidi)->Unit(benchmark::kMillisecond)->MinTime(1)->DenseRange(0, 6);

}  // namespace

BENCHMARK_MAIN();
