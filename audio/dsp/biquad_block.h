#pragma once
// A biquad with fixed coefficients run eight samples at a time. The plain
// recursion waits on the previous output every sample; here each block of
// eight outputs is a fixed combination of the block's feed-forward terms and
// the two outputs before it, so only two multiply-adds per block sit on the
// recursion's path and the rest runs wide.

namespace tembrel::audio {

struct BiquadState {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};

class BiquadBlock {
public:
    static constexpr int BLOCK = 8;

    // Coefficients normalised by a0.
    void prepare(double b0, double b1, double b2, double a1, double a2);
    // n must be a multiple of BLOCK.
    void run(const float* x, float* y, int n, BiquadState& s) const;

private:
    double b0_ = 1, b1_ = 0, b2_ = 0;
    // h_[m][k]: weight of the block's m-th feed-forward term in output k.
    alignas(64) double h_[BLOCK][BLOCK] = {};
    // Weights of y[-1] and y[-2] in output k.
    alignas(64) double p_[BLOCK] = {}, q_[BLOCK] = {};
};

}  // namespace tembrel::audio
