#include "music/export/stems.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "music/export/wav.h"
#include "music/mixer/graph.h"
#include "composer/format/filename.h"
#include "composer/model/editor_state.h"
#include "base/error.h"

namespace tembrel::music {

namespace {

// Frames a tap keeps: a batch, the compressor's look-ahead and the last
// quantum, with room to spare.
constexpr std::size_t TAP_FRAMES = 2 * EXPORT_BATCH_FRAMES;
static_assert((TAP_FRAMES & (TAP_FRAMES - 1)) == 0);

// At most `bytes` of `text`, cut at a character's start, trailing spaces
// dropped.
std::string cutToBytes(std::string text, std::size_t bytes) {
    if (text.size() > bytes) {
        std::size_t end = bytes;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
        text.resize(end);
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// pcm16 held far wider than -1..1, so partial sums of stems may pass full
// scale. In single precision, as the mix itself is made: its error is a
// thousandth of a step.
std::int32_t unheldPcm(float y) {
    return static_cast<std::int32_t>(std::clamp(y, -1024.0f, 1024.0f) * (y < 0 ? 32768.0f : 32767.0f));
}

// A batch of the taps' frames, taken while the render is halted.
struct Batch {
    std::size_t from = 0, frames = 0;
    std::vector<float> gains;                   // the mix's compressor gains, frames [from, from + frames)
    std::vector<std::vector<float>> stems[2];   // each stem, frames earlier by the look-ahead
};

// One render with its taps: a tap per stem, and the gain the master
// compressor gave the mix, frame by frame. The halts only copy the taps'
// frames out; a thread of its own makes the stems of them and hands them
// to the sink while the render goes on.
class StemPass {
public:
    StemPass(const std::vector<StemSource>& sources, double gain, StemSink& sink)
        : sources_(sources), gain_(gain), sink_(sink), thread_([this] { run(); }) {}

    ~StemPass() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    StemPass(const StemPass&) = delete;
    StemPass& operator=(const StemPass&) = delete;

    void tap(MixerGraph& graph) {
        audio::BaseAudioContext& ctx = *graph.context;
        for (const StemSource& s : sources_) {
            auto tap = ctx.createTap(TAP_FRAMES);
            if (s.track) graph.channel(s.track->id)->pan->connect(*tap);
            else graph.wet->connect(*tap);
            taps_.push_back(std::move(tap));
        }
        compressor_ = graph.compressor;
        compressor_->keepGains(TAP_FRAMES);
        master_ = graph.master->gain().value();
        delay_ = static_cast<std::size_t>(compressor_->latencyFrames());
    }

    // Frames [from, to) of the render are final and it is halted (or done);
    // `to` is a whole quantum but at the render's end. Throws what making
    // the stems threw so far, which ends the render.
    void frames(const audio::AudioBufferPtr& mixed, std::size_t from, std::size_t to) {
        if (tooLoud_ || to <= from) return;
        const std::size_t n = to - from;
        if (gain_ == 1 && static_cast<double>(std::max(peakOf(mixed->getChannelData(0).subspan(from, n)),
                                                       peakOf(mixed->getChannelData(1).subspan(from, n)))) >
                              EXPORT_PEAK) {
            tooLoud_ = true;
            return;
        }
        std::unique_ptr<Batch> batch;
        {
            // Two batches at most wait for the thread, with one in its hands.
            std::unique_lock lock(mutex_);
            room_.wait(lock, [&] { return waiting_.size() < 2 || error_; });
            if (error_) std::rethrow_exception(error_);
            if (!spare_.empty()) {
                batch = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        if (!batch) batch = std::make_unique<Batch>();
        batch->from = from;
        batch->frames = n;
        batch->gains.resize(n);
        compressor_->readGains(from, batch->gains);
        // The compressor's look-ahead: before the first frame it heard silence.
        const std::size_t lead = std::min(n, delay_ > from ? delay_ - from : 0);
        for (auto& c : batch->stems) c.resize(taps_.size());
        for (std::size_t k = 0; k < taps_.size(); ++k) {
            std::span<float> ch[2];
            for (int c = 0; c < 2; ++c) {
                auto& v = batch->stems[c][k];
                v.resize(n);
                std::fill_n(v.begin(), lead, 0.0f);
                ch[c] = std::span(v).subspan(lead);
            }
            if (lead < n) taps_[k]->read(from + lead - delay_, ch[0], ch[1]);
        }
        {
            std::lock_guard lock(mutex_);
            waiting_.push_back(std::move(batch));
        }
        wake_.notify_all();
    }

    // After the render: waits for the stems of every batch; throws what
    // making them threw.
    void finish() {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return (waiting_.empty() && !busy_) || error_; });
        if (error_) std::rethrow_exception(error_);
    }

    bool tooLoud() const { return tooLoud_; }

private:
    void run() {
        for (;;) {
            std::unique_ptr<Batch> batch;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
                if (stopping_) return;
                batch = std::move(waiting_.front());
                waiting_.pop_front();
                busy_ = true;
            }
            std::exception_ptr failed;
            try {
                make(*batch);
            } catch (...) {
                failed = std::current_exception();
            }
            {
                std::lock_guard lock(mutex_);
                busy_ = false;
                if (failed) {
                    error_ = failed;
                    waiting_.clear();
                }
                spare_.push_back(std::move(batch));
            }
            room_.notify_all();
            if (failed) return;
        }
    }

    void make(Batch& b) {
        const std::size_t n = b.frames;

        // Each stem's samples are the rounding of the running sum of stems
        // less the rounding before it: every stem within two steps of its
        // own rounding, and all of them summing to the rounding of their
        // sum, which is the export's sample but for the order of adding.
        for (int c = 0; c < 2; ++c) {
            sums_[c].assign(n, 0.0f);
            levels_[c].assign(n, 0);
            held_[c].resize(n);
        }
        out_.resize(2 * n);
        for (std::size_t k = 0; k < taps_.size(); ++k) {
            for (int c = 0; c < 2; ++c) {
                const float* tap = b.stems[c][k].data();
                const float* gain = b.gains.data();
                float* sum = sums_[c].data();
                std::int32_t* level = levels_[c].data();
                std::int16_t* held = held_[c].data();
                const float master = master_;
                const float level0 = static_cast<float>(gain_);
                // Branch-free, so that it runs several samples a step.
                for (std::size_t i = 0; i < n; ++i) {
                    // As the mix has it: the compressor's product, then the master's.
                    const float x = tap[i] * gain[i] * master;
                    // A sample that is not finite is silence, as in the export.
                    const float s = sum[i] + (std::fabs(x) <= FLT_MAX ? x * level0 : 0.0f);
                    sum[i] = s;
                    const std::int32_t now = unheldPcm(s);
                    held[i] = static_cast<std::int16_t>(std::clamp(now - level[i], -32768, 32767));
                    level[i] = now;
                }
            }
            for (std::size_t i = 0; i < n; ++i) {
                out_[2 * i] = held_[0][i];
                out_[2 * i + 1] = held_[1][i];
            }
            sink_.frames(k, out_);
        }
    }

    const std::vector<StemSource>& sources_;
    const double gain_;
    StemSink& sink_;
    // The driving thread's until the render starts, then fixed.
    std::vector<std::shared_ptr<audio::TapNode>> taps_;
    std::shared_ptr<audio::DynamicsCompressorNode> compressor_;
    float master_ = 1;
    std::size_t delay_ = 0;
    bool tooLoud_ = false;  // the driving thread's
    // The stems thread's.
    std::vector<float> sums_[2];
    std::vector<std::int32_t> levels_[2];
    std::vector<std::int16_t> held_[2], out_;
    // Guarded by mutex_.
    std::mutex mutex_;
    std::condition_variable wake_, room_;
    std::deque<std::unique_ptr<Batch>> waiting_;
    std::vector<std::unique_ptr<Batch>> spare_;
    bool busy_ = false, stopping_ = false;
    std::exception_ptr error_;
    std::thread thread_;  // last: starts once the rest is in place
};

}  // namespace

std::vector<StemSource> stemSources(const Project& project) {
    std::vector<StemSource> sources;
    for (std::size_t i = 0; i < project.tracks.size(); ++i)
        if (audible(project, project.tracks[i])) sources.push_back({&project.tracks[i], static_cast<int>(i) + 1});
    if (sources.empty()) throw UserError("Tidak ada track yang terdengar dengan mute dan solo ini, jadi tidak ada stem.");
    sources.push_back({nullptr, 0});
    return sources;
}

std::string stemFileName(const Project& project, const StemSource& source) {
    // 255 bytes is the common limit of a name; the extension takes up to 5.
    constexpr std::size_t NAME_BYTES = 250;
    std::string rest;
    if (source.track) {
        char number[8];
        std::snprintf(number, sizeof number, "%02d", source.number);
        rest = std::string(" - ") + number + " " + cutToBytes(filename(source.track->name), 120);
    } else {
        rest = " - Reverb";
    }
    return cutToBytes(filename(project.name), NAME_BYTES - rest.size()) + rest;
}

StemRender renderStems(const Project& project, const ExportPlan& plan, double duration,
                       const std::vector<StemSource>& sources, const ExportProgress& progress,
                       const SampleLookup& samples, StemSink& sink) {
    StemRender result;
    auto pass = [&](double gain) {
        StemPass stems(sources, gain, sink);
        result.mix = renderExportAudio(
            project, plan, duration, progress, samples, {},
            [&](const audio::AudioBufferPtr& mixed, std::size_t from, std::size_t to) { stems.frames(mixed, from, to); },
            [&](MixerGraph& graph) { stems.tap(graph); });
        stems.finish();
        return !stems.tooLoud();
    };
    if (pass(1)) return result;
    result.gain = exportGain(result.mix->getChannelData(0), result.mix->getChannelData(1));
    result.passes = 2;
    sink.restart();
    pass(result.gain);
    return result;
}

}  // namespace tembrel::music
