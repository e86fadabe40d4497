#include "audio/engine/audio_context.h"

#include <RtAudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "audio/engine/render/context_core.h"
#include "audio/engine/render/denormals.h"
#include "base/error.h"

namespace tembrel::audio {

namespace {
constexpr unsigned BUFFER_FRAMES = 256;
constexpr unsigned NUMBER_OF_BUFFERS = 2;
constexpr int OUTPUT_CHANNELS = 2;
constexpr float FALLBACK_RATE = 48000;
}  // namespace

struct AudioContext::Device {
    std::unique_ptr<OutputStream> stream;
    ContextCore* core = nullptr;
    unsigned channels = OUTPUT_CHANNELS;
    // Set on the UI thread once the context owns the running device; until
    // then a callback plays silence and leaves the graph alone.
    std::atomic<bool> attached{false};
    std::atomic<std::uint64_t> underruns{0};
    // Callback timing (steady_clock reads neither lock nor allocate).
    std::atomic<std::uint64_t> calls{0}, framesServed{0}, busyNanos{0}, longestNanos{0};
    // Frames of the last quantum not yet handed to the device.
    const Bus* pending = nullptr;
    int pendingPos = QUANTUM;

    // The stream's thread. No allocation, lock, log or wait in here.
    static void render(void* user, float* out, unsigned frames, bool underflow) {
        auto* d = static_cast<Device*>(user);
        if (!d->attached.load(std::memory_order_acquire) || !d->core->beginLiveRender()) {
            // Not yet the context's, or it failed and the UI thread owns the graph.
            std::fill(out, out + static_cast<std::size_t>(frames) * d->channels, 0.0f);
            return;
        }
        const auto started = std::chrono::steady_clock::now();
        DenormalsOff guard;
        if (underflow) d->underruns.fetch_add(1, std::memory_order_relaxed);
        unsigned done = 0;
        while (done < frames) {
            if (d->pendingPos >= QUANTUM) {
                d->pending = &d->core->renderQuantum();
                d->pendingPos = 0;
            }
            const Bus& bus = *d->pending;
            const unsigned n = std::min<unsigned>(frames - done, static_cast<unsigned>(QUANTUM - d->pendingPos));
            for (unsigned i = 0; i < n; ++i) {
                const int k = d->pendingPos + static_cast<int>(i);
                const float l = bus.silent ? 0.0f : bus.data[0][k];
                const float r = bus.silent ? 0.0f : bus.data[bus.channels > 1 ? 1 : 0][k];
                if (d->channels == 1) {
                    out[(done + i)] = 0.5f * (l + r);
                } else {
                    out[(done + i) * d->channels] = l;
                    out[(done + i) * d->channels + 1] = r;
                    for (unsigned c = 2; c < d->channels; ++c) out[(done + i) * d->channels + c] = 0;
                }
            }
            d->pendingPos += static_cast<int>(n);
            done += n;
        }
        d->core->endLiveRender();
        const auto took = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count());
        d->calls.fetch_add(1, std::memory_order_relaxed);
        d->framesServed.fetch_add(frames, std::memory_order_relaxed);
        d->busyNanos.fetch_add(took, std::memory_order_relaxed);
        if (took > d->longestNanos.load(std::memory_order_relaxed)) d->longestNanos.store(took, std::memory_order_relaxed);
    }

    // Closes and frees the device on a thread of its own, waiting for that
    // at most `wait`: a wedged device may never return. The core stays alive
    // while the stream may still report into it.
    static void close(std::unique_ptr<Device> device, std::shared_ptr<ContextCore> core,
                      std::chrono::milliseconds wait) {
        struct Closing {
            std::mutex mutex;
            std::condition_variable done;
            bool closed = false;
        };
        auto closing = std::make_shared<Closing>();
        try {
            std::thread([device = device.get(), core = std::move(core), closing] {
                device->stream->close();
                delete device;
                {
                    std::lock_guard lock(closing->mutex);
                    closing->closed = true;
                }
                closing->done.notify_all();
            }).detach();
        } catch (const std::system_error&) {
            // No thread to spare: the device stays until the process ends.
            device.release();
            return;
        }
        device.release();
        std::unique_lock lock(closing->mutex);
        closing->done.wait_for(lock, wait, [&] { return closing->closed; });
    }
};

