/*
 * Checks ConvolverCore against convolution summed directly in double precision. Seeded helpers
 * make impulses and inputs, run() feeds a core block by block, expected() works out the stereo
 * result and maxAbsError() measures the gap. The parameterised cases place impulse lengths on and
 * around the edges of the partition levels, with and without the helper thread; the other tests
 * cover scaling, reset, in-place use and destruction. A core gives silence until prepare() is
 * called, and process() must then be given the prepared block size.
 */
#include "audio/dsp/convolver_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

namespace tembrel::audio {
namespace {

using Channels = std::vector<std::vector<float>>;

// Noise that fades from full level to about exp(-3) = 0.05 of it, so that late taps still weigh
// enough for an error in them to show.
Channels randomImpulse(int channels, std::size_t length, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> n(0.f, 1.f);
    Channels h(std::size_t(channels), std::vector<float>(length, 0.f));
    for (auto& ch : h)
        for (std::size_t i = 0; i < length; ++i) ch[i] = n(rng) * std::exp(-3.0f * float(i) / float(length));
    return h;
}

// Dense noise, or a few scattered spikes so long impulses stay cheap to check directly.
Channels randomInput(int channels, std::size_t length, bool sparse, unsigned seed) {
    // One generator runs on through the channels, so left and right differ and a mix-up between
    // them shows.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    Channels x(std::size_t(channels), std::vector<float>(length, 0.f));
    for (auto& ch : x) {
        if (sparse) {
            // Draws may hit the same index, so a channel gets at most 24 spikes. The length must
            // not be 0, or length - 1 would wrap round.
            for (int i = 0; i < 24; ++i) ch[std::uniform_int_distribution<std::size_t>(0, length - 1)(rng)] = u(rng);
        } else {
            for (auto& s : ch) s = u(rng);
        }
    }
    return x;
}

// Keeps the first outLength frames and drops the rest of the tail. Skipping zero samples is what
// makes sparse input cheap: 24 spikes against 92610 taps take about 2.2 million products, whatever
// the input's length.
std::vector<double> directConvolution(const std::vector<float>& x, const std::vector<float>& h, std::size_t outLength) {
    std::vector<double> y(outLength, 0.0);
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (x[i] == 0) continue;
        for (std::size_t k = 0; k < h.size() && i + k < outLength; ++k) y[i + k] += double(x[i]) * h[k];
    }
    return y;
}

// Expected stereo output under Web Audio's matrixing, with the input upmixed to stereo.
std::vector<std::vector<double>> expected(const Channels& x, const Channels& h, std::size_t n) {
    const auto& l = x[0];
    const auto& r = x.size() > 1 ? x[1] : x[0];
    auto add = [](std::vector<double> a, const std::vector<double>& b) {
        for (std::size_t i = 0; i < a.size(); ++i) a[i] += b[i];
        return a;
    };
    // With four impulse channels, 0 and 1 carry the left input to left and right, and 2 and 3 do
    // the same for the right input. The default branch needs all four.
    switch (h.size()) {
        case 1: return {directConvolution(l, h[0], n), directConvolution(r, h[0], n)};
        case 2: return {directConvolution(l, h[0], n), directConvolution(r, h[1], n)};
        default:
            return {add(directConvolution(l, h[0], n), directConvolution(r, h[2], n)),
                    add(directConvolution(l, h[1], n), directConvolution(r, h[3], n))};
    }
}

// n must be a multiple of the block size, because the core writes straight into y and a partial
// last block would run past its end. The core is not reset here, so a second call goes on from the
// first one's history.
Channels run(ConvolverCore& core, const Channels& x, std::size_t n) {
    const int block = core.blockSize();
    Channels y(2, std::vector<float>(n, 0.f));
    std::vector<float> inL(static_cast<std::size_t>(block)), inR(static_cast<std::size_t>(block));
    for (std::size_t pos = 0; pos < n; pos += std::size_t(block)) {
        for (int i = 0; i < block; ++i) {
            const std::size_t j = pos + std::size_t(i);
            // Past its end the input reads as silence, which lets the tail ring out.
            inL[std::size_t(i)] = j < x[0].size() ? x[0][j] : 0.f;
            inR[std::size_t(i)] = x.size() > 1 && j < x[1].size() ? x[1][j] : 0.f;
        }
        const float* in[2] = {inL.data(), inR.data()};
        float* out[2] = {y[0].data() + pos, y[1].data() + pos};
        core.process(in, int(x.size()), out, block);
    }
    return y;
}

double maxAbsError(const Channels& got, const std::vector<std::vector<double>>& want, double* peak) {
    double err = 0;
    *peak = 0;
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < want[c].size(); ++i) {
            err = std::max(err, std::abs(got[c][i] - want[c][i]));
            *peak = std::max(*peak, std::abs(want[c][i]));
        }
    return err;
}

