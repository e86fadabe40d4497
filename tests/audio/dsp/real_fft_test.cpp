/*
 * Random signals go through the forward transform and are checked against a directly summed DFT,
 * then the resulting spectrum goes back through the inverse and must return the input. The same
 * check runs for each power of two from 4 to 4096 and once per engine.
 */
#include "audio/dsp/real_fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace tembrel::audio {
namespace {

class RealFftEngines : public ::testing::TestWithParam<RealFft::Engine> {};

// Best runs FFTW from 128 up and ours below; Own runs ours at every size. The vectors here are
// not held as FFTW's plans want, which covers the copying path too.
TEST_P(RealFftEngines, MatchesDirectDftAndInvertsForEverySize) {
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    for (int n = 4; n <= 4096; n *= 2) {
        SCOPED_TRACE(n);
        std::vector<float> x(static_cast<std::size_t>(n)), re(std::size_t(n / 2 + 1)), im(std::size_t(n / 2 + 1));
        for (auto& v : x) v = u(rng);
        RealFft fft(n, GetParam());
        fft.forward(x.data(), re.data(), im.data());
        // The direct sum costs n steps per bin, so large sizes are sampled: 4096 steps by 64 and
        // checks 33 bins, both ends included, while sizes up to 64 check every bin.
        for (int k = 0; k <= n / 2; k += std::max(1, n / 64)) {
            double sr = 0, si = 0;
            for (int t = 0; t < n; ++t) {
                const double a = -2 * std::numbers::pi * double(k) * t / n;
                sr += x[std::size_t(t)] * std::cos(a);
                si += x[std::size_t(t)] * std::sin(a);
            }
            ASSERT_NEAR(re[std::size_t(k)], sr, 1e-4 * std::sqrt(n)) << "bin " << k;
            ASSERT_NEAR(im[std::size_t(k)], si, 1e-4 * std::sqrt(n)) << "bin " << k;
        }
        std::vector<float> back(static_cast<std::size_t>(n));
        fft.inverse(re.data(), im.data(), back.data());
        // Neither direction scales, so a round trip returns n times the input.
        for (int t = 0; t < n; ++t) ASSERT_NEAR(back[std::size_t(t)] / n, x[std::size_t(t)], 1e-5) << "sample " << t;
    }
}

INSTANTIATE_TEST_SUITE_P(RealFft, RealFftEngines, ::testing::Values(RealFft::Engine::Best, RealFft::Engine::Own),
                         [](const auto& info) { return info.param == RealFft::Engine::Best ? "Best" : "Own"; });

}  // namespace
}  // namespace tembrel::audio
