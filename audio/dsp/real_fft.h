#pragma once
#include <memory>

namespace tembrel::audio {

// Real FFT of a power-of-two size with split (separate real and imaginary) spectra of
// size/2 + 1 bins, the layout the convolver's multiply-accumulate wants.
// Construction allocates; forward/inverse do not and are safe on the audio thread.
// One instance is not for concurrent use (it owns scratch space).
class RealFft {
public:
    // Best: FFTW or ours, whichever measured faster at this size. Own: always ours, for
    // measuring one against the other.
    enum class Engine { Best, Own };

    // Construction may plan FFTW transforms: not on the audio thread.
    explicit RealFft(int size, Engine engine = Engine::Best);
    ~RealFft();
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    int size() const { return size_; }
    void forward(const float* time, float* re, float* im);
    // Unnormalised: forward then inverse scales by size().
    void inverse(const float* re, const float* im, float* time);

private:
    struct Impl;
    int size_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tembrel::audio