struct ConvCase {
    const char* name;
    int block;
    std::size_t irLength;
    int irChannels;
    int inChannels;
    bool sparse;
    bool background = false;  // the largest level on a helper thread
};

class ConvolverMatchesDirect : public ::testing::TestWithParam<ConvCase> {};

TEST_P(ConvolverMatchesDirect, ForRandomSignals) {
    const ConvCase& c = GetParam();
    const Channels h = randomImpulse(c.irChannels, c.irLength, 11);
    // Long enough to run the whole tail out, ending on a block boundary.
    const std::size_t n = (c.irLength + 3 * std::size_t(c.block) * 64 + 999) / std::size_t(c.block) * std::size_t(c.block);
    // The input stops half an impulse length before the end, so the tail is compared too: with
    // 2048 taps the last 1024 frames are fed silence.
    const Channels x = randomInput(c.inChannels, n - c.irLength / 2, c.sparse, 5);
    ConvolverCore core;
    // Without normalisation, as expected() applies no scale.
    core.prepare(h, 44100, false, c.block, c.background);
    ASSERT_TRUE(core.prepared());
    const Channels y = run(core, x, n);
    double peak = 0;
    const double err = maxAbsError(y, expected(x, h, n), &peak);
    // The bound is absolute for peaks up to 1 and grows with louder output, where float rounding
    // errors grow too.
    EXPECT_LT(err, 2e-5 * std::max(1.0, peak)) << "peak " << peak;
}

