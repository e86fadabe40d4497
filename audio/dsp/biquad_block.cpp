#include "audio/dsp/biquad_block.h"

namespace tembrel::audio {

namespace {

// No function here takes or returns a vector: in the baseline build a 32-byte vector
// crosses calls in memory, which GCC warns about and clang rejects. Loads go through an
// unaligned view instead, and scalar operands are broadcast.
typedef double v4d __attribute__((vector_size(32)));
typedef double v4du __attribute__((vector_size(32), aligned(8), may_alias));

// Two vectors: the BLOCK (8) coefficients at p.
inline const v4du* view(const double* p) { return reinterpret_cast<const v4du*>(p); }

constexpr int MAX_FRAMES = 1024;

// Wide and plain builds of the same loop; the loader picks one per machine.
__attribute__((target_clones("arch=x86-64-v3", "default")))
void runBlocks(const double (*h)[BiquadBlock::BLOCK], const double* pw, const double* qw, double b0, double b1,
               double b2, const float* x, float* y, int n, BiquadState& s) {
    while (n > 0) {
        const int len = n < MAX_FRAMES ? n : MAX_FRAMES;
        double w[MAX_FRAMES];
        // Feed-forward part, independent of the outputs.
        w[0] = b0 * x[0] + b1 * s.x1 + b2 * s.x2;
        if (len > 1) w[1] = b0 * x[1] + b1 * x[0] + b2 * s.x1;
        for (int i = 2; i < len; ++i) w[i] = b0 * x[i] + b1 * x[i - 1] + b2 * x[i - 2];
        s.x2 = len > 1 ? x[len - 2] : s.x1;
        s.x1 = x[len - 1];

        const v4d p0 = view(pw)[0], p1 = view(pw)[1], q0 = view(qw)[0], q1 = view(qw)[1];
        // The last two outputs, each in every lane, so no lane is ever moved
        // out of a register on the recursion's path.
        v4d y1 = v4d{s.y1, s.y1, s.y1, s.y1}, y2 = v4d{s.y2, s.y2, s.y2, s.y2};
        for (int i = 0; i < len; i += BiquadBlock::BLOCK) {
            const double* wb = w + i;
            v4d lo = wb[0] * view(h[0])[0];
            v4d hi = wb[0] * view(h[0])[1];
            for (int m = 1; m < 4; ++m) {
                lo += wb[m] * view(h[m])[0];
                hi += wb[m] * view(h[m])[1];
            }
            for (int m = 4; m < BiquadBlock::BLOCK; ++m) hi += wb[m] * view(h[m])[1];
            lo += y2 * q0;
            hi += y2 * q1;
            lo += y1 * p0;
            hi += y1 * p1;
            for (int k = 0; k < 4; ++k) {
                y[i + k] = static_cast<float>(lo[k]);
                y[i + 4 + k] = static_cast<float>(hi[k]);
            }
            y1 = __builtin_shufflevector(hi, hi, 3, 3, 3, 3);
            y2 = __builtin_shufflevector(hi, hi, 2, 2, 2, 2);
        }
        s.y1 = y1[0];
        s.y2 = y2[0];
        x += len;
        y += len;
        n -= len;
    }
}

}  // namespace

void BiquadBlock::prepare(double b0, double b1, double b2, double a1, double a2) {
    b0_ = b0, b1_ = b1, b2_ = b2;
    // Impulse response of the recursive part.
    double imp[BLOCK];
    imp[0] = 1;
    imp[1] = -a1;
    for (int k = 2; k < BLOCK; ++k) imp[k] = -a1 * imp[k - 1] - a2 * imp[k - 2];
    for (int m = 0; m < BLOCK; ++m)
        for (int k = 0; k < BLOCK; ++k) h_[m][k] = k >= m ? imp[k - m] : 0.0;
    // Response to the two outputs before the block, with no input.
    double pm2 = 0, pm1 = 1, qm2 = 1, qm1 = 0;
    for (int k = 0; k < BLOCK; ++k) {
        const double pk = -a1 * pm1 - a2 * pm2;
        const double qk = -a1 * qm1 - a2 * qm2;
        p_[k] = pk, q_[k] = qk;
        pm2 = pm1, pm1 = pk, qm2 = qm1, qm1 = qk;
    }
}

void BiquadBlock::run(const float* x, float* y, int n, BiquadState& s) const {
    runBlocks(h_, p_, q_, b0_, b1_, b2_, x, y, n, s);
}

}  // namespace tembrel::audio
