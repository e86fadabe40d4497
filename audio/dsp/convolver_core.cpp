#include "audio/dsp/convolver_core.h"

#include "audio/dsp/real_fft.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <span>
#include <stdexcept>
#include <utility>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace tembrel::audio {
namespace {

// 64-byte aligned float storage: the multiply-accumulate runs four floats at a time.
class Floats {
public:
    Floats() = default;
    explicit Floats(std::size_t n) : size_(n) {
        const std::size_t bytes = ((n * sizeof(float) + 63) / 64) * 64;
        data_ = static_cast<float*>(std::aligned_alloc(64, std::max<std::size_t>(bytes, 64)));
        if (!data_) throw std::bad_alloc();
        std::memset(data_, 0, bytes);
    }
    ~Floats() { std::free(data_); }
    Floats(Floats&& o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
    Floats& operator=(Floats&& o) noexcept {
        std::swap(data_, o.data_);
        std::swap(size_, o.size_);
        return *this;
    }
    float* data() { return data_; }
    const float* data() const { return data_; }
    std::size_t size() const { return size_; }
    void zero() {
        if (data_) std::memset(data_, 0, size_ * sizeof(float));
    }

private:
    float* data_ = nullptr;
    std::size_t size_ = 0;
};

using V8 = float __attribute__((vector_size(32)));

// y += Σ_j x_j·h_j over n complex bins in split form, for `count` spectrum pairs; n is a
// multiple of 8 and the spectra 32-byte aligned. Eight bins of y stay in registers while all
// pairs are summed into them, so y is read and written once rather than once per pair.
// Built twice: for AVX2 where the processor has it, and for the baseline (as two SSE halves).
__attribute__((target_clones("avx2", "default"))) void multiplyAccumulate(
    float* yr, float* yi, const float* const* xr, const float* const* xi, const float* const* hr,
    const float* const* hi, int count, int n) {
    for (int k = 0; k < n; k += 8) {
        V8 r = *reinterpret_cast<const V8*>(yr + k);
        V8 i = *reinterpret_cast<const V8*>(yi + k);
        for (int j = 0; j < count; ++j) {
            const V8 a = *reinterpret_cast<const V8*>(xr[j] + k);
            const V8 b = *reinterpret_cast<const V8*>(xi[j] + k);
            const V8 c = *reinterpret_cast<const V8*>(hr[j] + k);
            const V8 d = *reinterpret_cast<const V8*>(hi[j] + k);
            r += a * c - b * d;
            i += a * d + b * c;
        }
        *reinterpret_cast<V8*>(yr + k) = r;
        *reinterpret_cast<V8*>(yi + k) = i;
    }
}

// Flush denormals while we run: a decaying tail otherwise slows the FFTs by orders of magnitude.
class DenormalGuard {
public:
#if defined(__SSE__)
    DenormalGuard() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040); }
    ~DenormalGuard() { _mm_setcsr(saved_); }

private:
    unsigned saved_;
#endif
};

struct Path {
    int lane;  // input side
    int ir;    // impulse channel
    int out;   // output side
};

constexpr Path PATHS_1[] = {{0, 0, 0}, {1, 0, 1}};
constexpr Path PATHS_2[] = {{0, 0, 0}, {1, 1, 1}};
constexpr Path PATHS_4[] = {{0, 0, 0}, {0, 1, 1}, {1, 2, 0}, {1, 3, 1}};

// Partition sizes grow by LEVEL_RATIO from the block size. The second level computes a finished
// block at once in the quantum that completes it, so it can start one partition (B) into the
// impulse; that keeps the first level, which runs every quantum, down to 8 partitions. Later
// levels start two partitions in (2B), which leaves them B frames to spread their work over.
constexpr int LEVEL_RATIO = 8;
constexpr int LEVELS = 3;

std::size_t levelStart(int level, int blockSize) {
    std::size_t size = std::size_t(blockSize);
    for (int i = 0; i < level; ++i) size *= LEVEL_RATIO;
    return level == 0 ? 0 : level == 1 ? size : 2 * size;
}

}  // namespace