// A device opened and started on a thread of its own, shared with it.
struct AudioContext::Starting {
    std::mutex mutex;
    bool ended = false;      // open and start have returned
    bool abandoned = false;  // the context went first: the thread closes and frees the device
    std::exception_ptr error;
};

namespace {

// A back end that keeps failing on every buffer (PulseAudio's writes once its
// server is gone) reports each failure as a warning; this many buffers in a
// row count as a lost device. Single warnings (an ALSA underrun) do not.
constexpr int WARNINGS_IN_A_ROW = 32;

// RtAudio's PulseAudio back end probes through globals (the main loop it
// quits, the device list a stream's open reads): two threads probing or
// opening at once quit each other's loops. One at a time, then, across the
// process; a probe stuck on a stopped server holds the others back on their
// own threads until it returns.
std::mutex& deviceProbeMutex() {
    static std::mutex mutex;
    return mutex;
}

class RtAudioStream final : public OutputStream {
public:
    RtAudioStream(std::unique_ptr<RtAudio> rt, unsigned rate, unsigned channels, unsigned device)
        : rt_(std::move(rt)), rate_(rate), channels_(channels), device_(device) {}
    ~RtAudioStream() override { close(); }

    unsigned sampleRate() const override { return rate_; }
    unsigned channels() const override { return channels_; }

    void open(Render render, void* user, std::atomic<bool>& fault) override {
        render_ = render;
        user_ = user;
        fault_ = &fault;
        RtAudio::StreamParameters params;
        params.deviceId = device_;
        params.nChannels = channels_;
        RtAudio::StreamOptions options;
        options.flags = RTAUDIO_MINIMIZE_LATENCY | RTAUDIO_SCHEDULE_REALTIME;
        options.numberOfBuffers = NUMBER_OF_BUFFERS;
        options.streamName = "Tembrel";
        Current current(this);
        std::lock_guard probing(deviceProbeMutex());
        try {
            rt_->openStream(&params, nullptr, RTAUDIO_FLOAT32, rate_, &bufferFrames_, &callback, this, &options,
                            &onError);
        } catch (const std::exception&) {
            throw UserError(NO_AUDIO_OUTPUT);
        }
        if (!rt_->isStreamOpen()) throw UserError(NO_AUDIO_OUTPUT);
    }
    void start() override {
        Current current(this);
        try {
            // With an error callback RtAudio reports through it, not by throwing.
            rt_->startStream();
        } catch (const std::exception&) {
            throw UserError(NO_AUDIO_OUTPUT);
        }
        if (fault_->load(std::memory_order_acquire) || !rt_->isStreamRunning()) throw UserError(NO_AUDIO_OUTPUT);
    }
    void stop() override {
        Current current(this);
        try {
            if (rt_->isStreamRunning()) rt_->stopStream();
        } catch (const std::exception&) {
        }
    }
    void close() override {
        Current current(this);
        try {
            if (rt_->isStreamRunning()) rt_->stopStream();
            if (rt_->isStreamOpen()) rt_->closeStream();
        } catch (const std::exception&) {
        }
    }
    unsigned bufferFrames() const override { return bufferFrames_; }
    double latencySeconds() const override {
        try {
            return static_cast<double>(rt_->getStreamLatency()) / rate_;
        } catch (const std::exception&) {
            return 0;
        }
    }

private:
    // RtAudio's error callback carries no user pointer: it runs on the thread
    // that met the error, which is the stream's own (it set this before
    // calling us) or the caller of one of our methods.
    static thread_local RtAudioStream* current_;
    struct Current {
        explicit Current(RtAudioStream* s) : saved(current_) { current_ = s; }
        ~Current() { current_ = saved; }
        RtAudioStream* saved;
    };

