// Our real FFT against FFTW (single precision) at the convolver's transform sizes: twice each
// level's partition for the engine's 128-frame quantum (128, 1024, 8192). One iteration is a
// forward and an inverse transform, as the convolver runs them; FFTW's plans are made once and
// run with the new-array interface on buffers the plan did not see. per_transform is CPU time.
//   Ours             our Stockham transform, split spectra
//   RealFft          what the convolver runs: FFTW where it measured faster, ours below
//   Fftw*            FFTW alone, measured (FFTW_MEASURE) or estimated (FFTW_ESTIMATE) plans;
//                    *Split adds the copies to and from the split spectra the convolver's
//                    multiply-accumulate reads; GuruSplit has FFTW write split spectra itself
//   FftwPlanMeasure  a measured plan's cost the first time a process plans the size
#include "audio/dsp/real_fft.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cstddef>
#include <random>
#include <vector>

using tembrel::audio::RealFft;

namespace {

constexpr int QUANTUM = 128;
constexpr int LEVEL_RATIO = 8;

void fftSizes(benchmark::internal::Benchmark* b) {
    for (int partition = QUANTUM; partition <= QUANTUM * LEVEL_RATIO * LEVEL_RATIO; partition *= LEVEL_RATIO)
        b->Arg(2 * partition);
}

std::vector<float> noise(int n) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    std::vector<float> v(std::size_t(n), 0.f);
    // The convolver transforms zero-padded partitions: half signal, half zeros.
    for (int i = 0; i < n / 2; ++i) v[std::size_t(i)] = u(rng);
    return v;
}

template <class T>
struct FftwArray {
    explicit FftwArray(int n) : p(static_cast<T*>(fftwf_malloc(std::size_t(n) * sizeof(T)))) {}
    ~FftwArray() { fftwf_free(p); }
    FftwArray(const FftwArray&) = delete;
    FftwArray& operator=(const FftwArray&) = delete;
    T* p;
};

