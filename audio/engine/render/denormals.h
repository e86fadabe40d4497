#pragma once
#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace tembrel::audio {

// Flushes denormals to zero on this thread while in scope: decaying filter
// and reverb tails would otherwise slow the render by orders of magnitude.
class DenormalsOff {
public:
#if defined(__SSE__) || defined(__x86_64__)
    DenormalsOff() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040); }
    ~DenormalsOff() { _mm_setcsr(saved_); }

private:
    unsigned saved_;
#endif
};

}  // namespace tembrel::audio
