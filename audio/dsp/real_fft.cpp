#include "audio/dsp/real_fft.h"

#include <fftw3.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <numbers>
#include <stdexcept>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/atomic_file.h"

// Two engines behind one interface, each used where it measured faster (bench/audio/fft_bench):
// - FFTW (single precision) from FFTW_MIN_SIZE up, its interleaved spectrum copied to and from
//   the split layout; FFTW's own split-array plans measured slower than that copy.
// - Below it, our mixed radix-2/4 Stockham FFT on split real/imaginary arrays: every pass reads
//   one buffer and writes the other in order, so the inner loops run four butterflies at a time
//   with no bit reversal. The real transform packs even/odd samples into one half-size complex
//   transform.

namespace tembrel::audio {
namespace {

using V4 = float __attribute__((vector_size(16)));

inline V4 load(const float* p) {
    V4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store(float* p, V4 v) { std::memcpy(p, &v, sizeof v); }

inline V4 interleaveLo(V4 a, V4 b) { return __builtin_shufflevector(a, b, 0, 4, 1, 5); }
inline V4 interleaveHi(V4 a, V4 b) { return __builtin_shufflevector(a, b, 2, 6, 3, 7); }
inline V4 pairsLo(V4 a, V4 b) { return __builtin_shufflevector(a, b, 0, 1, 4, 5); }
inline V4 pairsHi(V4 a, V4 b) { return __builtin_shufflevector(a, b, 2, 3, 6, 7); }
inline V4 evens(V4 a, V4 b) { return __builtin_shufflevector(a, b, 0, 2, 4, 6); }
inline V4 odds(V4 a, V4 b) { return __builtin_shufflevector(a, b, 1, 3, 5, 7); }
inline V4 reversed(V4 a) { return __builtin_shufflevector(a, a, 3, 2, 1, 0); }

// The convolver's transforms (256 and up for the engine's quantum) all sit above this.
constexpr int FFTW_MIN_SIZE = 128;

struct FftwPlans {
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;
};

// Estimated plans are the same every time for one FFTW on one kind of processor, but finding
// them is most of a process's first convolver (some 7 ms for the engine's three sizes). FFTW's
// wisdom, the record of what it chose, is kept in the user's cache folder so later processes
// skip the search. The file is named for the FFTW build and the processor features its codelets
// depend on, and its first line repeats them: wisdom of another machine is never read, so a plan
// made from wisdom is the one a fresh search makes here (a damaged file imports nothing).
class Wisdom {
public:
    Wisdom() {
        __builtin_cpu_init();
        key_ = std::string("fftw ") + fftwf_version + " " + fftwf_cc + " " + fftwf_codelet_optim + " cpu";
        const std::pair<const char*, bool> features[] = {
            {"sse2", __builtin_cpu_supports("sse2")}, {"avx", __builtin_cpu_supports("avx")},
            {"avx2", __builtin_cpu_supports("avx2")}, {"fma", __builtin_cpu_supports("fma")},
            {"fma4", __builtin_cpu_supports("fma4")}, {"avx512f", __builtin_cpu_supports("avx512f")}};
        for (const auto& [name, present] : features)
            if (present) key_ += std::string(" ") + name;
        std::filesystem::path folder;
        if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/')
            folder = xdg;
        else if (const char* home = std::getenv("HOME"); home && home[0] == '/')
            folder = std::filesystem::path(home) / ".cache";
        else
            return;
        std::uint64_t hash = 1469598103934665603u;  // FNV-1a
        for (unsigned char c : key_) hash = (hash ^ c) * 1099511628211u;
        char name[48];
        std::snprintf(name, sizeof name, "fftw-%016llx.wisdom", static_cast<unsigned long long>(hash));
        file_ = folder / "tembrel" / name;
    }

    // Once, before the first plan.
    void load() {
        std::error_code error;
        const auto size = std::filesystem::file_size(file_, error);
        if (file_.empty() || error || size > MAX_BYTES) return;
        std::ifstream in(file_, std::ios::binary);
        std::string first;
        if (!std::getline(in, first) || first != key_) return;
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        if (fftwf_import_wisdom_from_string(text.c_str())) known_ = exported();
    }

    // After a plan: writes the wisdom when it learned something. A cache,
    // so a folder that cannot be written only costs the next process a search.
    void save() {
        if (file_.empty()) return;
        std::string text = exported();
        if (text.empty() || text == known_) return;
        known_ = text;
        const std::string bytes = key_ + "\n" + text;
        std::error_code error;
        std::filesystem::create_directories(file_.parent_path(), error);
        if (!error) writeFileAtomically(file_, std::as_bytes(std::span(bytes)));
    }

private:
    static constexpr std::uintmax_t MAX_BYTES = 1 << 20;

    static std::string exported() {
        char* text = fftwf_export_wisdom_to_string();
        if (!text) return {};
        std::string copy(text);
        std::free(text);
        return copy;
    }

    std::string key_, known_;
    std::filesystem::path file_;
};

// FFTW's planner is not thread safe, so each size is planned once per process under one lock
// and the plans are shared: executing a plan on new arrays is thread safe and neither allocates
// nor locks. Estimated, not measured, plans: measuring costs 0.1-0.8 s of CPU per size at the
// first preparation (every play start waits on preparation) for a few percent at run time.
// Plans are made on SIMD-aligned arrays, so they may only run on arrays aligned the same way.
FftwPlans fftwPlans(int n) {
    static std::mutex mutex;
    // Never destroyed: a convolver's helper may still run a plan while the
    // process exits, and the plans stay reachable for leak checkers.
    static auto& cache = *new std::map<int, FftwPlans>;
    static auto& wisdom = *new Wisdom;
    static bool loaded = false;
    std::lock_guard lock(mutex);
    if (auto it = cache.find(n); it != cache.end()) return it->second;
    if (!loaded) {
        wisdom.load();
        loaded = true;
    }
    float* time = fftwf_alloc_real(std::size_t(n));
    fftwf_complex* spectrum = fftwf_alloc_complex(std::size_t(n / 2 + 1));
    FftwPlans plans;
    if (time && spectrum) {
        plans.forward = fftwf_plan_dft_r2c_1d(n, time, spectrum, FFTW_ESTIMATE);
        plans.inverse = fftwf_plan_dft_c2r_1d(n, spectrum, time, FFTW_ESTIMATE);
    }
    fftwf_free(time);
    fftwf_free(spectrum);
    if (!plans.forward || !plans.inverse) {
        if (plans.forward) fftwf_destroy_plan(plans.forward);
        if (plans.inverse) fftwf_destroy_plan(plans.inverse);
        throw std::bad_alloc();
    }
    cache.emplace(n, plans);
    wisdom.save();
    return plans;
}

struct FftwFree {
    void operator()(void* p) const { fftwf_free(p); }
};

}  // namespace

struct RealFft::Impl {
    // One pass over the data: radix 2 for the first two (stride 1 and 2, vectorised across
    // butterflies with shuffles) and for a last odd one, radix 4 for the rest (vectorised across
    // the stride).
    struct Stage {
        int radix = 2;
        int stride = 1;  // s
        int length = 0;  // n: the sub-transform length this pass splits
        // Twiddles exp(-2πi·j·p/n) for j = 1..3 (radix 4) or j = 1 (radix 2), p < n/radix; the
        // stride-2 pass stores each twice to match its four-wide layout.
        std::vector<float> wr[3], wi[3];
    };

