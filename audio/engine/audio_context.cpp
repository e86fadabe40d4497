#include "audio/engine/audio_context.h"

#include <RtAudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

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
    std::unique_ptr<RtAudio> rt;
    ContextCore* core = nullptr;
    unsigned bufferFrames = BUFFER_FRAMES;
    unsigned channels = OUTPUT_CHANNELS;
    std::atomic<std::uint64_t> underruns{0};
    // Callback timing (steady_clock reads neither lock nor allocate).
    std::atomic<std::uint64_t> calls{0}, framesServed{0}, busyNanos{0}, longestNanos{0};
    // Frames of the last quantum not yet handed to the device.
    const Bus* pending = nullptr;
    int pendingPos = QUANTUM;

    // RtAudio's thread. No allocation, lock, log or wait in here.
    static int callback(void* output, void*, unsigned frames, double, RtAudioStreamStatus status, void* user) {
        auto* d = static_cast<Device*>(user);
        const auto started = std::chrono::steady_clock::now();
        DenormalsOff guard;
        if (status & RTAUDIO_OUTPUT_UNDERFLOW) d->underruns.fetch_add(1, std::memory_order_relaxed);
        auto* out = static_cast<float*>(output);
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
        const auto took = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count());
        d->calls.fetch_add(1, std::memory_order_relaxed);
        d->framesServed.fetch_add(frames, std::memory_order_relaxed);
        d->busyNanos.fetch_add(took, std::memory_order_relaxed);
        if (took > d->longestNanos.load(std::memory_order_relaxed)) d->longestNanos.store(took, std::memory_order_relaxed);
        return 0;
    }
};

namespace {

// Opens the default output of the first back end that has one; PulseAudio
// first, as the desktop's sound server.
std::unique_ptr<RtAudio> openDevice(unsigned& rate, unsigned& channels, unsigned& device) {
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
            device = rt->getDefaultOutputDevice();
            RtAudio::DeviceInfo info = rt->getDeviceInfo(device);
            if (!info.probed || info.outputChannels == 0) continue;
            channels = std::min<unsigned>(info.outputChannels, OUTPUT_CHANNELS);
            rate = info.preferredSampleRate ? info.preferredSampleRate : static_cast<unsigned>(FALLBACK_RATE);
            return rt;
        } catch (const std::exception&) {
            continue;
        }
    }
    return nullptr;
}

}  // namespace

struct AudioContext::Opened {
    std::unique_ptr<RtAudio> rt;
    unsigned rate = 0, channels = 2, device = 0;
    static Opened probe() {
        Opened o;
        o.rt = openDevice(o.rate, o.channels, o.device);
        if (!o.rt) throw UserError(NO_AUDIO_OUTPUT);
        return o;
    }
};

AudioContext::AudioContext() : AudioContext(Opened::probe()) {}

AudioContext::AudioContext(Opened&& opened)
    : BaseAudioContext(static_cast<float>(opened.rate), 2, false), device_(std::make_unique<Device>()) {
    device_->rt = std::move(opened.rt);
    device_->core = core_.get();
    device_->channels = opened.channels;
    RtAudio::StreamParameters params;
    params.deviceId = opened.device;
    params.nChannels = opened.channels;
    RtAudio::StreamOptions options;
    options.flags = RTAUDIO_MINIMIZE_LATENCY | RTAUDIO_SCHEDULE_REALTIME;
    options.numberOfBuffers = NUMBER_OF_BUFFERS;
    options.streamName = "Tembrel";
    try {
        device_->rt->openStream(&params, nullptr, RTAUDIO_FLOAT32, opened.rate, &device_->bufferFrames,
                                &Device::callback, device_.get(), &options);
        core_->setLiveRunning(true);
        device_->rt->startStream();
    } catch (const std::exception&) {
        core_->setLiveRunning(false);
        if (device_->rt->isStreamOpen()) device_->rt->closeStream();
        throw UserError(NO_AUDIO_OUTPUT);
    }
    setState(AudioContextState::Running);
}

AudioContext::~AudioContext() {
    try {
        if (device_->rt->isStreamRunning()) device_->rt->stopStream();
        if (device_->rt->isStreamOpen()) device_->rt->closeStream();
    } catch (const std::exception&) {
    }
    core_->setLiveRunning(false);
}

void AudioContext::resume() {
    core_->assertUiThread();
    if (state() == AudioContextState::Running) return;
    try {
        core_->setLiveRunning(true);
        device_->rt->startStream();
    } catch (const std::exception&) {
        core_->setLiveRunning(false);
        throw UserError(NO_AUDIO_OUTPUT);
    }
    setState(AudioContextState::Running);
}

void AudioContext::suspend() {
    core_->assertUiThread();
    if (state() != AudioContextState::Running) return;
    try {
        device_->rt->stopStream();
    } catch (const std::exception&) {
    }
    core_->setLiveRunning(false);
    setState(AudioContextState::Suspended);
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
unsigned AudioContext::bufferFrames() const { return device_->bufferFrames; }
double AudioContext::outputLatency() const {
    try {
        const long frames = device_->rt->getStreamLatency();
        return static_cast<double>(frames) / sampleRate();
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace tembrel::audio
