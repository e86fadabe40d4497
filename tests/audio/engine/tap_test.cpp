// Taking sound out of an offline render between its halts: a tap's frames
// and the compressor's gains.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/engine/engine.h"

namespace tembrel::audio {
namespace {

// A loud tone the compressor works on, rendered with halts three quarters
// of the ring apart and read at each: the tap holds the compressor's input
// (a mono one on both channels) and the kept gains turn that input, after
// the look-ahead, into the compressor's output sample for sample.
TEST(Tap, TheCompressorsGainsMakeItsOutputOfItsInput) {
    constexpr std::size_t RING = 4096, EVERY = 3072, LENGTH = 10 * EVERY + 77;
    OfflineAudioContext ctx(2, LENGTH, 44100);
    auto tone = ctx.createOscillator();
    auto level = ctx.createGain();
    level->gain().setValueAtTime(0.1f, 0);
    level->gain().linearRampToValueAtTime(1.5f, 0.5);  // into compression and deeper
    auto compressor = ctx.createDynamicsCompressor();
    tone->connect(*level).connect(*compressor).connect(ctx.destination());
    auto tap = ctx.createTap(RING);
    level->connect(*tap);
    compressor->keepGains(RING);
    EXPECT_THROW(compressor->keepGains(RING), std::logic_error);
    EXPECT_THROW(ctx.createTap(1000), std::invalid_argument);
    tone->start(0);

    std::vector<float> in[2], gains;
    auto take = [&](std::size_t from, std::size_t to) {
        for (auto& c : in) c.resize(to);
        gains.resize(to);
        tap->read(from, std::span(in[0]).subspan(from), std::span(in[1]).subspan(from));
        compressor->readGains(from, std::span(gains).subspan(from));
    };
    std::size_t taken = 0;
    std::function<void()> halted = [&] {
        const auto at = static_cast<std::size_t>(std::llround(ctx.currentTime() * 44100));
        take(taken, at);
        taken = at;
        if (at + EVERY < LENGTH) ctx.suspend(static_cast<double>(at + EVERY) / 44100, halted);
        ctx.resume();
    };
    ctx.suspend(static_cast<double>(EVERY) / 44100, halted);
    const auto out = ctx.renderToEnd();
    take(taken, LENGTH);

    const auto delay = static_cast<std::size_t>(compressor->latencyFrames());
    ASSERT_EQ(delay, 264u);
    EXPECT_EQ(in[0], in[1]);
    float least = 1;
    std::size_t differ = 0;
    for (std::size_t f = 0; f < LENGTH; ++f) {
        least = std::min(least, gains[f]);
        const float before = f >= delay ? in[0][f - delay] : 0.0f;
        for (int c = 0; c < 2; ++c) differ += out->getChannelData(c)[f] != before * gains[f];
    }
    EXPECT_EQ(differ, 0u);
    EXPECT_LT(least, 0.5f) << "the compressor never worked";
}

}  // namespace
}  // namespace tembrel::audio