// Ours, and RealFft as the convolver gets it (FFTW with split copies where that is faster).
void runRealFft(benchmark::State& state, RealFft::Engine engine) {
    const int n = int(state.range(0));
    RealFft fft(n, engine);
    const std::vector<float> in = noise(n);
    // 32-byte aligned as the convolver keeps its spectra.
    FftwArray<float> re(n / 2 + 8), im(n / 2 + 8), out(n);
    for (auto _ : state) {
        fft.forward(in.data(), re.p, im.p);
        fft.inverse(re.p, im.p, out.p);
        benchmark::DoNotOptimize(out.p);
        benchmark::ClobberMemory();
    }
    state.counters["per_transform"] =
        benchmark::Counter(2.0 * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// FFTW's own interleaved spectrum. With `split`, the spectrum is also copied to and from the
// split layout the convolver's multiply-accumulate reads, which is what FFTW would cost there.
void runFftw(benchmark::State& state, bool split, unsigned flags) {
    const int n = int(state.range(0));
    const int bins = n / 2 + 1;
    FftwArray<float> in(n), out(n), planIn(n), planOut(n);
    FftwArray<fftwf_complex> spec(bins), planSpec(bins);
    FftwArray<float> re(bins + 7), im(bins + 7);
    const fftwf_plan fwd = fftwf_plan_dft_r2c_1d(n, planIn.p, planSpec.p, flags);
    const fftwf_plan inv = fftwf_plan_dft_c2r_1d(n, planSpec.p, planOut.p, flags);
    const std::vector<float> x = noise(n);
    std::copy(x.begin(), x.end(), in.p);
    for (auto _ : state) {
        fftwf_execute_dft_r2c(fwd, in.p, spec.p);
        if (split) {
            for (int k = 0; k < bins; ++k) re.p[k] = spec.p[k][0], im.p[k] = spec.p[k][1];
            benchmark::ClobberMemory();
            for (int k = 0; k < bins; ++k) spec.p[k][0] = re.p[k], spec.p[k][1] = im.p[k];
        }
        // c2r overwrites its input, as the convolver's sums may be.
        fftwf_execute_dft_c2r(inv, spec.p, out.p);
        benchmark::DoNotOptimize(out.p);
        benchmark::ClobberMemory();
    }
    state.counters["per_transform"] =
        benchmark::Counter(2.0 * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    fftwf_destroy_plan(fwd);
    fftwf_destroy_plan(inv);
}

// FFTW writing and reading split spectra itself (the guru interface), no copies.
void BM_FftwGuruSplit(benchmark::State& state) {
    const int n = int(state.range(0));
    const int bins = n / 2 + 1;
    FftwArray<float> in(n), out(n), planIn(n), planOut(n);
    FftwArray<float> re(bins + 7), im(bins + 7), planRe(bins + 7), planIm(bins + 7);
    fftwf_iodim dim{n, 1, 1};
    const fftwf_plan fwd = fftwf_plan_guru_split_dft_r2c(1, &dim, 0, nullptr, planIn.p, planRe.p, planIm.p, FFTW_MEASURE);
    const fftwf_plan inv = fftwf_plan_guru_split_dft_c2r(1, &dim, 0, nullptr, planRe.p, planIm.p, planOut.p, FFTW_MEASURE);
    const std::vector<float> x = noise(n);
    std::copy(x.begin(), x.end(), in.p);
    for (auto _ : state) {
        fftwf_execute_split_dft_r2c(fwd, in.p, re.p, im.p);
        fftwf_execute_split_dft_c2r(inv, re.p, im.p, out.p);
        benchmark::DoNotOptimize(out.p);
        benchmark::ClobberMemory();
    }
    state.counters["per_transform"] =
        benchmark::Counter(2.0 * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    fftwf_destroy_plan(fwd);
    fftwf_destroy_plan(inv);
}

void BM_Ours(benchmark::State& state) { runRealFft(state, RealFft::Engine::Own); }
void BM_RealFft(benchmark::State& state) { runRealFft(state, RealFft::Engine::Best); }
void BM_Fftw(benchmark::State& state) { runFftw(state, false, FFTW_MEASURE); }
void BM_FftwSplit(benchmark::State& state) { runFftw(state, true, FFTW_MEASURE); }
void BM_FftwEstimate(benchmark::State& state) { runFftw(state, false, FFTW_ESTIMATE); }
void BM_FftwEstimateSplit(benchmark::State& state) { runFftw(state, true, FFTW_ESTIMATE); }

// What a measured plan costs the first time a size is planned in a process (FFTW keeps what it
// learnt, so later plans of the size are quick): the price of the first preparation.
void BM_FftwPlanMeasure(benchmark::State& state) {
    const int n = int(state.range(0));
    FftwArray<float> time(n);
    FftwArray<fftwf_complex> spec(n / 2 + 1);
    for (auto _ : state) {
        fftwf_forget_wisdom();
        const fftwf_plan fwd = fftwf_plan_dft_r2c_1d(n, time.p, spec.p, FFTW_MEASURE);
        const fftwf_plan inv = fftwf_plan_dft_c2r_1d(n, spec.p, time.p, FFTW_MEASURE);
        fftwf_destroy_plan(fwd);
        fftwf_destroy_plan(inv);
    }
}

}  // namespace

BENCHMARK(BM_Ours)->Apply(fftSizes);
BENCHMARK(BM_Fftw)->Apply(fftSizes);
BENCHMARK(BM_RealFft)->Apply(fftSizes);
BENCHMARK(BM_FftwSplit)->Apply(fftSizes);
BENCHMARK(BM_FftwGuruSplit)->Apply(fftSizes);
BENCHMARK(BM_FftwEstimate)->Apply(fftSizes);
BENCHMARK(BM_FftwEstimateSplit)->Apply(fftSizes);
BENCHMARK(BM_FftwPlanMeasure)->Apply(fftSizes)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
