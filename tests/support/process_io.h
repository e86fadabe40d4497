#pragma once
// What this process has read, to check that a refused file was not read.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace tembrel::testing {

// Bytes this process has read through system calls so far.
inline std::uint64_t bytesReadByProcess() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    ADD_FAILURE() << "no rchar in /proc/self/io";
    return 0;
}

}  // namespace tembrel::testing