// Block 16 puts the level boundaries at 128 and 2048 taps; block 128 at 1024 and 16384.
INSTANTIATE_TEST_SUITE_P(
    Lengths, ConvolverMatchesDirect,
    ::testing::Values(ConvCase{"one_tap", 16, 1, 1, 1, false},
                      ConvCase{"short_of_a_block", 16, 15, 2, 2, false},
                      ConvCase{"one_block", 16, 16, 1, 2, false},
                      ConvCase{"block_plus_one", 16, 17, 2, 1, false},
                      ConvCase{"first_level_full", 16, 128, 4, 2, false},
                      ConvCase{"second_level_first_tap", 16, 129, 2, 2, false},
                      ConvCase{"second_level_full", 16, 2048, 1, 1, false},
                      ConvCase{"third_level_first_tap", 16, 2049, 4, 1, false},
                      ConvCase{"third_level_partial", 16, 2048 + 1024 * 3 + 500, 2, 2, false},
                      ConvCase{"three_levels_true_stereo", 16, 9000, 4, 2, true},
                      ConvCase{"quantum_two_levels", 128, 5000, 2, 2, false},
                      ConvCase{"quantum_level_boundary", 128, 1025, 4, 2, false},
                      ConvCase{"quantum_three_levels", 128, 16385, 2, 1, true},
                      ConvCase{"quantum_reverb_length", 128, 92610, 2, 2, true},
                      ConvCase{"helper_third_level_first_tap", 16, 2049, 4, 2, false, true},
                      ConvCase{"helper_three_levels", 16, 9000, 4, 2, true, true},
                      ConvCase{"helper_reverb_length", 128, 92610, 2, 2, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// An offline render may move the largest partitions to a helper thread; its
// bytes must not depend on that.
TEST(ConvolverCore, TheHelperThreadChangesNoBit) {
    const Channels h = randomImpulse(2, 92610, 11);
    // 92610 / 128 rounds down to 723, so this is 923 blocks or 118144 frames, a whole number of
    // blocks as run() needs.
    const std::size_t n = (92610 / 128 + 200) * 128;  // whole blocks
    const Channels x = randomInput(2, n / 2, true, 5);
    ConvolverCore alone, helped;
    alone.prepare(h, 44100, true, 128, false);
    helped.prepare(h, 44100, true, 128, true);
    // Exact equality on purpose: a tolerance would hide a different order of summing.
    EXPECT_TRUE(run(alone, x, n) == run(helped, x, n));
}

TEST(ConvolverCore, NormalisationScaleFollowsTheStandardFormula) {
    // A constant impulse of amplitude a has RMS power a.
    const Channels mono(1, std::vector<float>(1000, 0.5f));
    EXPECT_NEAR(ConvolverCore::normalizationScale(mono, 44100), 0.00125 / 0.5, 1e-7);
    // The scale falls as the rate rises: 0.0025 at 44100 becomes about 0.0023 at 48000.
    EXPECT_NEAR(ConvolverCore::normalizationScale(mono, 48000), 0.00125 / 0.5 * 44100 / 48000, 1e-7);
    Channels stereo{std::vector<float>(100, 0.3f), std::vector<float>(100, 0.4f)};
    // Power is averaged over the channels before the root: sqrt(0.25 / 2) is about 0.354, which
    // gives about 0.00354.
    EXPECT_NEAR(ConvolverCore::normalizationScale(stereo, 44100), 0.00125 / std::sqrt((0.09 + 0.16) / 2), 1e-6);
    const Channels quad(4, std::vector<float>(100, 0.2f));
    // Four channels are halved once more: 0.00625 becomes 0.003125.
    EXPECT_NEAR(ConvolverCore::normalizationScale(quad, 44100), 0.00125 / 0.2 * 0.5, 1e-6);
    // Silence and overflow fall back to the minimum power.
    const Channels silent(2, std::vector<float>(100, 0.f));
    EXPECT_NEAR(ConvolverCore::normalizationScale(silent, 44100), 0.00125 / 0.000125, 1e-4);
    const Channels huge(1, std::vector<float>(4, INFINITY));
    EXPECT_NEAR(ConvolverCore::normalizationScale(huge, 44100), 0.00125 / 0.000125, 1e-4);

    // prepare() applies it: a unit impulse comes out scaled.
    Channels h(1, std::vector<float>(64, 0.f));
    h[0][0] = 1;
    // One 1 in 64 taps has an RMS of sqrt(1 / 64) = 0.125, so the scale is about 0.00125 / 0.125 =
    // 0.01.
    const float s = ConvolverCore::normalizationScale(h, 44100);
    ConvolverCore core;
    core.prepare(h, 44100, true, 16);
    std::vector<float> x(16, 0.f), l(16), r(16);
    x[3] = 1;
    const float* in[1] = {x.data()};
    float* out[2] = {l.data(), r.data()};
    core.process(in, 1, out, 16);
    // The click comes out at the frame where it went in, so this also pins down zero delay, and a
    // mono input reaching both sides.
    EXPECT_NEAR(l[3], s, 1e-6 * s);
    EXPECT_NEAR(r[3], s, 1e-6 * s);
}

TEST(ConvolverCore, ResetClearsTheTailAndBadCallsGiveSilence) {
    const Channels h = randomImpulse(2, 3000, 3);
    ConvolverCore core;
    // The outputs start at 7 so that silence has to be written, not merely left in place.
    std::vector<float> x(16, 1.f), l(16, 7.f), r(16, 7.f);
    const float* in[2] = {x.data(), x.data()};
    float* out[2] = {l.data(), r.data()};
    core.process(in, 2, out, 16);  // not prepared
    for (int i = 0; i < 16; ++i) EXPECT_EQ(l[std::size_t(i)] + r[std::size_t(i)], 0.f);

    core.prepare(h, 44100, false, 16);
    // 640 frames fill the history while most of the 3000-tap tail is still to come.
    for (int q = 0; q < 40; ++q) core.process(in, 2, out, 16);
    core.reset();
    std::fill(x.begin(), x.end(), 0.f);
    // 6400 frames are more than twice the impulse length, so anything left in a later level would
    // have come out by then.
    for (int q = 0; q < 400; ++q) {
        core.process(in, 2, out, 16);
        for (int i = 0; i < 16; ++i) ASSERT_EQ(l[std::size_t(i)], 0.f) << "quantum " << q;
    }
    std::fill(l.begin(), l.end(), 7.f);
    core.process(in, 2, out, 8);  // wrong frame count
    for (int i = 0; i < 8; ++i) EXPECT_EQ(l[std::size_t(i)], 0.f);

    // prepare() throws for three channels, for channels of unequal length and for a block of 100
    // frames.
    EXPECT_THROW(core.prepare(Channels(3, std::vector<float>(10)), 44100, false), std::invalid_argument);
    EXPECT_THROW(core.prepare(Channels{std::vector<float>(10), std::vector<float>(9)}, 44100, false), std::invalid_argument);
    EXPECT_THROW(core.prepare(h, 44100, false, 100), std::invalid_argument);
}

TEST(ConvolverCore, InPlaceProcessingMatches) {
    const Channels h = randomImpulse(2, 700, 9);
    ConvolverCore a, b;
    a.prepare(h, 44100, false, 16);
    b.prepare(h, 44100, false, 16);
    const Channels x = randomInput(2, 16 * 100, false, 1);
    for (std::size_t pos = 0; pos < x[0].size(); pos += 16) {
        std::vector<float> l(x[0].begin() + std::ptrdiff_t(pos), x[0].begin() + std::ptrdiff_t(pos + 16));
        std::vector<float> r(x[1].begin() + std::ptrdiff_t(pos), x[1].begin() + std::ptrdiff_t(pos + 16));
        std::vector<float> ol(16), orr(16);
        const float* in[2] = {l.data(), r.data()};
        float* out[2] = {ol.data(), orr.data()};
        a.process(in, 2, out, 16);
        // The same buffers serve as input and output, so b must run after a: it overwrites the
        // samples that a reads.
        float* io[2] = {l.data(), r.data()};
        b.process(io, 2, io, 16);
        for (std::size_t i = 0; i < 16; ++i) {
            ASSERT_EQ(l[i], ol[i]);
            ASSERT_EQ(r[i], orr[i]);
        }
    }
}

// A reset while a helper holds a block starts over exactly as a fresh core does.
TEST(ConvolverCore, ResetWithAHelperMatchesAFreshCore) {
    constexpr int B = 16;
    const Channels h = randomImpulse(2, 6000, 4);
    ConvolverCore used, fresh;
    used.prepare(h, 44100, true, B, true);
    fresh.prepare(h, 44100, true, B, true);
    const Channels x = randomInput(2, B * 500, false, 8);
    const Channels noise = randomInput(2, B * 333, false, 9);
    // 333 quanta are 5 * 64 + 13, so the reset comes 13 quanta after the fifth block of the
    // helper's level is complete. The noise has its own seed, so leftovers would not match x.
    run(used, noise, noise[0].size());
    used.reset();
    const Channels a = run(used, x, x[0].size());
    const Channels b = run(fresh, x, x[0].size());
    // Compares every sample exactly; a late result from before the reset would break it.
    EXPECT_EQ(a, b);
}

// A core let go of right after it handed a block to its helper must wait for it, not free the
// block under it.
TEST(ConvolverCore, BackgroundCoreGoesAwayMidBlock) {
    constexpr int B = 16;
    const Channels h = randomImpulse(2, 3000, 5);
    // 256 quanta cover the longest round below, which uses 192.
    const Channels x = randomInput(2, B * 256, false, 2);
    // What the helper-free core gives for the same input, quantum by quantum.
    ConvolverCore inline_;
    inline_.prepare(h, 44100, false, B, false);
    const Channels reference = run(inline_, x, x[0].size());
    double peak = 0;
    for (float v : reference[0]) peak = std::max(peak, std::abs(double(v)));
    // The tolerances below scale with the peak, so a near-silent reference would make them
    // meaningless.
    ASSERT_GT(peak, 0.1);
    std::vector<float> l(B), r(B);
    // Repeated because the timing between the two threads varies from run to run.
    for (int round = 0; round < 20; ++round) {
        // Local to the round, so it is destroyed straight after its last process() call, which has
        // just completed a block for the helper.
        ConvolverCore core;
        core.prepare(h, 44100, false, B, true);
        // The third level's first block completes at quantum 64 * (1 + round % 3).
        const int quanta = 64 * (1 + round % 3);
        for (int q = 0; q < quanta; ++q) {
            const float* in[2] = {x[0].data() + q * B, x[1].data() + q * B};
            float* out[2] = {l.data(), r.data()};
            core.process(in, 2, out, B);
            // The helper's blocks arrive in time and hold the same sums.
            for (int i = 0; i < B; ++i) {
                const std::size_t at = std::size_t(q * B + i);
                ASSERT_TRUE(std::isfinite(l[std::size_t(i)]) && std::isfinite(r[std::size_t(i)])) << "frame " << at;
                ASSERT_NEAR(l[std::size_t(i)], reference[0][at], 1e-4 * peak) << "round " << round << " frame " << at;
                ASSERT_NEAR(r[std::size_t(i)], reference[1][at], 1e-4 * peak) << "round " << round << " frame " << at;
            }
        }
    }
}

}  // namespace
}  // namespace tembrel::audio
