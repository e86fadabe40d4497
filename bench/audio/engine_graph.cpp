// Render speed of the engine: frames per second per node kind, the reverb's
// convolver alone and the setting up of its kernel, and a voice-heavy graph. Each figure is a real-time
// factor (seconds of audio per second of one core) or node-frames/s.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <vector>

#include "audio/dsp/convolver_core.h"
#include "audio/engine/engine.h"

namespace tembrel::audio {
namespace {

constexpr float RATE = 44100;

// CPU seconds of the whole process (the render runs on the offline worker):
// on a shared machine this is what one core's figure is, wall time is not.
double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// Times only the render; `build` runs untimed.
template <class Build>
double timedRender(benchmark::State& state, std::size_t frames, int channels, Build&& build) {
    state.PauseTiming();
    auto ctx = std::make_unique<OfflineAudioContext>(channels, frames, RATE);
    build(*ctx);
    state.ResumeTiming();
    const double t0 = cpuSeconds();
    ctx->renderToEnd();
    const double seconds = cpuSeconds() - t0;
    state.SetIterationTime(seconds);
    state.PauseTiming();
    ctx.reset();
    state.ResumeTiming();
    return seconds;
}

std::shared_ptr<AudioBuffer> noise(std::size_t frames, int channels, double decay) {
    auto b = std::make_shared<AudioBuffer>(channels, frames, RATE);
    std::uint32_t s = 1234567;
    for (int c = 0; c < channels; ++c) {
        auto d = b->getChannelData(c);
        for (std::size_t i = 0; i < frames; ++i) {
            s ^= s << 13, s ^= s >> 17, s ^= s << 5;
            d[i] = static_cast<float>((s / 2147483648.0 - 1) * std::pow(1 - static_cast<double>(i) / frames, decay));
        }
    }
    return b;
}

enum Kind { GAIN, GAIN_AUTOMATED, PANNER, BIQUAD, BIQUAD_AUTOMATED, SINE, SAWTOOTH, BUFFER_SOURCE, ANALYSER, COMPRESSOR };
const char* const KIND_NAMES[] = {"gain", "gain_automated", "panner", "biquad", "biquad_automated",
                                  "oscillator_sine", "oscillator_sawtooth", "buffer_source", "analyser", "compressor"};

// 64 instances of one node kind, each fed by its own sawtooth (sources
// measure themselves); node frames per second of the whole render.
void BM_NodeKind(benchmark::State& state) {
    const auto kind = static_cast<Kind>(state.range(0));
    constexpr int INSTANCES = 64;
    const std::size_t frames = static_cast<std::size_t>(RATE);  // 1 s
    auto sample = noise(frames, 1, 0);
    double total = 0;
    for (auto _ : state) {
        total += timedRender(state, frames, 2, [&](OfflineAudioContext& ctx) {
            for (int i = 0; i < INSTANCES; ++i) {
                std::shared_ptr<AudioNode> node;
                switch (kind) {
                    case SINE:
                    case SAWTOOTH: {
                        auto osc = ctx.createOscillator();
                        osc->setType(kind == SINE ? OscillatorType::Sine : OscillatorType::Sawtooth);
                        osc->frequency().setValue(110.0f + 7 * i);
                        osc->start(0);
                        osc->connect(ctx.destination());
                        continue;
                    }
                    case BUFFER_SOURCE: {
                        auto src = ctx.createBufferSource();
                        src->setBuffer(sample);
                        src->playbackRate().setValue(0.5f + 0.01f * i);
                        src->start(0);
                        src->connect(ctx.destination());
                        continue;
                    }
                    case GAIN:
                    case GAIN_AUTOMATED: {
                        auto g = ctx.createGain();
                        if (kind == GAIN_AUTOMATED) g->gain().setValueAtTime(0.001f, 0).exponentialRampToValueAtTime(1, 1);
                        node = g;
                        break;
                    }
                    case PANNER: node = ctx.createStereoPanner(); break;
                    case BIQUAD:
                    case BIQUAD_AUTOMATED: {
                        auto f = ctx.createBiquadFilter();
                        if (kind == BIQUAD_AUTOMATED) f->frequency().setValueAtTime(5800, 0).exponentialRampToValueAtTime(450, 1);
                        node = f;
                        break;
                    }
                    case ANALYSER: node = ctx.createAnalyser(); break;
                    case COMPRESSOR: node = ctx.createDynamicsCompressor(); break;
                }
                auto osc = ctx.createOscillator();
                osc->setType(OscillatorType::Sawtooth);
                osc->start(0);
                osc->connect(*node).connect(ctx.destination());
            }
        });
    }
    state.SetLabel(KIND_NAMES[kind]);
    state.counters["node_frames_per_s"] = INSTANCES * static_cast<double>(frames) * state.iterations() / total;
}
BENCHMARK(BM_NodeKind)->DenseRange(0, 9)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// The mixer's reverb: a 2.1 s stereo impulse on a stereo signal, alone.
void BM_Convolver(benchmark::State& state) {
    const std::size_t frames = static_cast<std::size_t>(RATE * 10);
    auto impulse = noise(static_cast<std::size_t>(std::ceil(RATE * 2.1)), 2, 3.3);
    auto input = noise(frames, 2, 0);
    double total = 0;
    for (auto _ : state) {
        total += timedRender(state, frames, 2, [&](OfflineAudioContext& ctx) {
            auto conv = ctx.createConvolver();
            conv->setBuffer(impulse);
            auto src = ctx.createBufferSource();
            src->setBuffer(input);
            src->start(0);
            src->connect(*conv).connect(ctx.destination());
        });
    }
    state.counters["realtime_factor"] = 10.0 * state.iterations() / total;
}
BENCHMARK(BM_Convolver)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

// Setting up the reverb's kernel for that impulse (normalised, 128-frame
// blocks, no helper thread: as the live context does), which every play
// start repeats before the first sound.
void BM_ConvolverPrepare(benchmark::State& state) {
    auto buffer = noise(static_cast<std::size_t>(std::ceil(RATE * 2.1)), 2, 3.3);
    std::vector<std::vector<float>> impulse;
    for (int ch = 0; ch < buffer->numberOfChannels(); ++ch) {
        auto data = buffer->getChannelData(ch);
        impulse.emplace_back(data.begin(), data.end());
    }
    for (auto _ : state) {
        ConvolverCore core;
        core.prepare(impulse, RATE, true, 128, false);
        benchmark::DoNotOptimize(core);
    }
}
BENCHMARK(BM_ConvolverPrepare)->Unit(benchmark::kMillisecond)->MinTime(0.5);

// V voices of oscillator -> lowpass -> enveloped gain into one compressor,
// all sounding for the whole 4 s render, notes retriggered every 0.5 s.
void BM_Voices(benchmark::State& state) {
    const int voices = static_cast<int>(state.range(0));
    constexpr double SECONDS = 4;
    const std::size_t frames = static_cast<std::size_t>(RATE * SECONDS);
    double total = 0;
    for (auto _ : state) {
        total += timedRender(state, frames, 2, [&](OfflineAudioContext& ctx) {
            auto comp = ctx.createDynamicsCompressor();
            comp->connect(ctx.destination());
            for (int v = 0; v < voices; ++v) {
                auto osc = ctx.createOscillator();
                osc->setType(v % 2 ? OscillatorType::Sawtooth : OscillatorType::Triangle);
                osc->frequency().setValue(static_cast<float>(55 * std::exp2((v % 48) / 12.0)));
                auto f = ctx.createBiquadFilter();
                f->frequency().setValue(1800);
                auto env = ctx.createGain();
                env->gain().setValue(0);
                for (double t = 0; t < SECONDS; t += 0.5) {
                    env->gain().setValueAtTime(0.0001f, t).linearRampToValueAtTime(0.02f, t + 0.01)
                        .exponentialRampToValueAtTime(0.01f, t + 0.2).exponentialRampToValueAtTime(0.0001f, t + 0.45);
                }
                osc->connect(*f).connect(*env).connect(*comp);
                osc->start(0);
                osc->stop(SECONDS);
            }
        });
    }
    state.counters["realtime_factor"] = SECONDS * state.iterations() / total;
}
BENCHMARK(BM_Voices)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
}  // namespace tembrel::audio

BENCHMARK_MAIN();
