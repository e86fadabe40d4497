// Figures for the DSP cores, printed as plain text:
//   the 2.1 s stereo reverb convolver's real-time factor and its worst quantum,
//   the compressor's frames per second.
#include "audio/dsp/compressor_core.h"
#include "audio/dsp/convolver_core.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

using namespace tembrel::audio;

namespace {

// CPU time of this thread in microseconds: on a shared machine, wall time also counts the
// time other processes ran, which says nothing about our cost.
double cpuMicros() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e6 + double(ts.tv_nsec) * 1e-3;
}

constexpr float RATE = 44100;
constexpr int QUANTUM = 128;

std::vector<std::vector<float>> reverbImpulse(int channels, std::size_t frames) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    std::vector<std::vector<float>> h(static_cast<std::size_t>(channels), std::vector<float>(frames, 0.f));
    for (auto& ch : h)
        for (std::size_t i = 0; i < frames; ++i) ch[i] = u(rng) * std::pow(1.0f - float(i) / float(frames), 2.0f);
    return h;
}

void benchConvolver(int irChannels, int inChannels) {
    const std::size_t frames = std::size_t(std::lround(2.1 * RATE));  // 92,610
    ConvolverCore core;
    core.prepare(reverbImpulse(irChannels, frames), RATE, true, QUANTUM);

    std::mt19937 rng(2);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    std::vector<float> inL(QUANTUM), inR(QUANTUM), outL(QUANTUM), outR(QUANTUM);
    const float* in[2] = {inL.data(), inR.data()};
    float* out[2] = {outL.data(), outR.data()};

    // Several runs of 20 s each: on a shared machine the best run is the cost of the code, the
    // median what a busy machine gives.
    const int warmup = 1024;
    const int quanta = int(20 * RATE / QUANTUM);
    const int runs = 7;
    std::vector<double> rtf, times;
    times.reserve(std::size_t(quanta) * runs);
    // The work differs by position in the largest partition (64 quanta); the mean per position
    // shows the heaviest kind of quantum without the machine's one-off interruptions.
    std::vector<double> phaseSum(64, 0.0);
    std::vector<int> phaseCount(64, 0);
    for (int r = 0; r < runs; ++r) {
        double total = 0;
        for (int q = 0; q < warmup + quanta; ++q) {
            for (int i = 0; i < QUANTUM; ++i) {
                inL[std::size_t(i)] = u(rng);
                inR[std::size_t(i)] = u(rng);
            }
            const double t0 = cpuMicros();
            core.process(in, inChannels, out, QUANTUM);
            const double t1 = cpuMicros();
            if (q >= warmup) {
                times.push_back(t1 - t0);
                total += t1 - t0;
                phaseSum[std::size_t(q % 64)] += t1 - t0;
                ++phaseCount[std::size_t(q % 64)];
            }
        }
        rtf.push_back(double(quanta) * QUANTUM / RATE / (total * 1e-6));
    }
    double heaviest = 0;
    for (int p = 0; p < 64; ++p) heaviest = std::max(heaviest, phaseSum[std::size_t(p)] / phaseCount[std::size_t(p)]);
    std::sort(rtf.begin(), rtf.end());
    std::sort(times.begin(), times.end());
    const double budget = 1e6 * QUANTUM / RATE;
    std::printf("convolver %d-ch impulse (%zu frames), %d-ch input: best %.0fx, median %.0fx real time; "
                "CPU time per quantum: median %.1f us, heaviest kind %.1f us on average, p99 %.1f us, p99.9 %.1f us, "
                "worst %.1f us (budget %.0f us)\n",
                irChannels, frames, inChannels, rtf.back(), rtf[rtf.size() / 2], times[times.size() / 2], heaviest,
                times[times.size() * 99 / 100], times[times.size() * 999 / 1000], times.back(), budget);
}

void benchCompressor() {
    CompressorCore core;
    core.prepare(RATE, 2);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    // Loud and quiet stretches in turn, so both attack and release paths run.
    std::vector<float> loud(QUANTUM), quiet(QUANTUM), outL(QUANTUM), outR(QUANTUM);
    for (int i = 0; i < QUANTUM; ++i) {
        loud[std::size_t(i)] = u(rng);
        quiet[std::size_t(i)] = 0.02f * u(rng);
    }
    const float* loudIn[2] = {loud.data(), loud.data()};
    const float* quietIn[2] = {quiet.data(), quiet.data()};
    float* out[2] = {outL.data(), outR.data()};
    const int quanta = int(120 * RATE / QUANTUM);
    const double t0 = cpuMicros();
    for (int q = 0; q < quanta; ++q)
        core.process((q / 64) % 2 ? loudIn : quietIn, out, 2, QUANTUM, -12, 10, 8, 0.003f, 0.14f);  // the master bus settings
    const double seconds = (cpuMicros() - t0) * 1e-6;
    const double frames = double(quanta) * QUANTUM;
    std::printf("compressor stereo: %.1f M frames/s, %.0fx real time (last reduction %.2f dB)\n", frames / seconds / 1e6,
                frames / RATE / seconds, double(core.reduction()));
}

}  // namespace

int main() {
    benchConvolver(2, 2);
    benchConvolver(2, 1);
    benchConvolver(4, 2);
    benchCompressor();
    return 0;
}
