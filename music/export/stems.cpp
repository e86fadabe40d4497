#include "music/export/stems.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "audio/dsp/compressor_core.h"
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

// pcm16 without its hold to -1..1, so partial sums of stems may pass full scale.
std::int64_t unheldPcm(double y) { return static_cast<std::int64_t>(y < 0 ? y * 32768 : y * 32767); }

std::int16_t held16(std::int64_t v) { return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, -32768, 32767)); }

// One render with its taps: a tap per stem and one that mixes exactly what
// the master compressor mixes, from which a compressor of our own learns
// the gain the mix got, frame by frame.
class StemPass {
public:
    StemPass(const std::vector<StemSource>& sources, double gain, StemSink& sink)
        : sources_(sources), gain_(gain), sink_(sink) {}

    void tap(MixerGraph& graph) {
        audio::BaseAudioContext& ctx = *graph.context;
        for (const StemSource& s : sources_) {
            auto tap = ctx.createTap(TAP_FRAMES);
            if (s.track) graph.channel(s.track->id)->pan->connect(*tap);
            else graph.wet->connect(*tap);
            taps_.push_back(std::move(tap));
        }
        // The compressor's inputs in the order they were connected to it, so
        // the tap sums them as it does, to the last bit.
        mix_ = ctx.createTap(TAP_FRAMES);
        graph.wet->connect(*mix_);
        for (auto& [id, ch] : graph.channels) ch.analyser->connect(*mix_);
        compressor_.prepare(ctx.sampleRate(), 2);
        threshold_ = graph.compressor->threshold().value();
        knee_ = graph.compressor->knee().value();
        ratio_ = graph.compressor->ratio().value();
        attack_ = graph.compressor->attack().value();
        release_ = graph.compressor->release().value();
        master_ = graph.master->gain().value();
    }

    // Frames [from, to) of the render are final; `to` is a whole quantum
    // but at the render's end.
    void frames(const audio::AudioBufferPtr& mixed, std::size_t from, std::size_t to) {
        if (tooLoud_ || to <= from) return;
        const std::size_t n = to - from;
        const auto left = mixed->getChannelData(0).subspan(from, n);
        const auto right = mixed->getChannelData(1).subspan(from, n);
        if (gain_ == 1 && static_cast<double>(std::max(peakOf(left), peakOf(right))) > EXPORT_PEAK) {
            tooLoud_ = true;
            return;
        }
        gains_.resize(n);
        inL_.resize(n);
        inR_.resize(n);
        mix_->read(from, inL_, inR_);
        for (std::size_t at = 0; at < n; at += RENDER_QUANTUM) {
            const int count = static_cast<int>(std::min<std::size_t>(RENDER_QUANTUM, n - at));
            const float* in[2] = {inL_.data() + at, inR_.data() + at};
            float* out[2] = {inL_.data() + at, inR_.data() + at};
            compressor_.process(in, out, 2, count, threshold_, knee_, ratio_, attack_, release_, gains_.data() + at);
        }

        // Each stem's samples are the rounding of the running sum of stems
        // less the rounding before it: every stem within two steps of its
        // own rounding, and all of them summing to the rounding of their
        // sum, which is the export's sample but for the order of adding.
        sums_.assign(2 * n, 0.0);
        levels_.assign(2 * n, 0);
        out_.resize(2 * n);
        const std::size_t delay = static_cast<std::size_t>(compressor_.latencyFrames());
        for (std::size_t k = 0; k < taps_.size(); ++k) {
            // The compressor's look-ahead: before the first frame it heard silence.
            const std::size_t lead = std::min(n, delay > from ? delay - from : 0);
            std::fill_n(inL_.begin(), lead, 0.0f);
            std::fill_n(inR_.begin(), lead, 0.0f);
            taps_[k]->read(from + lead - delay, std::span(inL_).subspan(lead), std::span(inR_).subspan(lead));
            for (std::size_t i = 0; i < n; ++i) {
                const float x[2] = {inL_[i] * gains_[i] * master_, inR_[i] * gains_[i] * master_};
                for (int c = 0; c < 2; ++c) {
                    const std::size_t j = 2 * i + static_cast<std::size_t>(c);
                    if (std::isfinite(x[c])) sums_[j] += static_cast<double>(x[c]) * gain_;
                    const std::int64_t level = unheldPcm(sums_[j]);
                    out_[j] = held16(level - levels_[j]);
                    levels_[j] = level;
                }
            }
            sink_.frames(k, out_);
        }
    }

    bool tooLoud() const { return tooLoud_; }

private:
    const std::vector<StemSource>& sources_;
    double gain_;
    StemSink& sink_;
    std::vector<std::shared_ptr<audio::TapNode>> taps_;
    std::shared_ptr<audio::TapNode> mix_;
    audio::CompressorCore compressor_;
    float threshold_ = 0, knee_ = 0, ratio_ = 0, attack_ = 0, release_ = 0, master_ = 1;
    bool tooLoud_ = false;
    std::vector<float> gains_, inL_, inR_;
    std::vector<double> sums_;
    std::vector<std::int64_t> levels_;
    std::vector<std::int16_t> out_;
};

}  // namespace

std::vector<StemSource> stemSources(const Project& project) {
    std::vector<StemSource> sources;
    for (std::size_t i = 0; i < project.tracks.size(); ++i)
        if (audible(project, project.tracks[i])) sources.push_back({&project.tracks[i], static_cast<int>(i) + 1});
    if (sources.empty()) throw UserError("Tidak ada track yang terdengar: semua di-mute, jadi tidak ada stem.");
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
