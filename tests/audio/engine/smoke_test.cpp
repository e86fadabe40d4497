/*
 * Renders one second of a default oscillator through an offline context and checks that the first
 * channel's peak lies within 0.001 of 1.
 */
#include <gtest/gtest.h>

#include "audio/engine/engine.h"

namespace tembrel::audio {
namespace {

TEST(OfflineSmoke, RendersAnOscillator) {
    OfflineAudioContext ctx(2, 44100, 44100);
    auto osc = ctx.createOscillator();
    osc->connect(ctx.destination());
    osc->start(0);
    auto out = ctx.renderToEnd();
    float peak = 0;
    for (float v : out->getChannelData(0)) peak = std::max(peak, std::abs(v));
    EXPECT_NEAR(peak, 1.0f, 1e-3);
}

}  // namespace
}  // namespace tembrel::audio
