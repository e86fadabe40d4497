// Autosave cost at the model's limits (16 tracks, 8 patterns of 2,048
// notes): the part the UI thread pays (writing the project's text and
// handing it to the worker) and the whole save to commit. Also the restore
// of that project and a 20 MiB sample write.

#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>

#include "composer/format/json_writer.h"
#include "composer/store/local_store.h"
#include "composer/store/project_codec.h"
#include "tests/composer/store/store_fixture.h"

namespace tembrel {
namespace {

using Clock = std::chrono::steady_clock;
using testing::projectAtLimits;
using testing::ScratchDir;
using testing::UiQueue;

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// UI-thread time of saveLocal: the project written as text and queued. The
// reported time is the calling thread's CPU time, so other load on the
// machine does not count; wall_ms is the same call's wall-clock time.
void BM_AutosaveUiThread(benchmark::State& state) {
    ScratchDir folder;
    UiQueue ui;
    LocalStore store(folder.path(), ui.poster(), {}, fileFormatCodec());
    const Project project = projectAtLimits("Limits");
    double wall = 0;
    for (auto _ : state) {
        bool ended = false;
        const auto start = Clock::now();
        const double cpuStart = threadSeconds();
        store.saveLocal(project, [&] { ended = true; });
        state.SetIterationTime(threadSeconds() - cpuStart);
        wall += std::chrono::duration<double>(Clock::now() - start).count();
        ui.runUntil([&] { return ended; });
    }
    state.counters["wall_ms"] = wall * 1000 / static_cast<double>(state.iterations());
    state.counters["json_bytes"] = static_cast<double>(writeProjectJson(project).size());
}
BENCHMARK(BM_AutosaveUiThread)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

// From saveLocal to the commit's completion back on the UI thread.
void BM_AutosaveToCommit(benchmark::State& state) {
    ScratchDir folder;
    UiQueue ui;
    LocalStore store(folder.path(), ui.poster(), {}, fileFormatCodec());
    const Project project = projectAtLimits("Limits");
    for (auto _ : state) {
        bool ended = false;
        store.saveLocal(project, [&] { ended = true; });
        ui.runUntil([&] { return ended; });
    }
}
BENCHMARK(BM_AutosaveToCommit)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// Start-up restore of that project: read, parse, validate.
void BM_RestoreAtLimits(benchmark::State& state) {
    ScratchDir folder;
    {
        UiQueue ui;
        LocalStore store(folder.path(), ui.poster(), {}, fileFormatCodec());
        bool ended = false;
        store.saveLocal(projectAtLimits("Limits"), [&] { ended = true; });
        ui.runUntil([&] { return ended; });
    }
    for (auto _ : state) {
        UiQueue ui;
        LocalStore store(folder.path(), ui.poster(), {}, fileFormatCodec());
        bool ended = false;
        store.restoreSavedProject([](Project&, auto done) { done(std::nullopt); },
                                  [&](RestoreResult r) {
                                      if (r.kind != RestoreResult::Kind::Restored) std::abort();
                                      ended = true;
                                  });
        ui.runUntil([&] { return ended; });
    }
}
BENCHMARK(BM_RestoreAtLimits)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// One dbWrite of a sample at the file limit (20 MiB), to commit.
void BM_AssetWrite20MiB(benchmark::State& state) {
    ScratchDir folder;
    UiQueue ui;
    LocalStore store(folder.path(), ui.poster(), {}, fileFormatCodec());
    const Bytes audio(20 * 1024 * 1024, 0x5a);
    int n = 0;
    for (auto _ : state) {
        KeyValues pairs;
        pairs.emplace_back("sample_bench" + std::to_string(n++), audio);
        bool ended = false;
        store.dbWrite(ObjectStore::Assets, std::move(pairs), [&](const WriteResult& r) {
            if (r.error) std::abort();
            ended = true;
        });
        ui.runUntil([&] { return ended; });
    }
}
BENCHMARK(BM_AssetWrite20MiB)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

// Why the text is written on the worker: the two halves of a snapshot.
void BM_SnapshotCopy(benchmark::State& state) {
    const Project project = projectAtLimits("Limits");
    for (auto _ : state) {
        Project copy = project;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_SnapshotCopy)->Unit(benchmark::kMillisecond);

void BM_SnapshotJson(benchmark::State& state) {
    const Project project = projectAtLimits("Limits");
    for (auto _ : state) benchmark::DoNotOptimize(writeProjectJson(project));
}
BENCHMARK(BM_SnapshotJson)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tembrel

BENCHMARK_MAIN();
