#include "music/export/render.h"

#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <map>
#include <string>
#include <thread>

#include "music/mixer/graph.h"
#include "music/mixer/timing.h"
#include "composer/model/editor_state.h"

namespace tembrel::music {

namespace {

// Where the voices have been made up to: a pattern of the plan, a step in
// it and the step's time.
struct Cursor {
    std::size_t pattern = 0;
    int step = 0;
    double time = 0;
};

}  // namespace

namespace {
std::atomic<int> renderThreads{0};  // 0: as many as the machine has
}

void setExportRenderThreads(int threads) { renderThreads.store(std::max(0, threads), std::memory_order_relaxed); }

int exportRenderThreads() {
    const int set = renderThreads.load(std::memory_order_relaxed);
    if (set > 0) return set;
    // The cores this process may run on (taskset, a container's share),
    // which may be fewer than the machine has; past eight the sixteen
    // channels share out no better.
    int cores = static_cast<int>(std::thread::hardware_concurrency());
#if defined(__linux__)
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) cores = CPU_COUNT(&cpus);
#endif
    return std::clamp(cores, 1, EXPORT_MAX_DEFAULT_THREADS);
}

std::size_t exportScheduleFrames(const Project& project, const ExportPlan& plan) {
    std::size_t notes = 0;
    for (const Pattern* pattern : plan.list)
        for (const Track& track : project.tracks)
            if (audible(project, track))
                if (const std::vector<Note>* list = pattern->find(track.id)) notes += list->size();
    const double perBatch = plan.seconds > 0 ? static_cast<double>(notes) / plan.seconds *
                                                   static_cast<double>(EXPORT_BATCH_FRAMES) / EXPORT_RATE
                                             : 0;
    std::size_t frames = EXPORT_BATCH_FRAMES;
    while (frames > EXPORT_BATCH_FRAMES / 8 && perBatch * static_cast<double>(frames) / EXPORT_BATCH_FRAMES >
                                                  static_cast<double>(EXPORT_VOICES_PER_HALT))
        frames /= 2;
    return frames;
}

audio::AudioBufferPtr renderExportAudio(const Project& project, const ExportPlan& plan, double duration,
                                        const ExportProgress& progress, const SampleLookup& samples,
                                        const std::function<void()>& afterBatch, const ExportFrames& onFrames,
                                        const std::function<void(MixerGraph&)>& onGraph) {
    const auto frames = static_cast<std::size_t>(exportFrames(duration));
    audio::OfflineAudioContext ctx(2, frames, EXPORT_RATE);
    ctx.setRenderThreads(exportRenderThreads());

    // The buffers as they are now: opening another project meanwhile
    // cannot take them away from this export.
    std::map<std::string, std::shared_ptr<const audio::AudioBuffer>, std::less<>> buffers;
    if (samples)
        for (const SampleInfo& s : project.samples)
            if (auto b = samples(s.id)) buffers.emplace(s.id, std::move(b));
    const SampleLookup pinned = [&buffers](std::string_view id) -> std::shared_ptr<const audio::AudioBuffer> {
        auto it = buffers.find(id);
        return it == buffers.end() ? nullptr : it->second;
    };

    auto graph = createGraph(ctx, project);
    if (onGraph) onGraph(*graph);
    Cursor cursor;
    auto scheduleUpTo = [&](double until) {
        while (cursor.pattern < plan.list.size() && cursor.time < until && cursor.time < duration) {
            const Pattern& pattern = *plan.list[cursor.pattern];
            schedulePatternStep(ctx, *graph, pattern, cursor.step, cursor.time, project, nullptr, pinned);
            cursor.time += stepDuration(cursor.step, project);
            if (++cursor.step >= pattern.length) {
                cursor.step = 0;
                ++cursor.pattern;
            }
        }
    };
    const double quantum = static_cast<double>(RENDER_QUANTUM) / EXPORT_RATE;
    // Voices are made at each halt for what starts before the next one.
    const std::size_t every = exportScheduleFrames(project, plan);
    std::size_t nextHalt = every;
    // At a batch's halt what ended voices sent applies at once; between
    // batches it keeps its own frame, so those halts change nothing heard.
    auto haltThere = [&](const std::function<void()>& handler) {
        scheduleUpTo(static_cast<double>(nextHalt) / EXPORT_RATE + quantum);
        const auto pending = nextHalt % EXPORT_BATCH_FRAMES == 0 ? audio::OfflineAudioContext::Pending::Apply
                                                                 : audio::OfflineAudioContext::Pending::Keep;
        if (nextHalt + RENDER_QUANTUM < ctx.length())
            ctx.suspend(static_cast<double>(nextHalt) / EXPORT_RATE, handler, pending);
    };

    std::exception_ptr failure;
    audio::AudioBufferPtr rendered;
    std::size_t handedOver = 0;  // frames given to onFrames
    std::function<void()> onSuspended = [&] {
        try {
            if (nextHalt % EXPORT_BATCH_FRAMES == 0) {
                if (onFrames) {
                    const auto halt = static_cast<std::size_t>(std::llround(ctx.currentTime() * EXPORT_RATE));
                    onFrames(ctx.target(), handedOver, halt);
                    handedOver = halt;
                }
                if (progress) progress("render", ctx.currentTime() / duration);
                if (afterBatch) afterBatch();
            }
            nextHalt += every;
            haltThere(onSuspended);
            ctx.resume();
        } catch (...) {
            // Left halted: the render ends here and the export fails.
            failure = std::current_exception();
        }
    };
    haltThere(onSuspended);
    if (progress) progress("render", 0);
    ctx.startRendering([&](audio::AudioBufferPtr buffer) { rendered = std::move(buffer); });
    while (!rendered && !failure) ctx.waitForEvents(std::chrono::milliseconds(2));
    if (failure) std::rethrow_exception(failure);
    if (onFrames) onFrames(rendered, handedOver, rendered->length());
    if (progress) progress("render", 1);
    return rendered;
}

}  // namespace tembrel::music
