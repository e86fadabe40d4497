#include "audio/dsp/real_fft.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numbers>
#include <stdexcept>
#include <vector>

// A radix-2 Stockham FFT on split real/imaginary arrays: every stage reads one buffer and
// writes the other in order, so the inner loops run four butterflies at a time with no bit
// reversal. The real transform packs even/odd samples into one half-size complex transform.
// Measured several times faster here than kissfft's kiss_fftr at the convolver's sizes.

namespace tembrel::audio {
namespace {

using V4 = float __attribute__((vector_size(16)));
using V4i = int __attribute__((vector_size(16)));

inline V4 load(const float* p) {
    V4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store(float* p, V4 v) { std::memcpy(p, &v, sizeof v); }

#if defined(__clang__)
inline V4 interleaveLo(V4 a, V4 b) { return __builtin_shufflevector(a, b, 0, 4, 1, 5); }
inline V4 interleaveHi(V4 a, V4 b) { return __builtin_shufflevector(a, b, 2, 6, 3, 7); }
inline V4 pairsLo(V4 a, V4 b) { return __builtin_shufflevector(a, b, 0, 1, 4, 5); }
inline V4 pairsHi(V4 a, V4 b) { return __builtin_shufflevector(a, b, 2, 3, 6, 7); }
inline V4 evens(V4 a, V4 b) { return __builtin_shufflevector(a, b, 0, 2, 4, 6); }
inline V4 odds(V4 a, V4 b) { return __builtin_shufflevector(a, b, 1, 3, 5, 7); }
inline V4 reversed(V4 a) { return __builtin_shufflevector(a, a, 3, 2, 1, 0); }
#else
inline V4 interleaveLo(V4 a, V4 b) { return __builtin_shuffle(a, b, V4i{0, 4, 1, 5}); }
inline V4 interleaveHi(V4 a, V4 b) { return __builtin_shuffle(a, b, V4i{2, 6, 3, 7}); }
inline V4 pairsLo(V4 a, V4 b) { return __builtin_shuffle(a, b, V4i{0, 1, 4, 5}); }
inline V4 pairsHi(V4 a, V4 b) { return __builtin_shuffle(a, b, V4i{2, 3, 6, 7}); }
inline V4 evens(V4 a, V4 b) { return __builtin_shuffle(a, b, V4i{0, 2, 4, 6}); }
inline V4 odds(V4 a, V4 b) { return __builtin_shuffle(a, b, V4i{1, 3, 5, 7}); }
inline V4 reversed(V4 a) { return __builtin_shuffle(a, V4i{3, 2, 1, 0}); }
#endif

}  // namespace

struct RealFft::Impl {
    int half = 0;    // complex transform size M = N/2
    int stages = 0;  // log2(M)
    // Stage twiddles exp(-2πi p/n) for p < n/2, n = M >> stage, one table per stage; the stage
    // with stride 2 stores each twiddle twice to match its four-wide layout.
    std::vector<std::vector<float>> twRe, twIm;
    std::vector<float> postRe, postIm;  // exp(-2πi k/N), k < M
    std::vector<float> aRe, aIm, bRe, bIm;

