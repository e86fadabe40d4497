#pragma once
// Offline rendering of an export: one continuous graph for the whole plan,
// voices made a little ahead of the render, frames handed on batch by batch.

#include <functional>
#include <string_view>

#include "audio/engine/engine.h"
#include "music/export/plan.h"
#include "music/voices/voices.h"

namespace tembrel::music {

struct MixerGraph;

inline constexpr std::size_t EXPORT_BATCH_FRAMES = 128 * 1024;
// The render halts to make the voices that start before its next halt. A
// busy project halts up to eight times a batch, so that its voices are made
// at most 0.37 s ahead rather than 3 s and few wait in the graph, silent,
// for their turn; a sparse one halts once a batch, as a halt costs two
// thread switches.
inline constexpr std::size_t EXPORT_VOICES_PER_HALT = 256;

// The frames from one such halt to the next: a batch, halved while more
// than EXPORT_VOICES_PER_HALT notes start in that time on average, down to
// an eighth.
std::size_t exportScheduleFrames(const Project& project, const ExportPlan& plan);
inline constexpr std::size_t RENDER_QUANTUM = 128;

// Threads an export renders on: by default one for each core the process
// may use, up to EXPORT_MAX_DEFAULT_THREADS; set once (the command line's
// --threads) before any export starts. The bytes are the same for every
// count.
inline constexpr int EXPORT_MAX_DEFAULT_THREADS = 8;
void setExportRenderThreads(int threads);
int exportRenderThreads();

// Stage ("render", "transfer", "choose") and a fraction from 0 to 1.
using ExportProgress = std::function<void(std::string_view stage, double fraction)>;

// Frames [from, to) of the render's buffer are final: they stay as they are
// while the render goes on, and may be read from any thread.
using ExportFrames = std::function<void(const audio::AudioBufferPtr& buffer, std::size_t from, std::size_t to)>;

// Renders the plan into two channels at 44,100 Hz. Runs on the calling
// thread, which waits for the render worker; afterBatch, when given, runs
// there once per batch, and what it throws ends the render (a cancel).
// onFrames, when given, runs there too, with each batch of frames as it
// becomes final, in order, the last once the render is complete.
// Sample buffers are taken from samples once, at the start. onGraph, when
// given, runs once the mixer graph is built, before the render starts (the
// stems' taps). Throws UserError when a voice cannot be made, and whatever
// the render raises.
audio::AudioBufferPtr renderExportAudio(const Project& project, const ExportPlan& plan, double duration,
                                        const ExportProgress& progress, const SampleLookup& samples,
                                        const std::function<void()>& afterBatch = {},
                                        const ExportFrames& onFrames = {},
                                        const std::function<void(MixerGraph&)>& onGraph = {});

}  // namespace tembrel::music