    // RtAudio's thread. No allocation, lock, log or wait in here.
    static int callback(void* output, void*, unsigned frames, double, RtAudioStreamStatus status, void* user) {
        auto* s = static_cast<RtAudioStream*>(user);
        current_ = s;
        const std::uint64_t warnings = s->warnings_.load(std::memory_order_relaxed);
        if (warnings != s->warningsSeen_) {
            s->warningsSeen_ = warnings;
            if (++s->warningRun_ >= WARNINGS_IN_A_ROW) s->fault_->store(true, std::memory_order_release);
        } else {
            s->warningRun_ = 0;
        }
        s->render_(s->user_, static_cast<float*>(output), frames, (status & RTAUDIO_OUTPUT_UNDERFLOW) != 0);
        return 0;
    }
    static void onError(RtAudioError::Type type, const std::string&) {
        RtAudioStream* s = current_;
        if (!s || !s->fault_) return;
        if (type == RtAudioError::WARNING || type == RtAudioError::DEBUG_WARNING) {
            s->warnings_.fetch_add(1, std::memory_order_relaxed);
        } else {
            s->fault_->store(true, std::memory_order_release);
        }
    }

    std::unique_ptr<RtAudio> rt_;
    unsigned rate_, channels_, device_;
    unsigned bufferFrames_ = BUFFER_FRAMES;
    Render render_ = nullptr;
    void* user_ = nullptr;
    std::atomic<bool>* fault_ = nullptr;
    std::atomic<std::uint64_t> warnings_{0};
    std::uint64_t warningsSeen_ = 0;  // the stream's thread
    int warningRun_ = 0;              // ditto
};

thread_local RtAudioStream* RtAudioStream::current_ = nullptr;

}  // namespace

std::unique_ptr<OutputStream> openDefaultOutput() {
    std::vector<RtAudio::Api> apis;
    apis.push_back(RtAudio::LINUX_PULSE);
    apis.push_back(RtAudio::UNSPECIFIED);
    std::vector<RtAudio::Api> compiled;
    RtAudio::getCompiledApi(compiled);
    for (RtAudio::Api api : apis) {
        if (api != RtAudio::UNSPECIFIED && std::find(compiled.begin(), compiled.end(), api) == compiled.end()) continue;
        std::lock_guard probing(deviceProbeMutex());
        try {
            auto rt = std::make_unique<RtAudio>(api);
            rt->showWarnings(false);
            if (rt->getDeviceCount() == 0) continue;
            const unsigned device = rt->getDefaultOutputDevice();
            RtAudio::DeviceInfo info = rt->getDeviceInfo(device);
            if (!info.probed || info.outputChannels == 0) continue;
            const unsigned channels = std::min<unsigned>(info.outputChannels, OUTPUT_CHANNELS);
            const unsigned rate = info.preferredSampleRate ? info.preferredSampleRate
                                                           : static_cast<unsigned>(FALLBACK_RATE);
            return std::make_unique<RtAudioStream>(std::move(rt), rate, channels, device);
        } catch (const std::exception&) {
            continue;
        }
    }
    throw UserError(NO_AUDIO_OUTPUT);
}

namespace {

// Threads of openings that have not come back from their device.
std::atomic<int> stuckOpenings{0};

// Counts a thread of an opening from before it starts until it returns.
class StuckOpening {
public:
    StuckOpening() { stuckOpenings.fetch_add(1, std::memory_order_relaxed); }
    StuckOpening(StuckOpening&& other) noexcept : counted_(std::exchange(other.counted_, false)) {}
    StuckOpening(const StuckOpening&) = delete;
    StuckOpening& operator=(const StuckOpening&) = delete;
    StuckOpening& operator=(StuckOpening&&) = delete;
    ~StuckOpening() {
        if (counted_) stuckOpenings.fetch_sub(1, std::memory_order_relaxed);
    }

private:
    bool counted_ = true;
};

// How long a context's end waits for its device to close before leaving
// that to the closing thread: long enough for a healthy device to let go
// before the next one opens, short enough not to stall the UI thread.
constexpr std::chrono::milliseconds CLOSE_WAIT{50};

}  // namespace

