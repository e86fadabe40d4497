#include "audio/dsp/compressor_core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace tembrel::audio {
namespace {

constexpr int Q = 128;

struct Settings {
    float threshold = -24, knee = 30, ratio = 12, attack = 0.003f, release = 0.25f;
};

// Runs a mono signal duplicated on two channels through the compressor; returns the left output.
std::vector<float> run(CompressorCore& c, const std::vector<float>& x, const Settings& s = {},
                       std::vector<float>* reductions = nullptr) {
    std::vector<float> y(x.size(), 0.f), in(Q), outL(Q), outR(Q);
    for (std::size_t pos = 0; pos + Q <= x.size(); pos += Q) {
        std::copy(x.begin() + std::ptrdiff_t(pos), x.begin() + std::ptrdiff_t(pos + Q), in.begin());
        const float* ins[2] = {in.data(), in.data()};
        float* outs[2] = {outL.data(), outR.data()};
        c.process(ins, outs, 2, Q, s.threshold, s.knee, s.ratio, s.attack, s.release);
        std::copy(outL.begin(), outL.end(), y.begin() + std::ptrdiff_t(pos));
        if (reductions) reductions->push_back(c.reduction());
    }
    return y;
}

double db(double x) { return 20 * std::log10(x); }

double peakOf(const std::vector<float>& y, std::size_t from, std::size_t to) {
    double p = 0;
    for (std::size_t i = from; i < to; ++i) p = std::max(p, double(std::abs(y[i])));
    return p;
}

// Output level of a constant input once the envelope has settled.
double steadyDc(double level, const Settings& s) {
    CompressorCore c;
    c.prepare(44100);
    const auto y = run(c, std::vector<float>(Q * 344, float(level)), s);
    return y.back();
}

TEST(CompressorCore, StaticCurveHasUnitySlopeBelowThresholdRatioAboveKneeAndBrowserMakeup) {
    const Settings s{-30, 10, 4, 0.003f, 0.25f};
    // Below the threshold only the makeup gain applies, the same at every level.
    const double g0 = steadyDc(std::pow(10, -50 / 20.0), s) / std::pow(10, -50 / 20.0);
    const double g1 = steadyDc(std::pow(10, -40 / 20.0), s) / std::pow(10, -40 / 20.0);
    EXPECT_NEAR(db(g0), db(g1), 0.01);
    EXPECT_GT(g0, 1.0);  // makeup gain boosts
    // Above threshold + knee, 1 dB more input gives 1/ratio dB more output.
    const double a = db(steadyDc(std::pow(10, -14 / 20.0), s)), b = db(steadyDc(std::pow(10, -6 / 20.0), s));
    EXPECT_NEAR((b - a) / 8, 1.0 / 4, 0.01);
    // Inside the knee the slope lies between the two.
    const double k1 = db(steadyDc(std::pow(10, -28 / 20.0), s)), k2 = db(steadyDc(std::pow(10, -24 / 20.0), s));
    EXPECT_LT((k2 - k1) / 4, 1.0);
    EXPECT_GT((k2 - k1) / 4, 1.0 / 4);
    // Makeup = (1 / full-range gain)^0.6, so a full-scale input comes out at g0^(-2/3).
    EXPECT_NEAR(db(steadyDc(1.0, s)), db(std::pow(g0, -2.0 / 3.0)), 0.05);
}

TEST(CompressorCore, SineSettlesNearTheCurveForItsPeak) {
    const Settings s;  // the node's defaults
    for (double levelDb : {-40.0, -24.0, -12.0, -3.0}) {
        SCOPED_TRACE(levelDb);
        const double a = std::pow(10, levelDb / 20);
        std::vector<float> x(44100);
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = float(a * std::sin(2 * std::numbers::pi * 1000 * double(i) / 44100));
        CompressorCore c;
        c.prepare(44100);
        const auto y = run(c, x, s);
        const double outPeak = peakOf(y, 30000, 44032);
        EXPECT_NEAR(db(outPeak), db(steadyDc(a, s)), 1.5);
        for (float v : y) ASSERT_TRUE(std::isfinite(v));
    }
}

TEST(CompressorCore, DelaysTheSignalBySixMilliseconds) {
    for (float rate : {44100.f, 48000.f}) {
        SCOPED_TRACE(rate);
        CompressorCore c;
        c.prepare(rate);
        const int expected = int(0.006f * rate);  // 264 and 288 frames
        EXPECT_EQ(c.latencyFrames(), expected);
        // Half a second of silence first: the envelope starts from full attenuation, as in browsers.
        const std::size_t click = Q * 200 + 10;
        std::vector<float> x(click + 4 * Q, 0.f);
        x[click] = 0.001f;  // far below the threshold
        const auto y = run(c, x);
        for (std::size_t i = Q * 200; i < y.size(); ++i) {
            if (i != click + std::size_t(expected)) {
                EXPECT_EQ(y[i], 0.f) << "frame " << i;
            }
        }
        EXPECT_GT(y[click + std::size_t(expected)], 0.001f);  // with makeup gain
    }
}

TEST(CompressorCore, AttacksFastReleasesSlowlyAndMetersReduction) {
    CompressorCore c;
    c.prepare(44100);
    EXPECT_EQ(c.reduction(), 0.f);
    const Settings s{-40, 6, 20, 0.003f, 0.25f};
    std::vector<float> x(44100 * 2, 0.001f);
    for (std::size_t i = 22050; i < 44100; ++i) x[i] = 0.9f;  // loud from 0.5 s to 1 s
    std::vector<float> red;
    const auto y = run(c, x, s, &red);
    auto gainAt = [&](double seconds) {
        const auto i = std::size_t(seconds * 44100) + 264;  // past the delay
        return y[i] / x[i - 264];
    };
    const double quiet = gainAt(0.4), loudEarly = gainAt(0.5 + 0.001), loudLate = gainAt(0.95);
    EXPECT_LT(loudLate, quiet * 0.1);  // compressing
    EXPECT_GT(loudEarly, loudLate);    // attack takes time, a few ms
    EXPECT_NEAR(gainAt(0.52), loudLate, loudLate * 0.05);  // attack done within 20 ms
    // Release: still compressing 20 ms after the level drops, back near the quiet gain after 1 s.
    EXPECT_LT(gainAt(1.02), quiet * 0.5);
    EXPECT_NEAR(gainAt(1.99), quiet, quiet * 0.02);
    for (std::size_t q = 1; q < red.size(); ++q) ASSERT_LE(red[q], 0.f);
    // The meter reads the gain reduction in dB.
    const std::size_t loudQuantum = std::size_t(0.95 * 44100) / Q;
    EXPECT_NEAR(red[loudQuantum], db(loudLate / quiet), 0.5);
    // It releases with a 325 ms time constant: most of the way back one second later.
    EXPECT_GT(red.back(), red[std::size_t(1.05 * 44100) / Q] + 10);
    EXPECT_GT(red.back(), -3);
}

TEST(CompressorCore, ChannelsShareOneGainAndBadParametersStayFinite) {
    CompressorCore c;
    c.prepare(44100, 2);
    std::vector<float> loud(Q, 0.9f), quiet(Q, 0.01f), outL(Q), outR(Q);
    const float* in[2] = {loud.data(), quiet.data()};
    float* out[2] = {outL.data(), outR.data()};
    for (int q = 0; q < 200; ++q) c.process(in, out, 2, Q, -40, 6, 20, 0.003f, 0.25f);
    // The quiet side is turned down by the loud side's gain.
    EXPECT_NEAR(outR[0] / 0.01f, outL[0] / 0.9f, 1e-4);
    EXPECT_LT(outR[0] / 0.01f, 0.3f);  // about 1.5 with no loud side

    c.reset();
    EXPECT_EQ(c.reduction(), 0.f);
    for (int q = 0; q < 20; ++q) {
        c.process(in, out, 2, Q, NAN, INFINITY, 0, -1, NAN);
        for (int i = 0; i < Q; ++i) ASSERT_TRUE(std::isfinite(outL[std::size_t(i)]) && std::isfinite(outR[std::size_t(i)]));
    }
    // More channels than prepared: the extra ones are silent.
    std::vector<float> third(Q, 5.f);
    const float* in3[3] = {loud.data(), quiet.data(), loud.data()};
    float* out3[3] = {outL.data(), outR.data(), third.data()};
    c.process(in3, out3, 3, Q, -24, 30, 12, 0.003f, 0.25f);
    for (float v : third) ASSERT_EQ(v, 0.f);
}

}  // namespace
}  // namespace tembrel::audio