struct ConvolverCore::Level {
    int size = 0;        // partition length B
    int bins = 0;        // B + 1
    int stride = 0;      // bins rounded up to a multiple of 8
    int partitions = 0;  // K
    int quanta = 1;      // block quanta per partition
    int offset = 0;      // phase of the first task (staggers levels against each other)
    bool immediate = false;  // all work in the quantum that completes a block
    bool background = false;  // all work on a helper thread, awaited one block after it is posted
    Helper* helper = nullptr;
    Floats result[2];         // the helper's output blocks, moved to `next` once awaited
    std::unique_ptr<RealFft> fft;
    Floats accum[2];           // the block being filled, per lane (levels above 0)
    Floats frozen[2];          // [previous block, completed block] per lane: the FFT input
    Floats fdlRe[2], fdlIm[2];  // past input spectra, K slots per lane
    Floats hRe[4], hIm[4];     // impulse spectra, K partitions per impulse channel
    Floats yRe[2], yIm[2];     // accumulated output spectrum per side
    Floats time;               // inverse FFT result
    Floats current[2], next[2];  // finished output blocks (levels above 0)
    // Spectrum pointers gathered for one multiply-accumulate call, K of each.
    std::vector<const float*> xr, xi, hr, hi;
    int slot = 0;       // FDL slot of the block being processed
    int nextSlot = 0;
    int phase = -1;     // task phase of the block being processed, -1 when idle

    float* spectrum(Floats& f, int index) { return f.data() + std::size_t(index) * std::size_t(stride); }

    // Output side p.out += Σ over partitions [k0, k1) of the lane's past spectra × impulse spectra.
    void accumulate(const Path& p, int k0, int k1) {
        const int K = partitions;
        int count = 0;
        for (int k = k0; k < k1; ++k, ++count) {
            const int x = (slot - k + K) % K;
            xr[std::size_t(count)] = spectrum(fdlRe[p.lane], x);
            xi[std::size_t(count)] = spectrum(fdlIm[p.lane], x);
            hr[std::size_t(count)] = spectrum(hRe[p.ir], k);
            hi[std::size_t(count)] = spectrum(hIm[p.ir], k);
        }
        if (count > 0)
            multiplyAccumulate(yRe[p.out].data(), yIm[p.out].data(), xr.data(), xi.data(), hr.data(), hi.data(), count,
                               stride);
    }

    void clearState() {
        for (int s = 0; s < 2; ++s) {
            accum[s].zero();
            result[s].zero();
            frozen[s].zero();
            fdlRe[s].zero();
            fdlIm[s].zero();
            yRe[s].zero();
            yIm[s].zero();
            current[s].zero();
            next[s].zero();
        }
        slot = nextSlot = 0;
        phase = -1;
    }
};

// Runs one level's block at a time off the render thread. The render thread posts a block when
// it completes and awaits it one block later, before touching that level again.
class ConvolverCore::Helper {
public:
    explicit Helper(int irChannels) : irChannels_(irChannels), thread_([this] { loop(); }) {}
    ~Helper() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    void post(Level* level) {
        busy_.store(true, std::memory_order_relaxed);
        {
            std::lock_guard lock(mutex_);
            job_ = level;
        }
        wake_.notify_one();
    }
    void await() const {
        while (busy_.load(std::memory_order_acquire)) {
#if defined(__SSE__)
            _mm_pause();
#endif
        }
    }

private:
    void loop() {
        DenormalGuard guard;
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || job_; });
            if (stop_) return;
            Level* level = std::exchange(job_, nullptr);
            lock.unlock();
            runLevelWhole(*level, irChannels_);
            busy_.store(false, std::memory_order_release);
            lock.lock();
        }
    }

    int irChannels_;
    std::mutex mutex_;
    std::condition_variable wake_;
    Level* job_ = nullptr;
    bool stop_ = false;
    std::atomic<bool> busy_{false};
    std::thread thread_;
};

ConvolverCore::ConvolverCore() = default;
ConvolverCore::~ConvolverCore() = default;

