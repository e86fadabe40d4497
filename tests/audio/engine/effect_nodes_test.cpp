// Convolver and compressor nodes: the DSP kernels wired into the graph.
#include <gtest/gtest.h>

#include <cmath>

#include "signal_util.h"

namespace tembrel::audio {
namespace {

using namespace test;

// The standard's impulse normalisation (the "reverb" calibration).
double normalisationScale(const AudioBuffer& ir) {
    // The mean is taken over all channels together, so one scale applies to the whole impulse and
    // the balance between its channels is kept.
    double power = 0;
    for (int c = 0; c < ir.numberOfChannels(); ++c) {
        for (float v : ir.getChannelData(c)) power += static_cast<double>(v) * v;
    }
    power = std::sqrt(power / (ir.numberOfChannels() * static_cast<double>(ir.length())));
    // The floor bounds the scale for a silent impulse, and the finite check also catches an empty
    // one, where 0 / 0 gives NaN.
    if (!std::isfinite(power) || power < 0.000125) power = 0.000125;
    // For the impulse in the test below, the squares sum to 1.3125 over 8820 samples, an RMS of
    // about 0.0122, so the scale is about 0.1025 at 44100 Hz and 0.0941 at 48000 Hz.
    double scale = 1 / power * 0.00125 * 44100.0 / ir.sampleRate();
    if (ir.numberOfChannels() == 4) scale *= 0.5;
    return scale;
}

// The parameters are whether to normalise, and the sample rate.
class Convolver : public ::testing::TestWithParam<std::tuple<bool, float>> {};

TEST_P(Convolver, MonoInputThroughAStereoImpulse) {
    const auto [normalize, rate] = GetParam();
    auto ir = std::make_shared<AudioBuffer>(2, 4410, rate);
    // Each side has its taps at different frames, so swapped or mixed channels would show. The one
    // at 3000 lies many quanta after the click, so the node must keep its history that long.
    ir->getChannelData(0)[100] = 1.0f;
    ir->getChannelData(1)[300] = 0.5f;
    ir->getChannelData(1)[3000] = -0.25f;
    const std::size_t frames = 8192;
    OfflineAudioContext ctx(2, frames, rate);
    auto conv = ctx.createConvolver();
    // This comes before the buffer because Web Audio applies the flag at the moment a buffer is
    // set.
    conv->setNormalize(normalize);
    conv->setBuffer(ir);
    auto click = std::make_shared<AudioBuffer>(1, 1, rate);
    // A single unit sample makes the output the scaled impulse itself, so each tap must appear at
    // its own frame with no added delay.
    click->getChannelData(0)[0] = 1.0f;
    auto src = ctx.createBufferSource();
    src->setBuffer(click);
    src->connect(*conv).connect(ctx.destination());
    src->start(0);
    auto out = ctx.renderToEnd();
    const double k = normalize ? normalisationScale(*ir) : 1.0;
    auto l = out->getChannelData(0);
    auto r = out->getChannelData(1);
    EXPECT_NEAR(l[100], k, 1e-4 * k);
    EXPECT_NEAR(r[300], 0.5 * k, 1e-4 * k);
    EXPECT_NEAR(r[3000], -0.25 * k, 1e-4 * k);
    // Nothing else: the rest is (numerically) silent.
    double other = 0;
    // The scan runs past the impulse's 4410 frames, so it also catches a tail that wraps round or
    // repeats.
    for (std::size_t i = 0; i < frames; ++i) {
        if (i != 100) other = std::max(other, static_cast<double>(std::abs(l[i])));
        if (i != 300 && i != 3000) other = std::max(other, static_cast<double>(std::abs(r[i])));
    }
    EXPECT_LT(other, 1e-4 * k);
}

INSTANTIATE_TEST_SUITE_P(Cases, Convolver, ::testing::Combine(::testing::Bool(), ::testing::Values(44100.0f, 48000.0f, 96000.0f)));

TEST(ConvolverNode, RefusesImpulsesOfTheWrongShape) {
    OfflineAudioContext ctx(2, 128, 44100);
    auto conv = ctx.createConvolver();
    EXPECT_THROW(conv->setBuffer(std::make_shared<AudioBuffer>(3, 10, 44100.0f)), std::invalid_argument);
    // Here the channel count is fine, but the impulse's rate differs from the context's.
    EXPECT_THROW(conv->setBuffer(std::make_shared<AudioBuffer>(2, 10, 48000.0f)), std::invalid_argument);
}

// Settled output level (dB) for a constant input level (dB).
double settledDb(double inDb, float rate) {
    // The 0.6 seconds are twelve times the release and far more than the attack, so the last frame
    // reads a steady gain.
    const auto frames = static_cast<std::size_t>(rate * 0.6);
    OfflineAudioContext ctx(1, frames, rate);
    auto comp = ctx.createDynamicsCompressor();
    comp->threshold().setValue(-30);
    comp->knee().setValue(5);
    comp->ratio().setValue(4);
    comp->attack().setValue(0.001f);
    comp->release().setValue(0.05f);
    constantSource(ctx, frames, {static_cast<float>(std::pow(10.0, inDb / 20))})->connect(*comp).connect(ctx.destination());
    auto out = ctx.renderToEnd()->getChannelData(0);
    return 20 * std::log10(std::abs(out[frames - 1]));
}

TEST(Compressor, StaticCurveIsLinearBelowTheKneeAndFollowsTheRatioAbove) {
    // Taking the difference of two levels cancels the constant makeup gain, leaving only the slope
    // of the curve. With the threshold at -30 and a knee of 5, inputs of -50 and -40 lie below the
    // bend, and -20 and -8 lie above it.
    for (float rate : {44100.0f, 48000.0f}) {
        // Below threshold - knee the gain is constant (the makeup gain).
        EXPECT_NEAR(settledDb(-40, rate) - settledDb(-50, rate), 10.0, 0.1) << rate;
        // Well above threshold + knee, 12 dB in gives 12 / ratio dB out.
        EXPECT_NEAR(settledDb(-8, rate) - settledDb(-20, rate), 3.0, 0.3) << rate;
    }
}

TEST(Compressor, LooksSixMillisecondsAheadAndReportsReduction) {
    const float rate = 48000;
    OfflineAudioContext ctx(1, 48000, rate);
    auto comp = ctx.createDynamicsCompressor();
    auto src = constantSource(ctx, 24000, {0.9f});
    src->connect(*comp).connect(ctx.destination());
    auto out = ctx.renderToEnd()->getChannelData(0);
    // At 48000 Hz this is 288 frames, or 2.25 quanta, so the first sound has to appear inside a
    // quantum. Rounding guards against a product just under 288 being cut to 287.
    const int delay = static_cast<int>(std::lround(0.006 * rate));
    EXPECT_EQ(out[static_cast<std::size_t>(delay - 1)], 0.0f);
    EXPECT_NE(out[static_cast<std::size_t>(delay)], 0.0f);
    EXPECT_LT(comp->reduction(), 0.0f);  // still releasing at the end
}

}  // namespace
}  // namespace tembrel::audio
