#include "music/export/render.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <map>
#include <string>

#include "music/mixer/graph.h"
#include "music/mixer/timing.h"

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

audio::AudioBufferPtr renderExportAudio(const Project& project, const ExportPlan& plan, double duration,
                                        const ExportProgress& progress, const SampleLookup& samples,
                                        const std::function<void()>& afterBatch, const ExportFrames& onFrames) {
    const auto frames = static_cast<std::size_t>(exportFrames(duration));
    audio::OfflineAudioContext ctx(2, frames, EXPORT_RATE);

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
    std::size_t boundary = EXPORT_BATCH_FRAMES;
    scheduleUpTo(static_cast<double>(boundary) / EXPORT_RATE + quantum);

    std::exception_ptr failure;
    audio::AudioBufferPtr rendered;
    std::size_t handedOver = 0;  // frames given to onFrames
    std::function<void()> onSuspended = [&] {
        try {
            if (onFrames) {
                const auto halt = static_cast<std::size_t>(std::llround(ctx.currentTime() * EXPORT_RATE));
                onFrames(ctx.target(), handedOver, halt);
                handedOver = halt;
            }
            if (progress) progress("render", ctx.currentTime() / duration);
            if (afterBatch) afterBatch();
            boundary += EXPORT_BATCH_FRAMES;
            scheduleUpTo(static_cast<double>(boundary) / EXPORT_RATE + quantum);
            if (boundary + RENDER_QUANTUM < ctx.length())
                ctx.suspend(static_cast<double>(boundary) / EXPORT_RATE, onSuspended);
            ctx.resume();
        } catch (...) {
            // Left halted: the render ends here and the export fails.
            failure = std::current_exception();
        }
    };
    if (boundary + RENDER_QUANTUM < ctx.length()) ctx.suspend(static_cast<double>(boundary) / EXPORT_RATE, onSuspended);
    if (progress) progress("render", 0);
    ctx.startRendering([&](audio::AudioBufferPtr buffer) { rendered = std::move(buffer); });
    while (!rendered && !failure) ctx.waitForEvents(std::chrono::milliseconds(2));
    if (failure) std::rethrow_exception(failure);
    if (onFrames) onFrames(rendered, handedOver, rendered->length());
    if (progress) progress("render", 1);
    return rendered;
}

}  // namespace tembrel::music