float ConvolverCore::normalizationScale(const std::vector<std::vector<float>>& impulse, float sampleRate) {
    constexpr double GAIN_CALIBRATION = 0.00125;
    constexpr double GAIN_CALIBRATION_SAMPLE_RATE = 44100;
    constexpr double MIN_POWER = 0.000125;
    const std::size_t channels = impulse.size();
    const std::size_t length = channels ? impulse[0].size() : 0;
    double power = 0;
    for (const auto& ch : impulse)
        for (float s : ch) power += double(s) * s;
    power = channels && length ? std::sqrt(power / double(channels * length)) : 0;
    if (!std::isfinite(power) || power < MIN_POWER) power = MIN_POWER;
    double scale = 1 / power * GAIN_CALIBRATION;
    if (sampleRate > 0) scale *= GAIN_CALIBRATION_SAMPLE_RATE / sampleRate;
    if (channels == 4) scale *= 0.5;  // true stereo sums two convolutions per side
    return float(scale);
}

void ConvolverCore::prepare(const std::vector<std::vector<float>>& impulse, float sampleRate, bool normalize,
                            int blockSize, bool background) {
    const int channels = int(impulse.size());
    if (channels != 1 && channels != 2 && channels != 4)
        throw std::invalid_argument("ConvolverCore: the impulse must have 1, 2 or 4 channels");
    const std::size_t length = impulse[0].size();
    for (const auto& ch : impulse)
        if (ch.size() != length) throw std::invalid_argument("ConvolverCore: impulse channels differ in length");
    if (blockSize < 16 || blockSize > 4096 || (blockSize & (blockSize - 1)) != 0)
        throw std::invalid_argument("ConvolverCore: block size must be a power of two from 16 to 4096");

    const float scale = normalize ? normalizationScale(impulse, sampleRate) : 1.0f;

    std::vector<std::unique_ptr<Level>> levels;
    for (int l = 0; l < LEVELS && levelStart(l, blockSize) < length; ++l) {
        auto level = std::make_unique<Level>();
        int ratio = 1;
        for (int i = 0; i < l; ++i) ratio *= LEVEL_RATIO;
        const int size = blockSize * ratio;
        const std::size_t start = levelStart(l, blockSize);
        const std::size_t end = l + 1 < LEVELS ? std::min(length, levelStart(l + 1, blockSize)) : length;
        level->size = size;
        level->bins = size + 1;
        level->stride = (level->bins + 7) / 8 * 8;
        level->partitions = int((end - start + std::size_t(size) - 1) / std::size_t(size));
        level->quanta = ratio;
        // Only the largest level leaves a helper a whole block to work in; a level that must
        // finish within a few quanta would have the render thread wait on a thread's wake-up.
        level->background = background && l >= 2;
        level->immediate = l == 1;
        level->offset = l <= 1 ? 0 : 2 * (l - 1);
        level->fft = std::make_unique<RealFft>(2 * size);
        const std::size_t spectra = std::size_t(level->partitions) * std::size_t(level->stride);
        for (int s = 0; s < 2; ++s) {
            level->accum[s] = Floats(std::size_t(size));
            level->frozen[s] = Floats(std::size_t(2) * size);
            level->fdlRe[s] = Floats(spectra);
            level->fdlIm[s] = Floats(spectra);
            level->yRe[s] = Floats(std::size_t(level->stride));
            level->yIm[s] = Floats(std::size_t(level->stride));
            level->current[s] = Floats(std::size_t(size));
            level->next[s] = Floats(std::size_t(size));
            if (level->background) level->result[s] = Floats(std::size_t(size));
        }
        level->time = Floats(std::size_t(2) * size);
        for (auto* v : {&level->xr, &level->xi, &level->hr, &level->hi}) v->resize(std::size_t(level->partitions));
        // The inverse FFT is unnormalised: fold 1/N into the impulse spectra.
        const float gain = scale / float(2 * size);
        Floats padded(std::size_t(2) * size);
        for (int c = 0; c < channels; ++c) {
            level->hRe[c] = Floats(spectra);
            level->hIm[c] = Floats(spectra);
            for (int k = 0; k < level->partitions; ++k) {
                padded.zero();
                const std::size_t from = start + std::size_t(k) * std::size_t(size);
                const std::size_t to = std::min(end, from + std::size_t(size));
                for (std::size_t i = from; i < to; ++i) padded.data()[i - from] = impulse[std::size_t(c)][i] * gain;
                level->fft->forward(padded.data(), level->spectrum(level->hRe[c], k), level->spectrum(level->hIm[c], k));
            }
        }
        levels.push_back(std::move(level));
    }

    helpers_.clear();
    levels_ = std::move(levels);
    for (auto& level : levels_) {
        if (!level->background) continue;
        helpers_.push_back(std::make_unique<Helper>(channels));
        level->helper = helpers_.back().get();
    }
    blockSize_ = blockSize;
    length_ = length;
    irChannels_ = channels;
    quantum_ = 0;
    prepared_ = true;
}

