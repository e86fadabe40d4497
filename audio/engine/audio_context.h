#pragma once
#include <cstdint>
#include <memory>

#include "audio/engine/base_audio_context.h"

namespace tembrel::audio {

// The message of the UserError raised when no live output can be opened.
inline constexpr const char* NO_AUDIO_OUTPUT = "Output audio tidak tersedia. Periksa perangkat suara.";

// The live context: renders through RtAudio's default output at the device's
// own rate with "interactive" latency (two buffers of 256 frames where the
// back end allows). Made once and kept; running once made.
class AudioContext : public BaseAudioContext {
public:
    // Throws tembrel::UserError(NO_AUDIO_OUTPUT) when no output can be opened;
    // nothing else is affected.
    AudioContext();
    ~AudioContext() override;

    // Restarts a suspended output. Throws UserError(NO_AUDIO_OUTPUT) when the
    // device cannot be restarted. The state-change event follows.
    void resume();
    // Stops the output; the clock halts until resume().
    void suspend();

    // Buffers the device reported as underrun (output starved) so far. Any
    // thread.
    std::uint64_t underrunCount() const;
    // Time the device's callback has spent rendering, over all its calls and
    // in its longest call, to set against the buffers' own duration. Any
    // thread.
    struct CallbackLoad {
        std::uint64_t calls = 0;
        std::uint64_t frames = 0;
        double busySeconds = 0;
        double longestSeconds = 0;
    };
    CallbackLoad callbackLoad() const;
    // The back end's buffer size in frames and its latency in seconds.
    unsigned bufferFrames() const;
    double outputLatency() const;

private:
    struct Device;
    struct Opened;
    explicit AudioContext(Opened&& opened);
    std::unique_ptr<Device> device_;
};

}  // namespace tembrel::audio
