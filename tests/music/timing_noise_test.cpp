/*
 * Pins seeded noise to exact samples, range and mean, and checks step and note lengths in seconds
 * against hand-worked swing values.
 */
#include <gtest/gtest.h>

#include "music/mixer/timing.h"
#include "music/voices/noise.h"

namespace tembrel::music {
namespace {

TEST(SeededNoise, DefaultSeedStartsWithKnownValues) {
    const auto n = seededNoise(3);
    EXPECT_NEAR(n[0], -0.98042595, 1e-8);
    EXPECT_NEAR(n[1], 0.77208549, 1e-8);
    EXPECT_NEAR(n[2], -0.96342820, 1e-8);
}

TEST(SeededNoise, BoundedDeterministicAndSeeded) {
    const auto a = seededNoise(100000, 7721);
    EXPECT_EQ(a, seededNoise(100000, 7721));
    EXPECT_NE(a, seededNoise(100000, 7819));
    double sum = 0;
    for (float v : a) {
        // ASSERT ends the test at the first sample out of range, rather than reporting up to
        // 100000 failures.
        ASSERT_GE(v, -1.0f);
        ASSERT_LT(v, 1.0f);
        sum += v;
    }
    EXPECT_LT(std::abs(sum / a.size()), 0.01);  // centred
}

TEST(StepTiming, SwingLengthensEvenStepsAndShortensOdd) {
    Project p;
    p.bpm = 100;
    p.swing = 0.12;
    // A straight step is 60 / 100 / 4 = 0.15 s; swing gives 0.15 * 1.12 here and 0.15 * 0.88 on
    // odd steps.
    EXPECT_NEAR(stepDuration(0, p), 0.168, 1e-12);
    EXPECT_NEAR(stepDuration(1, p), 0.132, 1e-12);
    EXPECT_NEAR(stepDuration(30, p), 0.168, 1e-12);
    // Notes sound for 94 % of their steps: (0.168 + 0.132) * 0.94 = 0.282.
    EXPECT_NEAR(noteDuration(0, 2, p), 0.282, 1e-12);
    EXPECT_NEAR(noteDuration(1, 2, p), 0.282, 1e-12);  // a pair keeps its length
    EXPECT_NEAR(noteDuration(3, 1, p), 0.132 * 0.94, 1e-12);
}

}  // namespace
}  // namespace tembrel::music
