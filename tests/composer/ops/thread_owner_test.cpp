// The composer belongs to the thread that made it.

#include <gtest/gtest.h>

#include <thread>

#include "tests/composer/ops/fakes.h"

namespace tembrel::testing {
namespace {

#if defined(TEMBREL_CHECK_THREADS)
TEST(ComposerThreadDeathTest, AnOperationFromAnotherThreadStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child starts its own threads afresh
    Rig rig;
    EXPECT_DEATH(std::thread([&] { rig.c().setSwing(20); }).join(),
                 "Composer::setSwing called from a thread that does not own it");
}
#endif

}  // namespace
}  // namespace tembrel::testing
