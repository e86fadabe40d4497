#pragma once
// Skipping a test for want of a resource (a sound server, a tmpfs, an
// encoder). CI provides every resource the tests need, so there a skip is a
// failure: a broken setup must not pass as green.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace tembrel::testing {

inline bool runningInCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0' && std::strcmp(ci, "false") != 0 && std::strcmp(ci, "0") != 0;
}

}  // namespace tembrel::testing

// Use as a statement in a test body; returns from the test either way.
#define TEMBREL_SKIP(reason)                                                      \
    do {                                                                          \
        if (::tembrel::testing::runningInCi()) FAIL() << "needed in CI: " << (reason); \
        GTEST_SKIP() << (reason);                                                 \
    } while (0)