    int half = 0;  // complex transform size M = N/2
    std::vector<Stage> stages;
    std::vector<float> postRe, postIm;  // exp(-2πi k/N), k < M
    std::vector<float> aRe, aIm, bRe, bIm;

    // FFTW (size >= FFTW_MIN_SIZE): shared plans, and aligned scratch for the interleaved
    // spectrum and for time signals the caller does not hold aligned as the plans need.
    FftwPlans fftw;
    std::unique_ptr<float, FftwFree> fftwTime;
    std::unique_ptr<fftwf_complex, FftwFree> fftwSpectrum;

    static void radix2(const Stage& st, const float* xr, const float* xi, float* yr, float* yi) {
        const int s = st.stride;
        const int m = st.length / 2;
        const float* wr = st.wr[0].data();
        const float* wi = st.wi[0].data();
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
                const float *xar = xr + s * p, *xai = xi + s * p;
                const float *xbr = xr + s * (p + m), *xbi = xi + s * (p + m);
                float *ysr = yr + s * 2 * p, *ysi = yi + s * 2 * p;
                float *ydr = yr + s * (2 * p + 1), *ydi = yi + s * (2 * p + 1);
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
    }

    // Stride at least 4.
    static void radix4(const Stage& st, const float* xr, const float* xi, float* yr, float* yi) {
        const int s = st.stride;
        const int m = st.length / 4;
        for (int p = 0; p < m; ++p) {
            const V4 w1r = V4{} + st.wr[0][std::size_t(p)], w1i = V4{} + st.wi[0][std::size_t(p)];
            const V4 w2r = V4{} + st.wr[1][std::size_t(p)], w2i = V4{} + st.wi[1][std::size_t(p)];
            const V4 w3r = V4{} + st.wr[2][std::size_t(p)], w3i = V4{} + st.wi[2][std::size_t(p)];
            const float *xar = xr + s * p, *xai = xi + s * p;
            const float *xbr = xr + s * (p + m), *xbi = xi + s * (p + m);
            const float *xcr = xr + s * (p + 2 * m), *xci = xi + s * (p + 2 * m);
            const float *xdr = xr + s * (p + 3 * m), *xdi = xi + s * (p + 3 * m);
            float *y0r = yr + s * 4 * p, *y0i = yi + s * 4 * p;
            float *y1r = y0r + s, *y1i = y0i + s;
            float *y2r = y1r + s, *y2i = y1i + s;
            float *y3r = y2r + s, *y3i = y2i + s;
            for (int q = 0; q < s; q += 4) {
                const V4 ar = load(xar + q), ai = load(xai + q);
                const V4 br = load(xbr + q), bi = load(xbi + q);
                const V4 cr = load(xcr + q), ci = load(xci + q);
                const V4 dr = load(xdr + q), di = load(xdi + q);
                const V4 apcR = ar + cr, apcI = ai + ci, amcR = ar - cr, amcI = ai - ci;
                const V4 bpdR = br + dr, bpdI = bi + di, bmdR = br - dr, bmdI = bi - di;
                store(y0r + q, apcR + bpdR);
                store(y0i + q, apcI + bpdI);
                // (a - c) - i(b - d), (a + c) - (b + d), (a - c) + i(b - d), each times its twiddle
                const V4 t1r = amcR + bmdI, t1i = amcI - bmdR;
                const V4 t2r = apcR - bpdR, t2i = apcI - bpdI;
                const V4 t3r = amcR - bmdI, t3i = amcI + bmdR;
                store(y1r + q, t1r * w1r - t1i * w1i);
                store(y1i + q, t1r * w1i + t1i * w1r);
                store(y2r + q, t2r * w2r - t2i * w2i);
                store(y2i + q, t2r * w2i + t2i * w2r);
                store(y3r + q, t3r * w3r - t3i * w3i);
                store(y3i + q, t3r * w3i + t3i * w3r);
            }
        }
    }