AudioContext::AudioContext() : AudioContext(openDefaultOutput()) {}

AudioContext::AudioContext(std::unique_ptr<OutputStream> stream)
    : BaseAudioContext(static_cast<float>(stream->sampleRate()), 2, false), device_(std::make_unique<Device>()) {
    device_->stream = std::move(stream);
    device_->core = core_.get();
    device_->channels = device_->stream->channels();
    device_->attached.store(true, std::memory_order_release);
    device_->stream->open(&Device::render, device_.get(), core_->deviceFault());
    try {
        core_->setLiveRunning(true);
        device_->stream->start();
    } catch (...) {
        core_->setLiveRunning(false);
        device_->stream->close();
        throw;
    }
    setState(AudioContextState::Running);
}

AudioContext::AudioContext(std::unique_ptr<OutputStream> stream, OffThread)
    : BaseAudioContext(static_cast<float>(stream->sampleRate()), 2, false), device_(std::make_unique<Device>()),
      starting_(std::make_shared<Starting>()) {
    device_->stream = std::move(stream);
    device_->core = core_.get();
    device_->channels = device_->stream->channels();
    // Until deviceStarted() the render is not running as far as the graph
    // is concerned: sends apply on this thread, the callback plays silence.
    try {
        std::thread([device = device_.get(), core = core_, starting = starting_, counted = StuckOpening()] {
            std::exception_ptr error;
            try {
                device->stream->open(&Device::render, device, core->deviceFault());
                device->stream->start();
            } catch (...) {
                error = std::current_exception();
            }
            bool abandoned = false;
            {
                std::lock_guard lock(starting->mutex);
                starting->ended = true;
                starting->error = error;
                abandoned = starting->abandoned;
            }
            if (abandoned) {
                device->stream->close();
                delete device;
            }
        }).detach();
    } catch (const std::system_error&) {
        throw UserError(NO_AUDIO_OUTPUT);
    }
}

bool AudioContext::deviceStarted() {
    core_->assertUiThread();
    if (!starting_) return true;
    std::exception_ptr error;
    {
        std::lock_guard lock(starting_->mutex);
        if (!starting_->ended) return false;
        error = starting_->error;
    }
    starting_.reset();
    if (error) std::rethrow_exception(error);
    if (core_->failed() || core_->deviceFault().load(std::memory_order_acquire)) throw UserError(NO_AUDIO_OUTPUT);
    core_->setLiveRunning(true);
    device_->attached.store(true, std::memory_order_release);
    setState(AudioContextState::Running);
    return true;
}

AudioContext::~AudioContext() {
    if (starting_) {
        std::lock_guard lock(starting_->mutex);
        if (!starting_->ended) {
            // Still in the device: the thread that opens it closes and frees
            // it when (if ever) it returns.
            starting_->abandoned = true;
            device_.release();
            return;
        }
    }
    // A device can stop answering without anything having failed it yet
    // (the server stopped while nothing was sent), and then its close never
    // returns. Take the graph back from the render first, so a callback that
    // still comes plays silence, then close where that cannot hang us.
    const bool failedBefore = core_->failed();
    if (!failedBefore) core_->failLive();
    Device::close(std::move(device_), core_, failedBefore ? std::chrono::milliseconds(0) : CLOSE_WAIT);
}

void AudioContext::resume() {
    core_->assertUiThread();
    if (failed()) throw UserError(NO_AUDIO_OUTPUT);
    if (state() == AudioContextState::Running) return;
    try {
        core_->setLiveRunning(true);
        device_->stream->start();
    } catch (const std::exception&) {
        core_->setLiveRunning(false);
        throw UserError(NO_AUDIO_OUTPUT);
    }
    setState(AudioContextState::Running);
}

