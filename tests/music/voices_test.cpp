// Each voice rendered offline and judged by its signal.

#include <gtest/gtest.h>

#include "music/voices/voices.h"
#include "base/error.h"
#include "signal.h"

namespace tembrel::music {
namespace {

using namespace test;
constexpr double RATE = 44100;

struct Rendered {
    audio::AudioBufferPtr buffer;
    std::span<const float> left() const { return buffer->getChannelData(0); }
    std::span<const float> right() const { return buffer->getChannelData(1); }
};

Rendered renderVoice(const std::string& type, int pitch, double duration, double velocity, double seconds,
                     float rate = RATE) {
    audio::OfflineAudioContext ctx(2, static_cast<std::size_t>(seconds * rate), rate);
    auto out = ctx.createGain();
    out->connect(ctx.destination());
    triggerVoice(ctx, *out, type, pitch, 0, duration, velocity, nullptr);
    return {ctx.renderToEnd()};
}

// Equal up to the ringing a filter still has when its voice disconnects
// it; that moment follows the ended notification, which is not sample-exact.
bool sameSignal(const Rendered& a, const Rendered& b) {
    return std::equal(a.left().begin(), a.left().end(), b.left().begin(), b.left().end(),
                      [](float x, float y) { return std::fabs(x - y) < 1e-4f; });
}

TEST(Voices, PitchFrequency) {
    EXPECT_DOUBLE_EQ(pitchFrequency(69), 440);
    EXPECT_NEAR(pitchFrequency(60), 261.6256, 1e-4);
}

TEST(Voices, NoiseBufferOfAContext) {
    audio::OfflineAudioContext a(2, 128, 44100), b(2, 128, 48000);
    EXPECT_EQ(noiseBuffer(a)->length(), 88200u);
    EXPECT_EQ(noiseBuffer(b)->length(), 96000u);
    EXPECT_EQ(noiseBuffer(a), noiseBuffer(a));  // made once
    EXPECT_NEAR(noiseBuffer(a)->getChannelData(0)[0], -0.98042595, 1e-8);
}

TEST(Voices, KickSweepsDownAndDecays) {
    const auto k = renderVoice("kick", 36, 0.2, 1, 0.8);
    // Early cycles near 148 Hz, falling to about 44 Hz after 0.14 s.
    // (The first 18 ms also hold the noise click.)
    const double early = crossingFrequency(k.left(), RATE, 0.02, 0.05);
    const double late = crossingFrequency(k.left(), RATE, 0.16, 0.4);
    EXPECT_GT(early, 90);
    EXPECT_LT(early, 135);
    EXPECT_NEAR(late, 44, 2);
    // The envelope: loud at first, then an exponential release over 0.55 s.
    EXPECT_GT(peak(k.left(), RATE, 0, 0.05), 0.5);
    EXPECT_LT(rms(k.left(), RATE, 0.4, 0.5), rms(k.left(), RATE, 0.1, 0.2) / 10);
    EXPECT_LT(peak(k.left(), RATE, 0.63, 0.8), 1e-3);
    // Pitch is not used.
    EXPECT_TRUE(sameSignal(k, renderVoice("kick", 80, 0.2, 1, 0.8)));
    EXPECT_GT(crossingFrequency(renderVoice("tom", 41, 0.2, 1, 0.6).left(), RATE, 0.2, 0.35), 70);
}

TEST(Voices, SnareAndHatNoiseBands) {
    const auto snare = renderVoice("snare", 38, 0.1, 1, 0.3);
    const auto hat = renderVoice("hihat", 42, 0.1, 1, 0.3);
    const auto open = renderVoice("openhat", 46, 0.1, 1, 0.6);
    // The snare: noise above 1.4 kHz plus a 185 Hz body.
    const double snareHigh = bandEnergy(snare.left(), RATE, 0, 0.1, 2000, 12000);
    const double snareMid = bandEnergy(snare.left(), RATE, 0, 0.1, 300, 700);
    EXPECT_GT(snareHigh, 20 * snareMid);
    EXPECT_NEAR(strongestBetween(snare.left(), RATE, 0, 0.1, 150, 230), 185, 4);
    // Hats: nearly all energy above 7.6 kHz.
    const double hatHigh = bandEnergy(hat.left(), RATE, 0, 0.05, 8000, 16000);
    const double hatLow = bandEnergy(hat.left(), RATE, 0, 0.05, 200, 3000);
    EXPECT_GT(hatHigh, 100 * hatLow);
    // The closed hat is gone by 0.1 s; the open one rings much longer.
    EXPECT_LT(rms(hat.left(), RATE, 0.12, 0.2), 1e-3 * rms(hat.left(), RATE, 0, 0.02));
    EXPECT_GT(rms(open.left(), RATE, 0.12, 0.2), 0.01 * rms(open.left(), RATE, 0, 0.02));
}

TEST(Voices, ClapIsThreeBurstsThenATail) {
    const auto clap = renderVoice("clap", 39, 0.1, 1, 0.3);
    auto level = [&](double ms) { return rms(clap.left(), RATE, ms / 1000, (ms + 1) / 1000); };
    // Bursts start at 0, 13 and 26 ms; each falls to a trough 11 ms later.
    for (double start : {0.0, 13.0, 26.0}) {
        EXPECT_GT(level(start + 1), 10 * level(start + 11)) << "burst at " << start;
        EXPECT_GT(level(start + 1), 0.02);
    }
    // Held down at 38-40 ms, then the tail from 40 ms decays to 250 ms.
    EXPECT_GT(level(41), 10 * level(38));
    EXPECT_GT(level(60), 3 * level(200));
    EXPECT_LT(peak(clap.left(), RATE, 0.27, 0.3), 1e-4);
}

struct Melodic {
    const char* type;
    int pitch;
};

class MelodicFundamental : public ::testing::TestWithParam<Melodic> {};

TEST_P(MelodicFundamental, StrongestNearItsPitch) {
    const auto [type, pitch] = GetParam();
    const double f = pitchFrequency(pitch);
    const auto r = renderVoice(type, pitch, 0.6, 0.8, 0.7);
    // Between 0.75 f and 1.5 f, the strongest component is f itself (within
    // the 4-cent vibrato of the violin), measured once the attack is over.
    const double found = strongestBetween(r.left(), RATE, 0.1, 0.5, f * 0.75, f * 1.5);
    EXPECT_NEAR(found / f, 1.0, 0.006) << type << " " << pitch << ": " << found << " Hz";
    EXPECT_GT(rms(r.left(), RATE, 0.1, 0.35), 0.005) << type;
}

INSTANTIATE_TEST_SUITE_P(Types, MelodicFundamental,
                         ::testing::Values(Melodic{"piano", 60}, Melodic{"piano", 84}, Melodic{"epiano", 57},
                                           Melodic{"violin", 67}, Melodic{"bass", 36}, Melodic{"bass", 48},
                                           Melodic{"pluck", 60}, Melodic{"pad", 60}, Melodic{"bell", 72},
                                           Melodic{"unknown", 64}),  // any other type is the pluck
                         [](const auto& info) {
                             return std::string(info.param.type) + "_" + std::to_string(info.param.pitch);
                         });

TEST(Voices, BellAndPluckLengthsAreCapped) {
    EXPECT_TRUE(sameSignal(renderVoice("bell", 72, 5, 0.7, 3), renderVoice("bell", 72, 2, 0.7, 3)));
    EXPECT_FALSE(sameSignal(renderVoice("bell", 72, 1, 0.7, 3), renderVoice("bell", 72, 2, 0.7, 3)));
    EXPECT_TRUE(sameSignal(renderVoice("pluck", 60, 3, 0.7, 2), renderVoice("pluck", 60, 1.4, 0.7, 2)));
    // And a piano note of 0.01 s sounds with d = 0.08.
    EXPECT_TRUE(sameSignal(renderVoice("piano", 60, 0.01, 0.7, 0.6), renderVoice("piano", 60, 0.08, 0.7, 0.6)));
}

TEST(Voices, VelocityZeroIsTheQuietestLevelNotSilence) {
    const auto zero = renderVoice("kick", 36, 0.2, 0, 0.3);
    EXPECT_TRUE(sameSignal(zero, renderVoice("kick", 36, 0.2, 0.01, 0.3)));
    const double ratio = peak(zero.left()) / peak(renderVoice("kick", 36, 0.2, 1, 0.3).left());
    EXPECT_NEAR(ratio, 0.01, 0.002);
}

TEST(Voices, AStartInThePastSoundsAtOnce) {
    audio::OfflineAudioContext ctx(2, static_cast<std::size_t>(RATE * 1.5), RATE);
    auto out = ctx.createGain();
    out->connect(ctx.destination());
    ctx.suspend(1.0, [&] {
        triggerVoice(ctx, *out, "snare", 38, 0.0, 0.1, 1, nullptr);
        ctx.resume();
    });
    const auto r = ctx.renderToEnd();
    const double suspendedAt = std::ceil(RATE / 128) * 128 / RATE;  // the quantum boundary
    EXPECT_NEAR(firstSound(r->getChannelData(0), RATE, 1e-5), suspendedAt, 0.002);
}

TEST(Voices, AVoiceCleansUpWhenItsLastSourceEnds) {
    audio::OfflineAudioContext ctx(2, static_cast<std::size_t>(RATE * 1.5), RATE);
    auto out = ctx.createGain();
    out->connect(ctx.destination());
    const std::size_t before = ctx.liveNodeCount();
    LiveSources live;
    triggerVoice(ctx, *out, "violin", 67, 0, 0.3, 0.7, &live);
    EXPECT_EQ(live.size(), 3u);  // two sawtooths and the vibrato
    EXPECT_GT(ctx.liveNodeCount(), before);
    // Checked while the render still runs: the voice ended at 0.54 s. (The
    // engine frees a node at the dispatch after the one that let it go.)
    std::size_t sources = 99, nodes = 99, liveLeft = 99;
    ctx.suspend(1.0, [&] { ctx.resume(); });
    ctx.suspend(1.2, [&] {
        sources = ctx.activeSourceCount();
        nodes = ctx.liveNodeCount();
        liveLeft = live.size();
        ctx.resume();
    });
    ctx.renderToEnd();
    EXPECT_EQ(liveLeft, 0u);
    EXPECT_EQ(sources, 0u);
    EXPECT_EQ(nodes, before);
}

// A buffer of a steady 220 Hz tone at 44.1 kHz.
std::shared_ptr<audio::AudioBuffer> toneBuffer(double seconds) {
    auto b = std::make_shared<audio::AudioBuffer>(1, static_cast<std::size_t>(seconds * 44100), 44100.f);
    auto d = b->getChannelData(0);
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 220 * i / 44100));
    return b;
}

