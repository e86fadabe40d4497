#pragma once
// Offline rendering of an export: one continuous graph for the whole plan,
// voices connected batch by batch about three seconds ahead of the render.

#include <functional>
#include <string_view>

#include "audio/engine/engine.h"
#include "music/export/plan.h"
#include "music/voices/voices.h"

namespace tembrel::music {

inline constexpr std::size_t EXPORT_BATCH_FRAMES = 128 * 1024;
inline constexpr std::size_t RENDER_QUANTUM = 128;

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
// Sample buffers are taken from samples once, at the start. Throws
// UserError when a voice cannot be made, and whatever the render raises.
audio::AudioBufferPtr renderExportAudio(const Project& project, const ExportPlan& plan, double duration,
                                        const ExportProgress& progress, const SampleLookup& samples,
                                        const std::function<void()>& afterBatch = {},
                                        const ExportFrames& onFrames = {});

}  // namespace tembrel::music
