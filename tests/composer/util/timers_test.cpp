#include "composer/util/timers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace tembrel {
namespace {

TEST(ManualTimers, FiresInTimeOrderAndOnlyWhenDue) {
    ManualTimers t;
    std::string log;
    t.setTimeout(450, [&] { log += "a"; });
    auto b = t.setTimeout(100, [&] { log += "b"; });
    t.setInterval(25, [&] { log += "i"; });
    t.advance(99);
    EXPECT_EQ(log, "iii");
    t.clear(b);
    t.advance(351);  // now 450: ties fire in the order they were made
    EXPECT_EQ(log, std::string(17, 'i') + "ai");
}

TEST(ManualTimers, TimeoutMadeInsideCallbackWaitsForItsOwnDelay) {
    ManualTimers t;
    int fired = 0;
    t.setTimeout(10, [&] { t.setTimeout(10, [&] { ++fired; }); });
    t.advance(15);
    EXPECT_EQ(fired, 0);
    t.advance(5);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(t.now(), 20);
}

TEST(ManualTimers, FrameRequestedFromAFrameWaitsForTheNextOne) {
    // 60 Hz frames land on boundaries that do not divide evenly in doubles;
    // a frame re-requested from inside a frame once fired at the same time
    // again and again.
    ManualTimers t;
    int frames = 0;
    std::function<void(double)> frame = [&](double) {
        ++frames;
        t.requestFrame(frame);
    };
    t.requestFrame(frame);
    t.advance(2001);  // 120 frames of 1000/60 ms
    EXPECT_EQ(frames, 120);
}

}  // namespace
}  // namespace tembrel
