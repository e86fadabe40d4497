/*
 * Runs BiquadBlock over noise in calls of uneven length and compares it with the textbook
 * recursion in double precision, for three low-pass filters and one without feedback. A single
 * BiquadState goes through all the calls of a case, so its final history is checked as well as the
 * output.
 */
#include "audio/dsp/biquad_block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace tembrel::audio {
namespace {

struct Coeffs {
    const char* name;
    double b0, b1, b2, a1, a2;
};

// Resonant and near-unit-circle poles are where a reordered recursion would
// drift first.
Coeffs lowpass(double f, double q, double rate) {
    const double w = 2 * std::numbers::pi * f / rate, alpha = std::sin(w) / (2 * q), c = std::cos(w);
    const double a0 = 1 + alpha;
    return {"", (1 - c) / 2 / a0, (1 - c) / a0, (1 - c) / 2 / a0, -2 * c / a0, (1 - alpha) / a0};
}

TEST(BiquadBlock, MatchesThePlainRecursionAcrossQuantaAndCalls) {
    std::vector<Coeffs> cases = {lowpass(1800, 0.707, 44100), lowpass(30, 20, 44100), lowpass(15000, 8, 48000),
                                 {"fir only", 0.3, -0.2, 0.1, 0, 0}};
    for (const Coeffs& k : cases) {
        constexpr int N = 128 * 40;
        std::vector<float> x(N), y(N);
        std::uint32_t s = 99;
        for (float& v : x) {
            // Unsigned overflow wraps modulo 2^32 here; the next line scales the result to -1..1.
            s = s * 1664525u + 1013904223u;
            v = static_cast<float>(s) / 4294967296.0f * 2 - 1;
        }
        BiquadBlock block;
        block.prepare(k.b0, k.b1, k.b2, k.a1, k.a2);
        // Starts from silence. The calls below take 8, 32, 104, 320, 968 and so on frames,
        // multiples of 8 up to 1032, with the last cut to what remains.
        BiquadState st;
        // Uneven calls: the state must carry between them exactly.
        for (int at = 0, n = 8; at < N; at += n, n = (n * 3) % 1032 / 8 * 8 + 8)
            block.run(x.data() + at, y.data() + at, std::min(n, N - at), st);

        double x1 = 0, x2 = 0, y1 = 0, y2 = 0, worst = 0, peak = 0;
        for (int i = 0; i < N; ++i) {
            const double yi = k.b0 * x[i] + k.b1 * x1 + k.b2 * x2 - k.a1 * y1 - k.a2 * y2;
            // The older slot is filled first; the other way round, both would hold the newest
            // sample.
            x2 = x1, x1 = x[i], y2 = y1, y1 = yi;
            worst = std::max(worst, std::abs(yi - y[i]));
            peak = std::max(peak, std::abs(yi));
        }
        EXPECT_LT(worst, 1e-6 * std::max(1.0, peak)) << k.name << " b0=" << k.b0;
        EXPECT_NEAR(st.y1, y1, 1e-9 * std::max(1.0, peak));
        EXPECT_EQ(st.x1, static_cast<double>(x[N - 1]));
        EXPECT_EQ(st.x2, static_cast<double>(x[N - 2]));
    }
}

}  // namespace
}  // namespace tembrel::audio
