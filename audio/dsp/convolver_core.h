#pragma once
#include <cstddef>
#include <memory>
#include <vector>

namespace tembrel::audio {

// ConvolverNode's processing: mono or stereo in, stereo out, zero latency.
//
// Non-uniformly partitioned FFT convolution in three partition sizes (blockSize, 8× and 64×).
// The smallest runs every quantum; the middle one computes each of its blocks in the quantum
// that completes it; the largest starts two of its own partitions into the impulse, which leaves
// it a whole partition's worth of quanta, and its work (input FFTs, multiply-accumulate, inverse
// FFTs) is spread over them so that no single quantum pays for a whole large partition.
//
// Channel matrixing follows Web Audio: a mono input is treated as the same signal on both sides;
// a 1-channel impulse convolves each side with it; a 2-channel impulse convolves left with
// channel 0 and right with channel 1; a 4-channel ("true stereo") impulse gives
// L = inL*h0 + inR*h2 and R = inL*h1 + inR*h3.
class ConvolverCore {
public:
    ConvolverCore();
    ~ConvolverCore();
    // Not movable: a helper thread may be working on the levels.
    ConvolverCore(const ConvolverCore&) = delete;
    ConvolverCore& operator=(const ConvolverCore&) = delete;

    // Not on the audio thread (allocates). The impulse has 1, 2 or 4 channels of equal length
    // (std::invalid_argument otherwise); blockSize is a power of two from 16 to 4096. With
    // normalize, the impulse is scaled by normalizationScale().
    // With background, the largest partitions' work runs on a helper thread of the core's own,
    // and process() waits for it when it is late: for renders that may wait, never a live one.
    void prepare(const std::vector<std::vector<float>>& impulse, float sampleRate, bool normalize,
                 int blockSize = 128, bool background = false);

    // Audio thread: no allocation, no locks. inChannels is 1 or 2, out has 2 channels and
    // frames must equal the block size (anything else, or no impulse, gives silence).
    void process(const float* const* in, int inChannels, float* const* out, int frames);

    // Clears all history (the tail) without dropping the impulse. Audio thread safe.
    void reset();
    bool prepared() const;
    int blockSize() const { return blockSize_; }
    std::size_t impulseLength() const { return length_; }

    // Web Audio's equal-power normalisation of an impulse response (calculateNormalizationScale).
    static float normalizationScale(const std::vector<std::vector<float>>& impulse, float sampleRate);

private:
    struct Level;
    class Helper;
    void runLevelTask(Level& level, int phase);
    static void runLevelWhole(Level& level, int irChannels);

    std::vector<std::unique_ptr<Level>> levels_;
    std::vector<std::unique_ptr<Helper>> helpers_;  // after the levels: they stop before the levels go
    int blockSize_ = 128;
    std::size_t length_ = 0;
    int irChannels_ = 0;
    long long quantum_ = 0;
    bool prepared_ = false;
};

}  // namespace tembrel::audio