Rendered renderSample(const SampleInfo& info, std::shared_ptr<const audio::AudioBuffer> buffer, int pitch,
                      double duration, double velocity, float rate = 48000) {
    audio::OfflineAudioContext ctx(2, static_cast<std::size_t>(2.5 * rate), rate);
    auto out = ctx.createGain();
    out->connect(ctx.destination());
    triggerVoice(ctx, *out, info.id, pitch, 0, duration, velocity, nullptr, &info, std::move(buffer));
    return {ctx.renderToEnd()};
}

TEST(SampleVoice, OneShotPlaysWholeMelodicIsCutAndTransposed) {
    const auto tone = toneBuffer(1.5);
    SampleInfo drum{"sample_hit", "Hit", "hit.wav", "audio/wav", 100, 1.5, 60, true};
    SampleInfo melodic = drum;
    melodic.drum = false;
    const double rate = 48000;  // a live context at another rate than the sample's

    // A one-shot under a one-step note still plays all 1.5 s, at its own pitch.
    const auto oneShot = renderSample(drum, tone, 72, 0.1, 1);
    EXPECT_NEAR(lastSound(oneShot.left(), rate), 1.5, 0.002);
    EXPECT_NEAR(strongestBetween(oneShot.left(), rate, 0.5, 0.5, 150, 300), 220, 1);

    // Melodic at its root under 0.5 s: 0.525 s.
    const auto atRoot = renderSample(melodic, tone, 60, 0.5, 1);
    EXPECT_NEAR(lastSound(atRoot.left(), rate), 0.525, 0.002);
    // An octave up under 1 s: the end of the buffer at double rate, 0.75 s, an octave higher.
    const auto octaveUp = renderSample(melodic, tone, 72, 1.0, 1);
    EXPECT_NEAR(lastSound(octaveUp.left(), rate), 0.75, 0.002);
    EXPECT_NEAR(strongestBetween(octaveUp.left(), rate, 0.2, 0.4, 300, 600), 440, 2);
    // Fades in and out rather than clicking.
    EXPECT_LT(std::fabs(atRoot.left()[static_cast<std::size_t>(0.5245 * rate)]), 0.05);

    // Velocity 0: silence.
    EXPECT_EQ(peak(renderSample(melodic, tone, 60, 0.5, 0).left()), 0);
}

TEST(SampleVoice, MissingAudioOrRecordRaisesAndMakesNothing) {
    audio::OfflineAudioContext ctx(2, 128, 44100);
    auto out = ctx.createGain();
    const std::size_t before = ctx.liveNodeCount();
    SampleInfo info{"sample_x", "X", "x.wav", "audio/wav", 1, 1, 60, true};
    try {
        triggerVoice(ctx, *out, "sample_x", 60, 0, 0.1, 0.7, nullptr, &info, nullptr);
        FAIL() << "no error";
    } catch (const UserError& e) {
        EXPECT_STREQ(e.what(), "Sampel belum tersedia. Buka ulang proyek.");
    }
    EXPECT_THROW(triggerVoice(ctx, *out, "sample_x", 60, 0, 0.1, 0.7, nullptr, nullptr, toneBuffer(0.1)), UserError);
    EXPECT_EQ(ctx.liveNodeCount(), before);
}

}  // namespace
}  // namespace tembrel::music
