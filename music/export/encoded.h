#pragma once
// An export in a compressed format, encoded while it renders.

#include <cstdint>
#include <vector>

#include "audio/encode/encode.h"
#include "music/export/render.h"

namespace tembrel::music {

struct EncodedExport {
    audio::AudioBufferPtr buffer;     // the render, as renderExportAudio gives it
    std::vector<std::uint8_t> bytes;  // the file, at the export's level
};

// Renders like renderExportAudio and encodes the result to `format` at the
// export's level (see exportGain). Each batch is encoded on a thread of its
// own once it is final, while the next one renders, so the encoding costs
// little more than the render on a machine with a core to spare. A render
// louder than EXPORT_PEAK must be brought down as a whole: its encoding
// starts over once the render is complete. Throws what renderExportAudio
// and the encoder throw.
EncodedExport renderEncoded(const Project& project, const ExportPlan& plan, double duration,
                            audio::EncodeFormat format, const ExportProgress& progress, const SampleLookup& samples);

}  // namespace tembrel::music
