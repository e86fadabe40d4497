// Parameter timelines, sample by sample, against the standard's formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "signal_util.h"

namespace tembrel::audio {
namespace {

using test::constantSource;

class ParamTimeline : public ::testing::TestWithParam<float> {
protected:
    float rate() const { return GetParam(); }

    // Renders `seconds` of a gain's value (a source of ones through it).
    // `schedule` sets the events before rendering; `atSuspend`, if given, runs
    // while the render is halted at `suspendAt`.
    std::vector<float> render(double seconds, const std::function<void(AudioParam&)>& schedule,
                              double suspendAt = -1, const std::function<void(AudioParam&, double)>& atSuspend = {}) {
        const auto frames = static_cast<std::size_t>(std::ceil(seconds * rate()));
        OfflineAudioContext ctx(1, frames, rate());
        auto g = ctx.createGain();
        constantSource(ctx, frames, {1.0f})->connect(*g);
        g->connect(ctx.destination());
        schedule(g->gain());
        if (suspendAt >= 0) {
            ctx.suspend(suspendAt, [&] {
                suspendedAt_ = ctx.currentTime();
                atSuspend(g->gain(), ctx.currentTime());
                ctx.resume();
            });
        }
        auto out = ctx.renderToEnd();
        auto data = out->getChannelData(0);
        return {data.begin(), data.end()};
    }

    void expectCurve(const std::vector<float>& got, const std::function<double(double)>& expected) {
        int bad = 0;
        for (std::size_t k = 0; k < got.size() && bad < 5; ++k) {
            const double t = static_cast<double>(k) / rate();
            const double want = expected(t);
            if (std::abs(got[k] - want) > 1e-6 + 2e-5 * std::abs(want)) {
                ADD_FAILURE() << "frame " << k << " (t=" << t << "): got " << got[k] << ", want " << want;
                ++bad;
            }
        }
    }

