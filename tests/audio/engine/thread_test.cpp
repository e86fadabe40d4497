// The engine belongs to the thread that made the context: a call from any
// other thread stops the program at the call (in every build but Release).
#include <gtest/gtest.h>

#include <thread>

#include "audio/engine/engine.h"

namespace tembrel::audio {
namespace {

#if defined(TEMBREL_CHECK_THREADS)
TEST(EngineThreadDeathTest, ACallFromAnotherThreadStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    OfflineAudioContext ctx(2, 128, 48000);
    auto gain = ctx.createGain();
    EXPECT_DEATH(std::thread([&] { ctx.createOscillator(); }).join(), "does not own");
    EXPECT_DEATH(std::thread([&] { gain->gain().setValueAtTime(0.5f, 0); }).join(), "does not own");
    // Its own thread goes on.
    gain->gain().setValueAtTime(0.5f, 0);
    gain->connect(ctx.destination());
    EXPECT_TRUE(ctx.renderToEnd());
}
#endif

}  // namespace
}  // namespace tembrel::audio
