#pragma once
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

#include "audio/engine/base_audio_context.h"

namespace tembrel::audio {

// The message of the UserError raised when no live output can be opened.
inline constexpr const char* NO_AUDIO_OUTPUT = "Output audio tidak tersedia. Periksa perangkat suara.";

// Where a live context's frames go: the default output through RtAudio, or
// a stand-in (tests, other back ends). Used by one AudioContext, from one
// thread at a time: open and start from the UI thread or the thread of an
// AudioContextOpening, stop from the UI thread, close from a thread of its
// own.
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
    // A wedged device may block this for good: the context waits for it only
    // briefly.
    virtual void close() = 0;
    virtual unsigned bufferFrames() const = 0;
    virtual double latencySeconds() const = 0;
};

// The default output of the first back end that has one, PulseAudio first.
// Throws UserError(NO_AUDIO_OUTPUT) when there is none. It asks the sound
// server, which may take minutes to answer or never do (a stopped
// PulseAudio): a UI thread reaches it through AudioContextOpening.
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
//
// The constructors open the device on the calling thread, which may wait on
// the sound server for minutes; a UI thread makes its context through
// AudioContextOpening. However it goes, the context closes its device on a
// thread of its own and waits for that only briefly.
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
    friend class AudioContextOpening;
    struct Device;
    struct Starting;
    struct OffThread {};
    // Suspended while `stream` is opened and started on a thread of its own.
    AudioContext(std::unique_ptr<OutputStream> stream, OffThread);
    // False while that start goes on; then true and the context runs, or the
    // start's failure is thrown.
    bool deviceStarted();

    std::unique_ptr<Device> device_;
    std::shared_ptr<Starting> starting_;
};

// A live context made without the UI thread waiting on the device. Probing
// the output, opening and starting it may each wait on a sound server that
// stopped answering, for minutes or for good, so they run on threads of
// their own; the context (made once the device's rate is known) and its
// nodes belong to the thread that polls, which makes and drops this too.
class AudioContextOpening {
public:
    using Probe = std::function<std::unique_ptr<OutputStream>()>;
    // Openings still waiting on their device; while this many are stuck, a
    // new one fails at once rather than add a thread.
    static constexpr int STUCK_LIMIT = 4;

    // Starts probing at once. Throws UserError(NO_AUDIO_OUTPUT) when
    // STUCK_LIMIT openings are still waiting.
    explicit AudioContextOpening(Probe probe = openDefaultOutput);
    // Gives up without waiting: a device that opens afterwards is closed and
    // dropped on the thread that opened it.
    ~AudioContextOpening();
    AudioContextOpening(const AudioContextOpening&) = delete;
    AudioContextOpening& operator=(const AudioContextOpening&) = delete;

    // Moves the opening on (makes the context once the probe has answered);
    // true once it has ended, and then take() answers. Does not wait on the
    // device.
    bool poll();
    // After poll() was true: the running context, or the failure thrown
    // (UserError(NO_AUDIO_OUTPUT)).
    std::unique_ptr<AudioContext> take();
    // Threads of openings that have not come back from their device yet.
    static int stuck();

private:
    struct Probing;
    std::shared_ptr<Probing> probing_;
    std::unique_ptr<AudioContext> context_;
    std::exception_ptr error_;
    bool ended_ = false;
};

}  // namespace tembrel::audio
