#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/engine/base_audio_context.h"

namespace tembrel::audio {

// The message of the UserError raised when no live output can be opened.
inline constexpr const char* NO_AUDIO_OUTPUT = "Output audio tidak tersedia. Periksa perangkat suara.";

// Where a live context's frames go: the default output through RtAudio, or
// a stand-in (tests, other back ends). Used by one AudioContext; open, start,
// stop and close come from its UI thread.
class OutputStream {
public:
    // Fills `out` with `frames` interleaved frames of channels() floats. Runs
    // on the stream's own thread; `underflow` when the device starved since
    // the last call.
    using Render = void (*)(void* user, float* out, unsigned frames, bool underflow);

    virtual ~OutputStream() = default;
    virtual unsigned sampleRate() const = 0;
    virtual unsigned channels() const = 0;
    // Prepares the stream to call `render`. A failure that comes later (the
    // device lost, its server gone) is stored into `fault`, from any thread,
    // without allocating or locking. Throws UserError(NO_AUDIO_OUTPUT).
    virtual void open(Render render, void* user, std::atomic<bool>& fault) = 0;
    // Throws UserError(NO_AUDIO_OUTPUT) when the device will not start.
    virtual void start() = 0;
    virtual void stop() = 0;
    // After a failure this runs on a thread of its own: a wedged device may
    // block it for good.
    virtual void close() = 0;
    virtual unsigned bufferFrames() const = 0;
    virtual double latencySeconds() const = 0;
};

// The default output of the first back end that has one, PulseAudio first.
// Throws UserError(NO_AUDIO_OUTPUT) when there is none.
std::unique_ptr<OutputStream> openDefaultOutput();

// The live context: renders through an OutputStream (by default RtAudio's
// default output at the device's own rate with "interactive" latency, two
// buffers of 256 frames where the back end allows). Made once and kept;
// running once made.
//
// A device that stops serving the context fails it: when its callback makes
// no progress for LIVE_STALL_LIMIT while a send waits on a full command
// queue, or when the back end reports an error (seen at the next send or
// dispatch). Then failed() is true, the UI thread owns the graph and no send
// waits again, and dispatchEvents() moves the state to Closed (onStateChange
// follows). A failed context stays failed; make a new one to play again.
class AudioContext : public BaseAudioContext {
public:
    // Throws tembrel::UserError(NO_AUDIO_OUTPUT) when no output can be opened;
    // nothing else is affected.
    AudioContext();
    // Renders into `stream` (not yet opened). Throws like the default.
    explicit AudioContext(std::unique_ptr<OutputStream> stream);
    ~AudioContext() override;

    // Restarts a suspended output. Throws UserError(NO_AUDIO_OUTPUT) when the
    // device cannot be restarted or the context failed. The state-change
    // event follows.
    void resume();
    // Stops the output; the clock halts until resume().
    void suspend();
    // Any thread.
    bool failed() const;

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

protected:
    int dispatchControlEvents() override;

private:
    struct Device;
    std::unique_ptr<Device> device_;
};

}  // namespace tembrel::audio