bool ConvolverCore::prepared() const { return prepared_; }

void ConvolverCore::reset() {
    for (auto& helper : helpers_) helper->await();
    for (auto& level : levels_) level->clearState();
    quantum_ = 0;
}

namespace {

std::span<const Path> pathsFor(int irChannels) {
    switch (irChannels) {
        case 1: return PATHS_1;
        case 2: return PATHS_2;
        default: return PATHS_4;
    }
}

}  // namespace

void ConvolverCore::runLevelWhole(Level& level, int irChannels) {
    const auto paths = pathsFor(irChannels);
    for (int lane = 0; lane < 2; ++lane)
        level.fft->forward(level.frozen[lane].data(), level.spectrum(level.fdlRe[lane], level.slot),
                           level.spectrum(level.fdlIm[lane], level.slot));
    for (const Path& p : paths) level.accumulate(p, 0, level.partitions);
    for (int out = 0; out < 2; ++out) {
        level.fft->inverse(level.yRe[out].data(), level.yIm[out].data(), level.time.data());
        std::memcpy(level.result[out].data(), level.time.data() + level.size, std::size_t(level.size) * sizeof(float));
        level.yRe[out].zero();
        level.yIm[out].zero();
    }
}

void ConvolverCore::runLevelTask(Level& level, int phase) {
    const auto paths = pathsFor(irChannels_);
    const int K = level.partitions;
    if (level.immediate) {
        if (phase != 0) return;
        for (int lane = 0; lane < 2; ++lane)
            level.fft->forward(level.frozen[lane].data(), level.spectrum(level.fdlRe[lane], level.slot),
                               level.spectrum(level.fdlIm[lane], level.slot));
        for (const Path& p : paths) level.accumulate(p, 0, K);
        for (int out = 0; out < 2; ++out) {
            level.fft->inverse(level.yRe[out].data(), level.yIm[out].data(), level.time.data());
            std::memcpy(level.next[out].data(), level.time.data() + level.size,
                        std::size_t(level.size) * sizeof(float));
            level.yRe[out].zero();
            level.yIm[out].zero();
        }
        return;
    }
    const int first = level.offset;
    const int macQuanta = level.quanta - 4 - 2 * level.offset;
    const int ifftPhase = level.quanta - 2 - level.offset;
    if (phase == first || phase == first + 1) {
        const int lane = phase - first;
        level.fft->forward(level.frozen[lane].data(), level.spectrum(level.fdlRe[lane], level.slot),
                           level.spectrum(level.fdlIm[lane], level.slot));
    } else if (phase >= first + 2 && phase < ifftPhase) {
        const int units = int(paths.size()) * K;
        const int m = phase - first - 2;
        const int from = int(std::int64_t(units) * m / macQuanta);
        const int to = int(std::int64_t(units) * (m + 1) / macQuanta);
        // Units run path by path, partition by partition; take each path's share in one call.
        for (int u = from; u < to;) {
            const int path = u / K;
            const int end = std::min(to, (path + 1) * K);
            level.accumulate(paths[std::size_t(path)], u - path * K, end - path * K);
            u = end;
        }
    } else if (phase == ifftPhase || phase == ifftPhase + 1) {
        const int out = phase - ifftPhase;
        level.fft->inverse(level.yRe[out].data(), level.yIm[out].data(), level.time.data());
        std::memcpy(level.next[out].data(), level.time.data() + level.size, std::size_t(level.size) * sizeof(float));
        level.yRe[out].zero();
        level.yIm[out].zero();
    }
}