    // Forward complex FFT of (xr, xi); the passes alternate between the two buffer pairs.
    // Returns true when the result ends up in (yr, yi).
    bool transform(float* xr, float* xi, float* yr, float* yi) const {
        for (const Stage& st : stages) {
            if (st.radix == 4)
                radix4(st, xr, xi, yr, yi);
            else
                radix2(st, xr, xi, yr, yi);
            std::swap(xr, yr);
            std::swap(xi, yi);
        }
        return stages.size() % 2 == 1;
    }
};

RealFft::RealFft(int size, Engine engine) : size_(size), impl_(std::make_unique<Impl>()) {
    if (size < 4 || (size & (size - 1)) != 0) throw std::invalid_argument("RealFft: size must be a power of two");
    Impl& d = *impl_;
    d.half = size / 2;
    if (engine == Engine::Best && size >= FFTW_MIN_SIZE) {
        d.fftw = fftwPlans(size);
        d.fftwTime.reset(fftwf_alloc_real(std::size_t(size)));
        d.fftwSpectrum.reset(fftwf_alloc_complex(std::size_t(d.half + 1)));
        if (!d.fftwTime || !d.fftwSpectrum) throw std::bad_alloc();
        return;
    }
    for (int s = 1, n = d.half; n > 1;) {
        Impl::Stage st;
        st.radix = (s >= 4 && n >= 4) ? 4 : 2;
        st.stride = s;
        st.length = n;
        const int m = n / st.radix;
        const int rep = (st.radix == 2 && s == 2) ? 2 : 1;
        for (int j = 1; j < st.radix; ++j) {
            if (st.radix == 2 && j > 1) break;
            auto& re = st.wr[j - 1];
            auto& im = st.wi[j - 1];
            re.resize(std::size_t(m * rep));
            im.resize(std::size_t(m * rep));
            for (int p = 0; p < m; ++p) {
                const double a = -2 * std::numbers::pi * double(j) * p / n;
                for (int r = 0; r < rep; ++r) {
                    re[std::size_t(p * rep + r)] = float(std::cos(a));
                    im[std::size_t(p * rep + r)] = float(std::sin(a));
                }
            }
        }
        d.stages.push_back(std::move(st));
        s *= d.stages.back().radix;
        n /= d.stages.back().radix;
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
    if (d.fftw.forward) {
        float* in = const_cast<float*>(time);  // FFTW's r2c leaves its input alone
        if (fftwf_alignment_of(in) != 0) {
            std::memcpy(d.fftwTime.get(), time, std::size_t(size_) * sizeof(float));
            in = d.fftwTime.get();
        }
        fftwf_execute_dft_r2c(d.fftw.forward, in, d.fftwSpectrum.get());
        const float* z = d.fftwSpectrum.get()[0];
        int k = 0;
        for (; k + 4 <= M + 1; k += 4) {
            const V4 a = load(z + 2 * k), b = load(z + 2 * k + 4);
            store(re + k, evens(a, b));
            store(im + k, odds(a, b));
        }
        for (; k <= M; ++k) re[k] = z[2 * k], im[k] = z[2 * k + 1];
        return;
    }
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
    if (d.fftw.inverse) {
        // c2r overwrites its input: it runs on our copy of the spectrum.
        float* z = d.fftwSpectrum.get()[0];
        int k = 0;
        for (; k + 4 <= M + 1; k += 4) {
            const V4 r = load(re + k), i = load(im + k);
            store(z + 2 * k, interleaveLo(r, i));
            store(z + 2 * k + 4, interleaveHi(r, i));
        }
        for (; k <= M; ++k) z[2 * k] = re[k], z[2 * k + 1] = im[k];
        const bool aligned = fftwf_alignment_of(time) == 0;
        float* out = aligned ? time : d.fftwTime.get();
        fftwf_execute_dft_c2r(d.fftw.inverse, d.fftwSpectrum.get(), out);
        if (!aligned) std::memcpy(time, out, std::size_t(size_) * sizeof(float));
        return;
    }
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
