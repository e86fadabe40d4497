#pragma once
// The program's global allocator, replaced by one that counts the bytes it
// holds, so a test or benchmark reads the most memory a piece of work held
// the same way in every build (sanitizers included). It defines the global
// operator new and delete: include it in exactly one file of a program.

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace tembrel::testing {
// Internal to the one file that includes this, as the operators are.
namespace {

std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakBytes{0};

void* countedAllocation(void* p) {
    if (p == nullptr) throw std::bad_alloc();
    const std::size_t live = liveBytes += malloc_usable_size(p);
    std::size_t peak = peakBytes.load();
    while (live > peak && !peakBytes.compare_exchange_weak(peak, live)) {
    }
    return p;
}

void countedRelease(void* p) {
    if (p == nullptr) return;
    liveBytes -= malloc_usable_size(p);
    std::free(p);
}

// The most memory held since it was made, beyond what was held then.
class PeakMemory {
public:
    PeakMemory() : before_(liveBytes.load()) { peakBytes = before_; }
    std::size_t held() const { return peakBytes.load() - before_; }

private:
    std::size_t before_;
};

}  // namespace
}  // namespace tembrel::testing

void* operator new(std::size_t n) { return tembrel::testing::countedAllocation(std::malloc(n == 0 ? 1 : n)); }
void* operator new(std::size_t n, std::align_val_t a) {
    const auto align = static_cast<std::size_t>(a);
    return tembrel::testing::countedAllocation(std::aligned_alloc(align, (n + align - 1) / align * align));
}
void operator delete(void* p) noexcept { tembrel::testing::countedRelease(p); }
void operator delete(void* p, std::size_t) noexcept { tembrel::testing::countedRelease(p); }
void operator delete(void* p, std::align_val_t) noexcept { tembrel::testing::countedRelease(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { tembrel::testing::countedRelease(p); }
