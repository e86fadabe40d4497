// Offline rendering: ended notices, suspensions, lifetime of finished voices.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine/render/context_core.h"
#include "signal_util.h"

namespace tembrel::audio {
namespace {

using namespace test;

class Offline : public ::testing::TestWithParam<float> {
protected:
    float rate() const { return GetParam(); }
};

TEST_P(Offline, EndedArrivesOnTheUiThreadInStopOrderBeforeCompletion) {
    OfflineAudioContext ctx(2, static_cast<std::size_t>(rate() * 0.5), rate());
    std::string log;
    const auto ui = std::this_thread::get_id();
    for (auto [name, stop] : {std::pair{'a', 0.3}, {'b', 0.1}, {'c', 0.2}}) {
        auto osc = ctx.createOscillator();
        osc->connect(ctx.destination());
        osc->setOnEnded([&, name = name, stop = stop] {
            EXPECT_EQ(std::this_thread::get_id(), ui);
            EXPECT_GE(ctx.currentTime(), stop);
            log += name;
        });
        osc->start(0.01);
        osc->stop(stop);
    }
    // A buffer source ends by itself when its buffer runs out.
    auto src = constantSource(ctx, static_cast<std::size_t>(rate() * 0.15), {0.1f});
    src->connect(ctx.destination());
    src->setOnEnded([&] { log += 'd'; });
    ctx.startRendering([&](AudioBufferPtr) { log += '!'; });
    while (!ctx.renderingComplete()) ctx.waitForEvents(std::chrono::seconds(5));
    EXPECT_EQ(log, "bdca!");
    EXPECT_EQ(ctx.activeSourceCount(), 0u);
    EXPECT_EQ(ctx.state(), AudioContextState::Closed);
}

// What an `ended` handler changes lands at a frame the render fixes, so a
// slow UI thread changes nothing in the output: each held level drops on a
// quantum boundary, a settling time after its source ended.
TEST_P(Offline, EndedHandlersChangesLandAtFramesTheRenderFixes) {
    constexpr int SOURCES = 8;
    auto renderWith = [&](std::chrono::milliseconds handlerDelay) {
        OfflineAudioContext ctx(1, static_cast<std::size_t>(rate()), rate());
        for (int i = 0; i < SOURCES; ++i) {
            auto hold = constantSource(ctx, static_cast<std::size_t>(rate()), {0.1f});
            hold->connect(ctx.destination());
            auto osc = ctx.createOscillator();
            auto mute = ctx.createGain();
            mute->gain().setValue(0);
            osc->connect(*mute).connect(ctx.destination());
            osc->setOnEnded([hold, handlerDelay] {
                std::this_thread::sleep_for(handlerDelay);
                hold->disconnect();
            });
            osc->start(0);
            osc->stop(0.05 + 0.09 * i + 0.3 / rate());  // between two frames
        }
        const auto out = ctx.renderToEnd()->getChannelData(0);
        return std::vector<float>(out.begin(), out.end());
    };
    const auto quick = renderWith(std::chrono::milliseconds(0));
    const auto slow = renderWith(std::chrono::milliseconds(4));
    ASSERT_EQ(quick.size(), slow.size());
    EXPECT_TRUE(quick == slow) << "the output depends on how fast the UI thread answered";

    int drops = 0;
    for (std::size_t n = 1; n < quick.size(); ++n) {
        if (quick[n] >= quick[n - 1] - 0.05f) continue;
        const double stop = (0.05 + 0.09 * drops) * rate();
        EXPECT_EQ(n % QUANTUM, 0u) << "drop " << drops;
        EXPECT_GT(static_cast<double>(n), stop + ENDED_SETTLE_QUANTA * QUANTUM) << "drop " << drops;
        EXPECT_LE(static_cast<double>(n), stop + (ENDED_SETTLE_QUANTA + 2) * QUANTUM) << "drop " << drops;
        ++drops;
    }
    EXPECT_EQ(drops, SOURCES);
    EXPECT_NEAR(quick.back(), 0.0f, 1e-6);
}

// Halts that keep what `ended` handlers sent waiting for its own frame
// change nothing the render makes, however many there are; what is sent
// while halted still applies there.
TEST_P(Offline, HaltsThatKeepPendingChangesLeaveTheOutputAsItWas) {
    auto renderWith = [&](int haltEvery) {
        const auto frames = static_cast<std::size_t>(rate() / 2);
        OfflineAudioContext ctx(1, frames, rate());
        for (int i = 0; i < 6; ++i) {
            auto hold = constantSource(ctx, frames, {0.1f});
            hold->connect(ctx.destination());
            auto osc = ctx.createOscillator();
            auto mute = ctx.createGain();
            mute->gain().setValue(0);
            osc->connect(*mute).connect(ctx.destination());
            osc->setOnEnded([hold] { hold->disconnect(); });
            osc->start(0);
            osc->stop(0.02 + 0.05 * i);
        }
        std::vector<std::shared_ptr<AudioBufferSourceNode>> added;
        std::function<void()> halt;
        std::size_t next = 0;
        halt = [&] {
            if (next == 40 * 128) {
                added.push_back(constantSource(ctx, 128, {1.0f}, ctx.currentTime()));
                added.back()->connect(ctx.destination());
            }
            next += static_cast<std::size_t>(haltEvery) * 128;
            if (next + 128 < frames)
                ctx.suspend(static_cast<double>(next) / rate(), halt, OfflineAudioContext::Pending::Keep);
            ctx.resume();
        };
        next = static_cast<std::size_t>(haltEvery) * 128;
        ctx.suspend(static_cast<double>(next) / rate(), halt, OfflineAudioContext::Pending::Keep);
        const auto out = ctx.renderToEnd()->getChannelData(0);
        return std::vector<float>(out.begin(), out.end());
    };
    const auto seldom = renderWith(40);
    const auto often = renderWith(2);
    EXPECT_TRUE(seldom == often) << "the output depends on how often the render halted";
    EXPECT_GT(seldom[40 * 128], 1.0f) << "what a halt sent applied there";
}

TEST_P(Offline, SuspensionsHaltOnQuantumBoundariesAndChangesApplyThere) {
    const std::size_t frames = static_cast<std::size_t>(rate());
    OfflineAudioContext ctx(1, frames, rate());
    std::vector<std::int64_t> haltedAt;
    // Halts where asked, rounded up to 128 frames; a source started "now"
    // sounds from exactly that frame.
    for (double t : {0.1, 0.25, 0.5}) {
        ctx.suspend(t, [&] {
            haltedAt.push_back(std::llround(ctx.currentTime() * rate()));
            auto src = constantSource(ctx, 64, {1.0f}, ctx.currentTime());
            src->connect(ctx.destination());
            ctx.resume();
        });
    }
    EXPECT_THROW(ctx.suspend(0.1, [] {}), std::invalid_argument);  // taken
    EXPECT_THROW(ctx.suspend(1.0, [] {}), std::invalid_argument);  // at the end
    auto outBuf = ctx.renderToEnd();
    auto out = outBuf->getChannelData(0);
    ASSERT_EQ(haltedAt.size(), 3u);
    std::vector<std::int64_t> want;
    for (double t : {0.1, 0.25, 0.5}) {
        const auto f = static_cast<std::int64_t>(t * rate());
        want.push_back((f + 127) / 128 * 128);
    }
    EXPECT_EQ(haltedAt, want);
    for (std::int64_t f : want) {
        EXPECT_EQ(out[static_cast<std::size_t>(f - 1)], 0.0f);
        EXPECT_EQ(out[static_cast<std::size_t>(f)], 1.0f);
        EXPECT_EQ(out[static_cast<std::size_t>(f + 63)], 1.0f);
        EXPECT_EQ(out[static_cast<std::size_t>(f + 64)], 0.0f);
    }
}

TEST_P(Offline, EveryFrameIsWrittenAndFinite) {
    // A length that is not a multiple of the quantum: the context pre-fills
    // its output with NaN, so every frame must have been written.
    const std::size_t frames = static_cast<std::size_t>(rate() * 0.3) + 77;
    OfflineAudioContext ctx(2, frames, rate());
    auto osc = ctx.createOscillator();
    osc->setType(OscillatorType::Sawtooth);
    auto f = ctx.createBiquadFilter();
    f->frequency().setValueAtTime(5800, 0).exponentialRampToValueAtTime(450, 0.2);
    f->Q().setValue(0.8f);
    osc->connect(*f).connect(ctx.destination());
    osc->start(0);
    auto out = ctx.renderToEnd();
    for (int c = 0; c < 2; ++c) {
        for (float v : out->getChannelData(c)) ASSERT_TRUE(std::isfinite(v));
    }
    EXPECT_GT(std::abs(out->getChannelData(1)[frames - 1]) + std::abs(out->getChannelData(1)[frames - 2]), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Rates, Offline, ::testing::Values(44100.0f, 48000.0f, 96000.0f),
                         [](const auto& info) { return std::to_string(static_cast<int>(info.param)); });

TEST(Lifetime, FinishedVoicesAreFreedDuringALongRender) {
    // 20 s rendered in batches of ~1 s, 40 voices added per batch, each
    // disconnecting itself when its source ends: the graph must not grow.
    constexpr float RATE = 22050;
    OfflineAudioContext ctx(2, static_cast<std::size_t>(RATE * 20), RATE);
    auto bus = ctx.createGain();
    bus->connect(ctx.destination());
    std::size_t peakNodes = 0;
    int endedCount = 0;
    auto addVoices = [&](double from) {
        for (int i = 0; i < 40; ++i) {
            auto osc = ctx.createOscillator();
            auto env = ctx.createGain();
            const double when = from + i * 0.01;
            env->gain().setValueAtTime(0, when).linearRampToValueAtTime(0.1f, when + 0.01);
            osc->connect(*env).connect(*bus);
            osc->setOnEnded([&endedCount, osc, env] {
                osc->disconnect();
                env->disconnect();
                ++endedCount;
            });
            osc->start(when);
            osc->stop(when + 0.3);
        }
    };
    addVoices(0);
    for (int s = 1; s < 20; ++s) {
        ctx.suspend(s, [&, s] {
            peakNodes = std::max(peakNodes, ctx.liveNodeCount());
            addVoices(s);
            ctx.resume();
        });
    }
    ctx.renderToEnd();
    ctx.dispatchEvents();
    EXPECT_EQ(endedCount, 800);
    EXPECT_LT(peakNodes, 200u);
    EXPECT_LE(ctx.liveNodeCount(), 3u);  // destination, bus (and nothing else)
}

TEST(Lifetime, AVoiceStillSoundingWhenItsContextGoesIsFreed) {
    // A vibrato voice: the modulator's connection owns the tone, and the
    // tone's `ended` handler owns the voice. The handler never runs once the
    // context is gone, so the context must let it go.
    std::weak_ptr<OscillatorNode> tone, vibrato;
    {
        OfflineAudioContext ctx(1, 128 * 4, 44100);
        auto s1 = ctx.createOscillator();
        auto lfo = ctx.createOscillator();
        auto depth = ctx.createGain();
        lfo->connect(*depth).connect(s1->detune());
        s1->connect(ctx.destination());
        s1->setOnEnded([s1, lfo, depth] {
            s1->disconnect();
            lfo->disconnect();
        });
        s1->start(0);
        lfo->start(0);
        s1->stop(10);  // far past the render's end
        lfo->stop(10);
        tone = s1;
        vibrato = lfo;
        ctx.renderToEnd();
    }
    EXPECT_TRUE(tone.expired());
    EXPECT_TRUE(vibrato.expired());
}

TEST(Lifetime, NodesOutlivingTheirContextAreHarmless) {
    std::shared_ptr<GainNode> kept;
    std::weak_ptr<OscillatorNode> started;
    {
        OfflineAudioContext ctx(1, 128, 44100);
        kept = ctx.createGain();
        auto osc = ctx.createOscillator();
        osc->connect(*kept);
        kept->connect(ctx.destination());
        osc->start(0);
        started = osc;
        ASSERT_EQ(ctx.activeSourceCount(), 1u);
    }
    // The context held the playing source; nothing else keeps it alive.
    EXPECT_TRUE(started.expired());
    EXPECT_EQ(kept->sampleRate(), 44100.0f);
    EXPECT_EQ(kept->currentTime(), 0.0);
    // More changes than the command queue holds: with no render left they
    // must apply at once rather than wait for a reader that never comes.
    for (int i = 0; i < 20000; ++i) kept->gain().setValueAtTime(0.5f, 1).cancelScheduledValues(0);
    kept->gain().setValue(0.25f);
    EXPECT_EQ(kept->gain().value(), 0.25f);
    kept->disconnect();
    kept.reset();
}

TEST(Graph, ConnectionsThatCloseACycleAreRefused) {
    OfflineAudioContext ctx(1, 128, 44100);
    auto a = ctx.createGain();
    auto b = ctx.createGain();
    a->connect(*b);
    EXPECT_THROW(b->connect(*a), std::invalid_argument);
    EXPECT_THROW(a->connect(*a), std::invalid_argument);
    OfflineAudioContext other(1, 128, 44100);
    EXPECT_THROW(a->connect(other.destination()), std::invalid_argument);
}

// A node reads what its inputs made in the same quantum, whichever way
// round the graph was connected, before the render or during it.
TEST(Graph, NodesHearTheirInputsOfTheSameQuantumHoweverTheGraphWasBuilt) {
    // source -> a (x2) -> b (x3) -> c (x5) -> destination, and a second
    // source into c's gain: connected from the source down, from the
    // destination up, and out of order.
    const std::vector<std::vector<int>> orders = {{0, 1, 2, 3, 4}, {3, 2, 1, 0, 4}, {2, 0, 4, 3, 1}, {4, 1, 3, 0, 2}};
    for (const auto& order : orders) {
        OfflineAudioContext ctx(1, 2048, 44100);
        auto src = constantSource(ctx, 2048, {1.0f});
        auto a = ctx.createGain(), b = ctx.createGain(), c = ctx.createGain();
        a->gain().setValue(2);
        b->gain().setValue(3);
        c->gain().setValue(4);
        auto offset = constantSource(ctx, 2048, {1.0f});
        const std::function<void()> steps[] = {
            [&] { src->connect(*a); }, [&] { a->connect(*b); }, [&] { b->connect(*c); },
            [&] { c->connect(ctx.destination()); }, [&] { offset->connect(c->gain()); }};
        for (int i : order) steps[i]();
        // Halfway, c's output also goes through a node made now.
        std::shared_ptr<GainNode> d;
        ctx.suspend(1024.0 / 44100, [&] {
            d = ctx.createGain();
            d->gain().setValue(7);
            d->connect(ctx.destination());
            c->connect(*d);
            ctx.resume();
        });
        const auto out = ctx.renderToEnd()->getChannelData(0);
        EXPECT_EQ(out[0], 30.0f);
        EXPECT_EQ(out[1023], 30.0f);
        EXPECT_EQ(out[1024], 240.0f);
        EXPECT_EQ(out[2047], 240.0f);
    }
}

// Parts that render separately share the quantum among threads; whatever
// the graph's shape, every node still hears what its inputs made in the same
// quantum, so the output is the same on any number of threads.
TEST(Graph, ThreadsChangeNoSampleWhateverFeedsWhat) {
    auto render = [](int threads) {
        OfflineAudioContext ctx(2, 44100 / 4, 44100);
        ctx.setRenderThreads(threads);
        auto sum = ctx.createGain();
        sum->connect(ctx.destination());
        auto lfo = ctx.createOscillator();  // outside every part
        lfo->frequency().setValue(3);
        lfo->start(0);
        std::vector<std::shared_ptr<GainNode>> inputs;
        std::vector<std::shared_ptr<AudioNode>> keep;
        for (int c = 0; c < 6; ++c) {
            auto input = ctx.createGain();
            auto pan = ctx.createStereoPanner();
            if (c != 2) pan->renderSeparately();
            input->connect(*pan);
            pan->connect(*sum);
            if (c == 2) pan->renderSeparately();  // after it was connected
            inputs.push_back(input);
            keep.push_back(pan);
        }
        auto voice = [&](int c, double when, float hz) {
            auto osc = ctx.createOscillator();
            osc->setType(OscillatorType::Sawtooth);
            osc->frequency().setValue(hz);
            auto env = ctx.createGain();
            env->gain().setValueAtTime(0, when);
            env->gain().linearRampToValueAtTime(0.2f, when + 0.01);
            env->connect(*inputs[static_cast<std::size_t>(c)]);
            osc->connect(*env);
            osc->start(when);
            osc->stop(when + 0.2);
            keep.push_back(env);
            return env;
        };
        for (int i = 0; i < 120; ++i) voice(i % 6, 0.001 * i, 110.0f + 7 * i);
        // A voice that feeds two channels, and one whose level follows a
        // node outside its channel.
        voice(0, 0.01, 300)->connect(*inputs[1]);
        auto wobble = ctx.createGain();
        wobble->gain().setValue(0.1f);
        lfo->connect(*wobble);
        wobble->connect(voice(2, 0.02, 500)->gain());
        keep.push_back(wobble);
        auto late = voice(3, 0.05, 350);
        // Halfway, a channel and a voice of another also feed a third.
        ctx.suspend(0.1, [&] {
            keep[1]->connect(*inputs[5]);
            late->connect(*inputs[4]);
            for (int i = 0; i < 60; ++i) voice(i % 6, 0.1 + 0.001 * i, 700.0f + 10 * i);
            ctx.resume();
        });
        const auto out = ctx.renderToEnd();
        std::vector<float> samples;
        for (int ch = 0; ch < 2; ++ch)
            for (float v : out->getChannelData(ch)) samples.push_back(v);
        return samples;
    };
    const auto one = render(1);
    EXPECT_GT(peakOf(one), 0.1f);
    for (int threads : {2, 4}) EXPECT_TRUE(render(threads) == one) << threads << " threads";
}

TEST(Graph, DisconnectSilencesTheChainAtTheNextQuantum) {
    OfflineAudioContext ctx(1, 44100, 44100);
    auto src = constantSource(ctx, 44100, {1.0f});
    auto g = ctx.createGain();
    src->connect(*g).connect(ctx.destination());
    ctx.suspend(0.5, [&] {
        g->disconnect();
        ctx.resume();
    });
    auto out = ctx.renderToEnd()->getChannelData(0);
    const std::size_t cut = (22050 + 127) / 128 * 128;
    EXPECT_EQ(out[cut - 1], 1.0f);
    EXPECT_EQ(out[cut], 0.0f);
}

}  // namespace
}  // namespace tembrel::audio
