// Held notes rendered offline against the step-scheduled voice of the same
// length: a key held for d seconds must sound as the instrument's note of d
// seconds does, and a key never let go must go on sounding.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "base/error.h"
#include "music/voices/held_voice.h"
#include "signal.h"

namespace tembrel::music {
namespace {

using namespace test;
constexpr double RATE = 44100;

audio::AudioBufferPtr render(double seconds, const std::function<void(audio::BaseAudioContext&, audio::AudioNode&)>& build) {
    audio::OfflineAudioContext ctx(2, static_cast<std::size_t>(seconds * RATE), RATE);
    auto out = ctx.createGain();
    out->connect(ctx.destination());
    build(ctx, *out);
    return ctx.renderToEnd();
}

// The key held from 0 and let go at `held` (or never, with a negative one).
audio::AudioBufferPtr heldNote(const std::string& type, int pitch, double held, double seconds,
                               const SampleInfo* sample = nullptr, audio::AudioBufferPtr buffer = nullptr) {
    std::unique_ptr<HeldVoice> voice;
    auto rendered = render(seconds, [&](audio::BaseAudioContext& ctx, audio::AudioNode& out) {
        voice = HeldVoice::start(ctx, out, type, pitch, 0, 0.7, nullptr, sample, buffer);
        if (held >= 0) voice->release(held);
    });
    return rendered;
}

audio::AudioBufferPtr stepNote(const std::string& type, int pitch, double duration, double seconds,
                               const SampleInfo* sample = nullptr, audio::AudioBufferPtr buffer = nullptr) {
    return render(seconds, [&](audio::BaseAudioContext& ctx, audio::AudioNode& out) {
        triggerVoice(ctx, out, type, pitch, 0, duration, 0.7, nullptr, sample, buffer);
    });
}

double end(const audio::AudioBufferPtr& b) { return lastSound(b->getChannelData(0), RATE, 1e-4); }

enum class Match {
    Exact,      // the same envelope: every 20 ms window within 3 %
    Close,      // the same shape: every loud window within 4.5 dB
};

struct Row {
    const char* type;
    int pitch;
    double held;
    Match match;
};

class HeldAsItsLength : public ::testing::TestWithParam<Row> {};

TEST_P(HeldAsItsLength, SoundsAsTheNoteOfTheTimeHeld) {
    const Row r = GetParam();
    const double seconds = r.held + 1.2;
    const auto held = heldNote(r.type, r.pitch, r.held, seconds);
    const auto step = stepNote(r.type, r.pitch, r.held, seconds);
    const auto h = held->getChannelData(0), s = step->getChannelData(0);
    const double loud = peak(s) * 0.02;
    for (double t = 0; t + 0.02 < seconds; t += 0.02) {
        const double a = rms(h, RATE, t, t + 0.02), b = rms(s, RATE, t, t + 0.02);
        if (b < loud && a < loud) continue;
        if (r.match == Match::Exact)
            EXPECT_NEAR(a, b, 0.03 * b + 1e-6) << r.type << " at " << t << " s";
        else
            EXPECT_LT(std::fabs(20 * std::log10(std::max(a, 1e-9) / std::max(b, 1e-9))), 4.5)
                << r.type << " at " << t << " s: held " << a << ", step " << b;
    }
    // It ends when the note of that length ends.
    EXPECT_NEAR(lastSound(h, RATE, 1e-4), lastSound(s, RATE, 1e-4), 0.03) << r.type;
}

INSTANTIATE_TEST_SUITE_P(
    Instruments, HeldAsItsLength,
    ::testing::Values(
        // Partials decay at the rate a note of any length has.
        Row{"piano", 60, 0.4, Match::Exact}, Row{"piano", 48, 1.5, Match::Exact}, Row{"epiano", 64, 0.8, Match::Exact},
        // Shorter than the shortest note: released as that one is.
        Row{"piano", 72, 0.02, Match::Exact},
        // Sustained instruments ease toward the half level instead of
        // halving over a length they cannot know.
        Row{"violin", 67, 0.5, Match::Close}, Row{"violin", 67, 1.5, Match::Close}, Row{"bass", 36, 0.4, Match::Close},
        Row{"bass", 36, 1.2, Match::Close}, Row{"pad", 60, 0.6, Match::Close}, Row{"pad", 60, 2.0, Match::Close}),
    [](const auto& info) {
        return std::string(info.param.type) + "_" + std::to_string(static_cast<int>(info.param.held * 1000)) + "ms";
    });

TEST(HeldVoice, RingingInstrumentsRingAsTheirLongestNoteAndAReleaseEndsThemWhenThatNoteWould) {
    struct Case {
        const char* type;
        double longest, held;
        bool damped;  // the note of that length would be over already: damped at the release
    };
    for (const Case c : {Case{"bell", 2, 0.6, false}, Case{"pluck", 1.4, 0.4, true}}) {
        const auto openBuffer = heldNote(c.type, 72, -1, 3), longestBuffer = stepNote(c.type, 72, c.longest, 3);
        const auto open = openBuffer->getChannelData(0), longest = longestBuffer->getChannelData(0);
        for (double t = 0; t < 2.5; t += 0.05)
            EXPECT_NEAR(rms(open, RATE, t, t + 0.05), rms(longest, RATE, t, t + 0.05), 1e-5) << c.type << " " << t;
        const auto releasedBuffer = heldNote(c.type, 72, c.held, 3);
        const auto released = releasedBuffer->getChannelData(0);
        EXPECT_GT(rms(released, RATE, c.held - 0.1, c.held), 1e-3) << c.type;
        // Damped: heard until the damping is over. Otherwise the sources
        // stop as the note's do.
        const auto noteBuffer = stepNote(c.type, 72, c.held, 3);
        const double threshold = c.damped ? 1e-3 : 1e-5;
        const double end = c.damped ? c.held + KEY_DAMP_SECONDS : lastSound(noteBuffer->getChannelData(0), RATE, threshold);
        EXPECT_NEAR(lastSound(released, RATE, threshold), end, 0.03) << c.type;
    }
}

TEST(HeldVoice, AKeyNeverLetGoSoundsOn) {
    // A violin held 3 s still sounds at about half its attack level, and a
    // release then ends it within the instrument's release.
    const auto openBuffer = heldNote("violin", 67, -1, 3.5);
    const auto open = openBuffer->getChannelData(0);
    const double early = rms(open, RATE, 0.15, 0.35), late = rms(open, RATE, 3.0, 3.2);
    EXPECT_GT(late, early * 0.4);
    EXPECT_LT(late, early);
    const auto releasedBuffer = heldNote("violin", 67, 3.0, 3.5);
    const auto released = releasedBuffer->getChannelData(0);
    EXPECT_GT(rms(released, RATE, 2.9, 3.0), late * 0.8);
    EXPECT_LT(lastSound(released, RATE, 1e-4), 3.0 + 0.24 + 0.01);
}

TEST(HeldVoice, DrumsSoundTheirOneHitWhateverTheKeyAndTheRelease) {
    for (const char* type : {"kick", "snare", "hihat", "openhat", "clap", "tom"}) {
        const auto heldBuffer = heldNote(type, 90, 0.01, 1), stepBuffer = stepNote(type, 36, 0.1, 1);
        const auto held = heldBuffer->getChannelData(0), step = stepBuffer->getChannelData(0);
        EXPECT_NEAR(rms(held, RATE, 0, 1), rms(step, RATE, 0, 1), 1e-4) << type;
        EXPECT_NEAR(lastSound(held, RATE, 1e-4), lastSound(step, RATE, 1e-4), 0.01) << type;
    }
}

TEST(HeldVoice, SamplesEndAsTheirNotesDo) {
    // One second of a 440 Hz sine.
    auto buffer = std::make_shared<audio::AudioBuffer>(1, static_cast<std::size_t>(RATE), RATE);
    std::vector<float> sine(static_cast<std::size_t>(RATE));
    for (std::size_t i = 0; i < sine.size(); ++i) sine[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * i / RATE));
    buffer->copyToChannel(sine, 0);
    SampleInfo melodic;
    melodic.id = "sample_x";
    melodic.pitch = 69;
    // Released at 0.3 s: cut 25 ms later with its fade, as a 0.3 s note.
    const auto heldBuffer = heldNote("sample_x", 69, 0.3, 1.5, &melodic, buffer);
    const auto stepBuffer = stepNote("sample_x", 69, 0.3, 1.5, &melodic, buffer);
    const auto held = heldBuffer->getChannelData(0), step = stepBuffer->getChannelData(0);
    EXPECT_NEAR(lastSound(held, RATE, 1e-4), 0.325, 0.003);
    EXPECT_NEAR(rms(held, RATE, 0, 0.4), rms(step, RATE, 0, 0.4), 1e-4);
    // Never released: the whole buffer, an octave up in half the time.
    EXPECT_NEAR(end(heldNote("sample_x", 81, -1, 1.5, &melodic, buffer)), 0.5, 0.003);
    // A drum sample plays whole whatever the release.
    SampleInfo drum = melodic;
    drum.drum = true;
    EXPECT_NEAR(end(heldNote("sample_x", 40, 0.05, 1.5, &drum, buffer)), 1.0, 0.003);
    // Without its audio: the sample error, and nothing made.
    EXPECT_THROW(heldNote("sample_x", 69, 0.3, 0.1, &melodic, nullptr), UserError);
}

}  // namespace
}  // namespace tembrel::music