    double suspendedAt_ = -1;
};

TEST_P(ParamTimeline, EnvelopeOfSetLinearAndExponentialRamps) {
    // The shape every synthesised voice uses: each ramp runs from the
    // previous event's time and value, and takes effect at the exact sample.
    const double when = 0.1, attack = 0.01, hold = 0.2, release = 0.3;
    auto got = render(0.7, [&](AudioParam& p) {
        p.setValue(0);
        p.setValueAtTime(0.0001f, when);
        p.linearRampToValueAtTime(0.8f, when + attack);
        p.exponentialRampToValueAtTime(0.4f, when + hold);
        p.exponentialRampToValueAtTime(0.0001f, when + hold + release);
    });
    expectCurve(got, [&](double t) {
        if (t < when) return 0.0;
        if (t < when + attack) return 0.0001 + (0.8 - 0.0001) * (t - when) / attack;
        if (t < when + hold) return 0.8 * std::pow(0.5, (t - when - attack) / (hold - attack));
        if (t < when + hold + release) return 0.4 * std::pow(0.0001 / 0.4, (t - when - hold) / release);
        return 0.0001;
    });
}

TEST_P(ParamTimeline, SetTargetApproachesExponentially) {
    auto got = render(0.4, [](AudioParam& p) {
        p.setValueAtTime(1, 0);
        p.setTargetAtTime(0.2f, 0.05, 0.03);
    });
    expectCurve(got, [](double t) { return t < 0.05 ? 1.0 : 0.2 + 0.8 * std::exp(-(t - 0.05) / 0.03); });
}

TEST_P(ParamTimeline, RampAfterTargetStartsFromTheTargetsValue) {
    // Linear ramp whose previous event is a target already running when the
    // ramp is set: it starts where the target had got to.
    auto got = render(0.3, [](AudioParam& p) {
        p.setValueAtTime(1, 0);
        p.setTargetAtTime(0, 0.0, 0.05);
    }, 0.1, [&](AudioParam& p, double now) { p.linearRampToValueAtTime(1, now + 0.1); });
    const double t0 = suspendedAt_;
    const double v0 = std::exp(-t0 / 0.05);
    expectCurve(got, [&](double t) {
        if (t < t0) return std::exp(-t / 0.05);
        if (t < t0 + 0.1) return v0 + (1 - v0) * (t - t0) / 0.1;
        return 1.0;
    });
}

TEST_P(ParamTimeline, CancelRemovesEventsAtOrAfterItsTime) {
    // Cancelled before the ramp began: the value holds.
    auto held = render(0.2, [](AudioParam& p) {
        p.setValueAtTime(1, 0);
        p.linearRampToValueAtTime(0, 0.15);
        p.cancelScheduledValues(0.1);
    });
    expectCurve(held, [](double) { return 1.0; });

    // Cancelled in the middle of the ramp: the ramp goes and the value
    // returns to that of the event before it; a glide then starts there.
    auto glide = render(0.3, [](AudioParam& p) {
        p.setValueAtTime(1, 0);
        p.linearRampToValueAtTime(0, 0.2);
    }, 0.1, [](AudioParam& p, double now) {
        p.cancelScheduledValues(now);
        p.setTargetAtTime(0.5f, now, 0.01);
    });
    const double t0 = suspendedAt_;
    expectCurve(glide, [&](double t) {
        if (t < t0) return 1 - t / 0.2;
        return 0.5 + 0.5 * std::exp(-(t - t0) / 0.01);
    });
}

TEST_P(ParamTimeline, EventsInThePastTakeEffectAtOnce) {
    // Set while halted at ~0.2 s: a set and a ramp both already past give the
    // ramp's end value from the current frame; nothing before it changes.
    auto got = render(0.3, [](AudioParam& p) { p.setValueAtTime(0.25f, 0); }, 0.2, [](AudioParam& p, double) {
        p.setValueAtTime(0.3f, 0.05);
        p.linearRampToValueAtTime(0.7f, 0.1);
    });
    const double t0 = suspendedAt_;
    expectCurve(got, [&](double t) { return t < t0 ? 0.25 : 0.7; });

    // A ramp into the future after a past event runs from that event.
    auto ramp = render(0.4, [](AudioParam& p) { p.setValueAtTime(0.25f, 0); }, 0.2, [](AudioParam& p, double now) {
        p.setValueAtTime(0.2f, 0.1);
        p.linearRampToValueAtTime(1.0f, now + 0.1);
    });
    const double t1 = suspendedAt_;
    expectCurve(ramp, [&](double t) {
        if (t < t1) return 0.25;
        if (t < t1 + 0.1) return 0.2 + 0.8 * (t - 0.1) / (t1 + 0.1 - 0.1);
        return 1.0;
    });
}

TEST_P(ParamTimeline, ValueSetterIsASetAtTheCurrentTime) {
    auto got = render(0.1, [](AudioParam& p) { p.setValue(0.4f); });
    expectCurve(got, [](double) { return 0.4; });
}

TEST_P(ParamTimeline, ExponentialRampFromZeroHoldsUntilItsEnd) {
    auto got = render(0.2, [](AudioParam& p) {
        p.setValueAtTime(0, 0);
        p.exponentialRampToValueAtTime(1, 0.1);
    });
    expectCurve(got, [](double t) { return t < 0.1 ? 0.0 : 1.0; });
}

INSTANTIATE_TEST_SUITE_P(Rates, ParamTimeline, ::testing::Values(44100.0f, 48000.0f, 96000.0f, 22050.0f),
                         [](const auto& info) { return std::to_string(static_cast<int>(info.param)); });

// A node that hears nothing outputs silence, but its parameters still run
// on the clock: the value read and the value a cancel keeps are the
// timeline's.
TEST(ParamOfASilentNode, FollowsItsTimeline) {
    OfflineAudioContext ctx(1, 44100, 44100);
    auto g = ctx.createGain();
    g->connect(ctx.destination());
    g->gain().setValueAtTime(0, 0);
    g->gain().linearRampToValueAtTime(1, 0.5);
    float midway = -1;
    ctx.suspend(0.25, [&] {
        midway = g->gain().value();
        // Everything goes: the value holds where the ramp had got to.
        g->gain().cancelScheduledValues(0);
        ctx.resume();
    });
    ctx.renderToEnd();
    // The halt is at frame 11,136; the quantum before it began at 11,008.
    EXPECT_NEAR(midway, 11008 / 22050.0, 1e-6);
    EXPECT_NEAR(g->gain().value(), 11135 / 22050.0, 1e-6);
}

// A parameter that has held one value for a long time adds a signal
// connected into it from the next quantum on.
TEST(ParamInput, ConnectedIntoAHeldParameterCountsAtOnce) {
    OfflineAudioContext ctx(1, 44100, 44100);
    auto g = ctx.createGain();
    constantSource(ctx, 44100, {1.0f})->connect(*g);
    g->connect(ctx.destination());
    g->gain().setValue(0.5f);
    auto offset = constantSource(ctx, 44100, {0.25f});
    ctx.suspend(0.5, [&] {
        offset->connect(g->gain());
        ctx.resume();
    });
    const auto out = ctx.renderToEnd()->getChannelData(0);
    const std::size_t halt = (22050 + 127) / 128 * 128;
    EXPECT_EQ(out[halt - 1], 0.5f);
    EXPECT_EQ(out[halt], 0.75f);
}

TEST(ParamErrors, RejectBadArgumentsAsTheStandard) {
    OfflineAudioContext ctx(1, 128, 44100);
    auto g = ctx.createGain();
    AudioParam& p = g->gain();
    EXPECT_THROW(p.setValueAtTime(1, -1), std::invalid_argument);
    EXPECT_THROW(p.exponentialRampToValueAtTime(0, 1), std::invalid_argument);
    EXPECT_THROW(p.setTargetAtTime(1, 0, -0.1), std::invalid_argument);
    EXPECT_THROW(p.linearRampToValueAtTime(NAN, 1), std::invalid_argument);
    EXPECT_THROW(p.cancelScheduledValues(INFINITY), std::invalid_argument);
}

}  // namespace
}  // namespace tembrel::audio
