#pragma once
// An export's stems: one file per audible track and one for the reverb
// return, all from one render of the whole mix. Each is its channel after
// volume and pan (or the reverb's wet return) taken before the master, then
// given the master processing the mix got: the compressor's gain as the mix
// drove it, after the same look-ahead, and the master level. Written at the
// mix's export level, with each stem's rounding carried into the next, so
// the stems' samples add up to the export's own.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "music/export/render.h"

namespace tembrel::music {

struct StemSource {
    const Track* track = nullptr;  // null: the reverb return
    int number = 0;                // the track's place in the project, from 1
};

// The audible tracks (mute and solo as the export hears them) in track
// order, then the reverb return. Throws UserError when no track is audible.
std::vector<StemSource> stemSources(const Project& project);

// "<project> - <NN> <track>" or "<project> - Reverb", each name made safe as
// filename() makes it, short enough for any file system with the extension
// (".wav", no more than 5 bytes) appended.
std::string stemFileName(const Project& project, const StemSource& source);

// What a stem render writes into: frames() from a thread of the render's
// own, restart() from the thread that called renderStems, one at a time.
class StemSink {
public:
    virtual ~StemSink() = default;
    // The next frames of stem `stem` (an index into stemSources), 16-bit,
    // left and right interleaved, in order.
    virtual void frames(std::size_t stem, std::span<const std::int16_t> interleaved) = 0;
    // What was written so far is at the wrong level: start every stem again
    // from its first frame.
    virtual void restart() = 0;
};

struct StemRender {
    audio::AudioBufferPtr mix;  // the whole mix, as renderExportAudio makes it
    double gain = 1;            // the export level the stems were written at
    int passes = 1;             // 2 when the mix was too loud for unit gain
};

// Renders the plan once, handing every stem's frames to `sink` batch by
// batch as they become final. A mix louder than EXPORT_PEAK is brought down
// as a whole, so its level is known only at the end: the stems then start
// over (restart) and a second render writes them at that level. Throws what
// renderExportAudio throws and what the sink throws.
StemRender renderStems(const Project& project, const ExportPlan& plan, double duration,
                       const std::vector<StemSource>& sources, const ExportProgress& progress,
                       const SampleLookup& samples, StemSink& sink);

}  // namespace tembrel::music
