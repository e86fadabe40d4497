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

// Renders the plan into two channels at 44,100 Hz. Runs on the calling
// thread, which waits for the render worker; afterBatch, when given, runs
// there once per batch, and what it throws ends the render (a cancel).
// Sample buffers are taken from samples once, at the start. Throws
// UserError when a voice cannot be made, and whatever the render raises.
audio::AudioBufferPtr renderExportAudio(const Project& project, const ExportPlan& plan, double duration,
                                        const ExportProgress& progress, const SampleLookup& samples,
                                        const std::function<void()>& afterBatch = {});

}  // namespace tembrel::music