void ConvolverCore::process(const float* const* in, int inChannels, float* const* out, int frames) {
    if (!prepared_ || frames != blockSize_ || levels_.empty() || inChannels < 1 || !in || !in[0]) {
        for (int o = 0; o < 2; ++o)
            if (out && out[o]) std::fill(out[o], out[o] + frames, 0.0f);
        return;
    }
    DenormalGuard guard;
    const float* lanes[2] = {in[0], inChannels >= 2 && in[1] ? in[1] : in[0]};
    const std::size_t bytes = std::size_t(frames) * sizeof(float);

    // Take the input into every level before writing any output: in and out may alias.
    Level& first = *levels_[0];
    for (int s = 0; s < 2; ++s) {
        std::memcpy(first.frozen[s].data(), first.frozen[s].data() + frames, bytes);
        std::memcpy(first.frozen[s].data() + frames, lanes[s], bytes);
    }
    for (std::size_t l = 1; l < levels_.size(); ++l) {
        Level& level = *levels_[l];
        const int pos = int(quantum_ % level.quanta);
        for (int s = 0; s < 2; ++s) std::memcpy(level.accum[s].data() + std::size_t(pos) * frames, lanes[s], bytes);
    }

    // The first level: every quantum, all at once.
    {
        const auto paths = pathsFor(irChannels_);
        const int K = first.partitions;
        first.slot = first.nextSlot;
        first.nextSlot = (first.nextSlot + 1) % K;
        for (int s = 0; s < 2; ++s)
            first.fft->forward(first.frozen[s].data(), first.spectrum(first.fdlRe[s], first.slot),
                               first.spectrum(first.fdlIm[s], first.slot));
        for (int o = 0; o < 2; ++o) {
            first.yRe[o].zero();
            first.yIm[o].zero();
        }
        for (const Path& p : paths) first.accumulate(p, 0, K);
        for (int o = 0; o < 2; ++o) {
            first.fft->inverse(first.yRe[o].data(), first.yIm[o].data(), first.time.data());
            std::memcpy(out[o], first.time.data() + frames, bytes);
        }
    }

    // Larger levels: read their finished block, and advance their spread work by one step.
    for (std::size_t l = 1; l < levels_.size(); ++l) {
        Level& level = *levels_[l];
        const int pos = int(quantum_ % level.quanta);
        if (pos == 0)
            for (int o = 0; o < 2; ++o) std::swap(level.current[o], level.next[o]);
        for (int o = 0; o < 2; ++o) {
            const float* src = level.current[o].data() + std::size_t(pos) * frames;
            float* dst = out[o];
            for (int i = 0; i < frames; ++i) dst[i] += src[i];
        }
        if (pos == level.quanta - 1) {
            if (level.background) {
                // The block posted one block ago: its output plays from the next quantum on.
                level.helper->await();
                for (int o = 0; o < 2; ++o) std::swap(level.next[o], level.result[o]);
            }
            for (int s = 0; s < 2; ++s) {
                std::memcpy(level.frozen[s].data(), level.frozen[s].data() + level.size,
                            std::size_t(level.size) * sizeof(float));
                std::memcpy(level.frozen[s].data() + level.size, level.accum[s].data(),
                            std::size_t(level.size) * sizeof(float));
            }
            level.slot = level.nextSlot;
            level.nextSlot = (level.nextSlot + 1) % level.partitions;
            if (level.background) {
                level.helper->post(&level);
                continue;
            }
            level.phase = 0;
        }
        if (level.phase >= 0) {
            runLevelTask(level, level.phase);
            if (++level.phase == level.quanta) level.phase = -1;
        }
    }
    ++quantum_;
}

}  // namespace tembrel::audio
