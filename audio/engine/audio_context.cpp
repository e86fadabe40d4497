#include "audio/engine/audio_context.h"

#include <RtAudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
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
    std::atomic<std::uint64_t> underruns{0};
    // Callback timing (steady_clock reads neither lock nor allocate).
    std::atomic<std::uint64_t> calls{0}, framesServed{0}, busyNanos{0}, longestNanos{0};
    // Frames of the last quantum not yet handed to the device.
    const Bus* pending = nullptr;
    int pendingPos = QUANTUM;

    // The stream's thread. No allocation, lock, log or wait in here.
    static void render(void* user, float* out, unsigned frames, bool underflow) {
        auto* d = static_cast<Device*>(user);
        if (!d->core->beginLiveRender()) {
            // The context failed and the UI thread owns the graph.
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
};

namespace {

// A back end that keeps failing on every buffer (PulseAudio's writes once its
// server is gone) reports each failure as a warning; this many buffers in a
// row count as a lost device. Single warnings (an ALSA underrun) do not.
constexpr int WARNINGS_IN_A_ROW = 32;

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

AudioContext::AudioContext() : AudioContext(openDefaultOutput()) {}

AudioContext::AudioContext(std::unique_ptr<OutputStream> stream)
    : BaseAudioContext(static_cast<float>(stream->sampleRate()), 2, false), device_(std::make_unique<Device>()) {
    device_->stream = std::move(stream);
    device_->core = core_.get();
    device_->channels = device_->stream->channels();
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

AudioContext::~AudioContext() {
    if (core_->failed()) {
        // The device may be stuck inside its own thread, and closing it may
        // then never return: close it where that cannot hang the UI thread.
        // The core stays alive for a callback that still comes (it finds the
        // graph taken back and plays silence).
        Device* device = device_.release();
        try {
            std::thread([device, core = core_] {
                device->stream->close();
                delete device;
            }).detach();
        } catch (const std::system_error&) {
            // No thread to spare: the device stays until the process ends.
        }
        return;
    }
    device_->stream->close();
    core_->setLiveRunning(false);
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

}  // namespace tembrel::audio