void AudioContext::suspend() {
    core_->assertUiThread();
    if (failed() || state() != AudioContextState::Running) return;
    device_->stream->stop();
    core_->setLiveRunning(false);
    setState(AudioContextState::Suspended);
}

bool AudioContext::failed() const { return core_->failed(); }

int AudioContext::dispatchControlEvents() {
    if (state() == AudioContextState::Closed) return 0;
    if (!core_->failed()) {
        if (!core_->deviceFault().load(std::memory_order_acquire)) return 0;
        core_->failLive();
    }
    setState(AudioContextState::Closed);
    return 1;
}

std::uint64_t AudioContext::underrunCount() const { return device_->underruns.load(std::memory_order_relaxed); }

AudioContext::CallbackLoad AudioContext::callbackLoad() const {
    CallbackLoad load;
    load.calls = device_->calls.load(std::memory_order_relaxed);
    load.frames = device_->framesServed.load(std::memory_order_relaxed);
    load.busySeconds = static_cast<double>(device_->busyNanos.load(std::memory_order_relaxed)) * 1e-9;
    load.longestSeconds = static_cast<double>(device_->longestNanos.load(std::memory_order_relaxed)) * 1e-9;
    return load;
}
unsigned AudioContext::bufferFrames() const { return device_->stream->bufferFrames(); }
double AudioContext::outputLatency() const { return device_->stream->latencySeconds(); }

// The probe of an opening, shared with the thread that runs it.
struct AudioContextOpening::Probing {
    std::mutex mutex;
    bool ended = false;
    bool abandoned = false;  // the opening went first: the thread drops what it probed
    std::unique_ptr<OutputStream> stream;
    std::exception_ptr error;
};

AudioContextOpening::AudioContextOpening(Probe probe) : probing_(std::make_shared<Probing>()) {
    if (stuck() >= STUCK_LIMIT) throw UserError(NO_AUDIO_OUTPUT);
    try {
        std::thread([probe = std::move(probe), probing = probing_, counted = StuckOpening()] {
            std::unique_ptr<OutputStream> stream;
            std::exception_ptr error;
            try {
                stream = probe();
            } catch (...) {
                error = std::current_exception();
            }
            std::unique_lock lock(probing->mutex);
            probing->ended = true;
            if (probing->abandoned) {
                lock.unlock();
                stream.reset();  // here, not where it could wait on the device
                return;
            }
            probing->stream = std::move(stream);
            probing->error = error;
        }).detach();
    } catch (const std::system_error&) {
        throw UserError(NO_AUDIO_OUTPUT);
    }
}

AudioContextOpening::~AudioContextOpening() {
    std::lock_guard lock(probing_->mutex);
    probing_->abandoned = true;
    // A stream probed but never opened lets go at once, wherever it goes.
}

bool AudioContextOpening::poll() {
    if (ended_) return true;
    try {
        if (!context_) {
            std::unique_ptr<OutputStream> stream;
            {
                std::lock_guard lock(probing_->mutex);
                if (!probing_->ended) return false;
                if (probing_->error) std::rethrow_exception(probing_->error);
                stream = std::move(probing_->stream);
            }
            if (!stream) throw UserError(NO_AUDIO_OUTPUT);
            context_.reset(new AudioContext(std::move(stream), AudioContext::OffThread{}));
        }
        if (!context_->deviceStarted()) return false;
    } catch (...) {
        error_ = std::current_exception();
        context_.reset();
    }
    ended_ = true;
    return true;
}

std::unique_ptr<AudioContext> AudioContextOpening::take() {
    if (error_) std::rethrow_exception(error_);
    if (!context_) throw std::logic_error("AudioContextOpening::take before the opening ended");
    return std::move(context_);
}

int AudioContextOpening::stuck() { return stuckOpenings.load(std::memory_order_relaxed); }

}  // namespace tembrel::audio