    // Forward complex FFT of (re, im) held in a*, result in a* or b*; returns which.
    bool transform(float* xr, float* xi, float* yr, float* yi) const {
        const int M = half;
        int s = 1;
        for (int st = 0; st < stages; ++st, s <<= 1) {
            const int m = (M / s) / 2;
            const float* wr = twRe[std::size_t(st)].data();
            const float* wi = twIm[std::size_t(st)].data();
            if (s == 1 && m >= 4) {
                for (int p = 0; p < m; p += 4) {
                    const V4 ar = load(xr + p), ai = load(xi + p);
                    const V4 br = load(xr + p + m), bi = load(xi + p + m);
                    const V4 cr = load(wr + p), ci = load(wi + p);
                    const V4 sr = ar + br, si = ai + bi;
                    const V4 dr0 = ar - br, di0 = ai - bi;
                    const V4 dr = dr0 * cr - di0 * ci, di = dr0 * ci + di0 * cr;
                    store(yr + 2 * p, interleaveLo(sr, dr));
                    store(yr + 2 * p + 4, interleaveHi(sr, dr));
                    store(yi + 2 * p, interleaveLo(si, di));
                    store(yi + 2 * p + 4, interleaveHi(si, di));
                }
            } else if (s == 2 && m >= 2) {
                // Elements (p, q) and (p + 1, q) for q = 0, 1 side by side; twiddles doubled.
                for (int p = 0; p < m; p += 2) {
                    const V4 ar = load(xr + 2 * p), ai = load(xi + 2 * p);
                    const V4 br = load(xr + 2 * (p + m)), bi = load(xi + 2 * (p + m));
                    const V4 cr = load(wr + 2 * p), ci = load(wi + 2 * p);
                    const V4 sr = ar + br, si = ai + bi;
                    const V4 dr0 = ar - br, di0 = ai - bi;
                    const V4 dr = dr0 * cr - di0 * ci, di = dr0 * ci + di0 * cr;
                    store(yr + 4 * p, pairsLo(sr, dr));
                    store(yr + 4 * p + 4, pairsHi(sr, dr));
                    store(yi + 4 * p, pairsLo(si, di));
                    store(yi + 4 * p + 4, pairsHi(si, di));
                }
            } else if (s >= 4) {
                for (int p = 0; p < m; ++p) {
                    const V4 cr = V4{} + wr[p], ci = V4{} + wi[p];
                    const float* xar = xr + s * p;
                    const float* xai = xi + s * p;
                    const float* xbr = xr + s * (p + m);
                    const float* xbi = xi + s * (p + m);
                    float* ysr = yr + s * 2 * p;
                    float* ysi = yi + s * 2 * p;
                    float* ydr = yr + s * (2 * p + 1);
                    float* ydi = yi + s * (2 * p + 1);
                    for (int q = 0; q < s; q += 4) {
                        const V4 ar = load(xar + q), ai = load(xai + q);
                        const V4 br = load(xbr + q), bi = load(xbi + q);
                        const V4 dr0 = ar - br, di0 = ai - bi;
                        store(ysr + q, ar + br);
                        store(ysi + q, ai + bi);
                        store(ydr + q, dr0 * cr - di0 * ci);
                        store(ydi + q, dr0 * ci + di0 * cr);
                    }
                }
            } else {
                const int tw = s == 2 ? 2 : 1;
                for (int p = 0; p < m; ++p)
                    for (int q = 0; q < s; ++q) {
                        const float ar = xr[q + s * p], ai = xi[q + s * p];
                        const float br = xr[q + s * (p + m)], bi = xi[q + s * (p + m)];
                        const float cr = wr[tw * p], ci = wi[tw * p];
                        const float dr0 = ar - br, di0 = ai - bi;
                        yr[q + s * 2 * p] = ar + br;
                        yi[q + s * 2 * p] = ai + bi;
                        yr[q + s * (2 * p + 1)] = dr0 * cr - di0 * ci;
                        yi[q + s * (2 * p + 1)] = dr0 * ci + di0 * cr;
                    }
            }
            std::swap(xr, yr);
            std::swap(xi, yi);
        }
        return stages % 2 == 1;  // odd stage count: the result is in the b buffers
    }
};

RealFft::RealFft(int size) : size_(size), impl_(std::make_unique<Impl>()) {
    if (size < 4 || (size & (size - 1)) != 0) throw std::invalid_argument("RealFft: size must be a power of two");
    Impl& d = *impl_;
    d.half = size / 2;
    while ((1 << d.stages) < d.half) ++d.stages;
    for (int st = 0, s = 1; st < d.stages; ++st, s <<= 1) {
        const int n = d.half / s;
        const int m = n / 2;
        const int rep = s == 2 ? 2 : 1;
        std::vector<float> re(std::size_t(m * rep)), im(std::size_t(m * rep));
        for (int p = 0; p < m; ++p) {
            const double a = -2 * std::numbers::pi * p / n;
            for (int r = 0; r < rep; ++r) {
                re[std::size_t(p * rep + r)] = float(std::cos(a));
                im[std::size_t(p * rep + r)] = float(std::sin(a));
            }
        }
        d.twRe.push_back(std::move(re));
        d.twIm.push_back(std::move(im));
    }
    d.postRe.resize(std::size_t(d.half));
    d.postIm.resize(std::size_t(d.half));
    for (int k = 0; k < d.half; ++k) {
        const double a = -2 * std::numbers::pi * k / size;
        d.postRe[std::size_t(k)] = float(std::cos(a));
        d.postIm[std::size_t(k)] = float(std::sin(a));
    }
    for (auto* v : {&d.aRe, &d.aIm, &d.bRe, &d.bIm}) v->assign(std::size_t(d.half), 0.0f);
}

RealFft::~RealFft() = default;

void RealFft::forward(const float* time, float* re, float* im) {
    Impl& d = *impl_;
    const int M = d.half;
    int n = 0;
    for (; n + 4 <= M; n += 4) {
        const V4 a = load(time + 2 * n), b = load(time + 2 * n + 4);
        store(d.aRe.data() + n, evens(a, b));
        store(d.aIm.data() + n, odds(a, b));
    }
    for (; n < M; ++n) {
        d.aRe[std::size_t(n)] = time[2 * n];
        d.aIm[std::size_t(n)] = time[2 * n + 1];
    }
    const bool inB = d.transform(d.aRe.data(), d.aIm.data(), d.bRe.data(), d.bIm.data());
    const float* zr = inB ? d.bRe.data() : d.aRe.data();
    const float* zi = inB ? d.bIm.data() : d.aIm.data();
    const float* pr = d.postRe.data();
    const float* pi = d.postIm.data();
    // Split Z into the spectra of the even (E) and odd (O) samples: X[k] = E[k] + W^k O[k],
    // with E = (Z[k] + conj Z[M-k]) / 2 and O = (Z[k] - conj Z[M-k]) / 2i.
    re[0] = zr[0] + zi[0];
    im[0] = 0;
    re[M] = zr[0] - zi[0];
    im[M] = 0;
    int k = 1;
    const V4 half = V4{} + 0.5f;
    for (; k + 4 <= M; k += 4) {
        const V4 ar = load(zr + k), ai = load(zi + k);
        const V4 br = reversed(load(zr + M - k - 3)), bi = -reversed(load(zi + M - k - 3));
        const V4 er = half * (ar + br), ei = half * (ai + bi);
        const V4 or_ = half * (ai - bi), oi = -half * (ar - br);
        const V4 wr = load(pr + k), wi = load(pi + k);
        store(re + k, er + (or_ * wr - oi * wi));
        store(im + k, ei + (or_ * wi + oi * wr));
    }
    for (; k < M; ++k) {
        const float ar = zr[k], ai = zi[k];
        const float br = zr[M - k], bi = -zi[M - k];
        const float er = 0.5f * (ar + br), ei = 0.5f * (ai + bi);
        const float or_ = 0.5f * (ai - bi), oi = -0.5f * (ar - br);
        const float wr = pr[k], wi = pi[k];
        re[k] = er + (or_ * wr - oi * wi);
        im[k] = ei + (or_ * wi + oi * wr);
    }
}

void RealFft::inverse(const float* re, const float* im, float* time) {
    Impl& d = *impl_;
    const int M = d.half;
    const float* pr = d.postRe.data();
    const float* pi = d.postIm.data();
    float* ar_ = d.aRe.data();
    float* ai_ = d.aIm.data();
    // Rebuild Z = 2E + i·2O from the half spectrum (conj X[M-k] is X[k + M]), then invert it by
    // transforming with the real and imaginary parts swapped.
    int k = 0;
    for (; k + 4 <= M; k += 4) {
        const V4 ar = load(re + k), ai = load(im + k);
        const V4 br = reversed(load(re + M - k - 3)), bi = -reversed(load(im + M - k - 3));
        const V4 er = ar + br, ei = ai + bi;
        const V4 dr = ar - br, di = ai - bi;
        const V4 wr = load(pr + k), wi = -load(pi + k);
        const V4 or_ = dr * wr - di * wi, oi = dr * wi + di * wr;
        store(ai_ + k, er - oi);
        store(ar_ + k, ei + or_);
    }
    for (; k < M; ++k) {
        const float ar = re[k], ai = im[k];
        const float br = re[M - k], bi = -im[M - k];
        const float er = ar + br, ei = ai + bi;
        const float dr = ar - br, di = ai - bi;
        const float wr = pr[k], wi = -pi[k];
        const float or_ = dr * wr - di * wi, oi = dr * wi + di * wr;
        ai_[k] = er - oi;
        ar_[k] = ei + or_;
    }
    const bool inB = d.transform(d.aRe.data(), d.aIm.data(), d.bRe.data(), d.bIm.data());
    const float* zi = inB ? d.bRe.data() : d.aRe.data();  // swapped back
    const float* zr = inB ? d.bIm.data() : d.aIm.data();
    int n = 0;
    for (; n + 4 <= M; n += 4) {
        const V4 r = load(zr + n), i = load(zi + n);
        store(time + 2 * n, interleaveLo(r, i));
        store(time + 2 * n + 4, interleaveHi(r, i));
    }
    for (; n < M; ++n) {
        time[2 * n] = zr[n];
        time[2 * n + 1] = zi[n];
    }
}

}  // namespace tembrel::audio
