// The device's callback, a live context's render thread, allocates nothing
// while the graph changes under it. Replacing operator new counts what the
// callback asks for; everything else in this executable allocates as usual.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "audio/engine/engine.h"
#include "audio/engine/render/context_core.h"
#include "tests/support/manual_output.h"

// What operator delete frees came from malloc, here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {
thread_local bool inCallback = false;
std::atomic<long> callbackAllocations{0};
}  // namespace

void* operator new(std::size_t size) {
    if (inCallback) callbackAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tembrel::audio {
namespace {

using tembrel::testing::ManualOutput;

// Voices made, automated, started, ended and dropped as a song plays them,
// enough of them that the render order grows, and gaps left by dropped
// voices get closed.
TEST(RenderThread, AllocatesNothingWhileVoicesComeAndGo) {
    auto device = std::make_shared<ManualOutput::Handle>();
    AudioContext ctx(std::make_unique<ManualOutput>(device));
    auto channel = ctx.createGain();
    auto pan = ctx.createStereoPanner();
    channel->connect(*pan);
    pan->connect(ctx.destination());
    std::vector<float> out(256 * 2);
    int ended = 0;
    bool sounded = false;
    std::size_t peak = 0;
    auto pump = [&](int callbacks) {
        for (int i = 0; i < callbacks; ++i) {
            inCallback = true;
            device->render(device->user, out.data(), 256, false);
            inCallback = false;
            for (float s : out) sounded = sounded || s != 0;
        }
    };
    pump(1);
    for (int round = 0; round < 120; ++round) {
        const double now = ctx.currentTime();
        for (int v = 0; v < 8; ++v) {
            auto osc = ctx.createOscillator();
            osc->setType(v % 2 ? OscillatorType::Sawtooth : OscillatorType::Square);
            osc->frequency().setValueAtTime(110.0f * static_cast<float>(1 + v), now);
            auto filter = ctx.createBiquadFilter();
            filter->frequency().setValueAtTime(4000, now);
            filter->frequency().exponentialRampToValueAtTime(400, now + 0.05);
            auto env = ctx.createGain();
            env->gain().setValueAtTime(0.0001f, now);
            env->gain().linearRampToValueAtTime(0.2f, now + 0.005);
            env->gain().setTargetAtTime(0.0f, now + 0.005, 0.01);
            osc->connect(*filter).connect(*env).connect(*channel);
            osc->setOnEnded([osc, filter, env, &ended] {
                ++ended;
                osc->disconnect();
                filter->disconnect();
                env->disconnect();
            });
            osc->start(now);
            osc->stop(now + 0.02 + 0.01 * v);
        }
        pump(4);
        ctx.dispatchEvents();
        peak = std::max(peak, ctx.core().liveProcessors());
    }
    pump(20);
    ctx.dispatchEvents();  // the last ended: their nodes go
    pump(1);
    ctx.dispatchEvents();  // and are freed
    EXPECT_EQ(callbackAllocations.load(), 0) << "the render thread allocated";
    EXPECT_GT(ended, 900) << "voices ended while it played";
    EXPECT_GT(peak, 64u) << "the render order grew while it played";
    EXPECT_LT(ctx.core().liveProcessors(), 10u) << "ended voices were dropped";
    EXPECT_TRUE(sounded);
}

}  // namespace
}  // namespace tembrel::audio
