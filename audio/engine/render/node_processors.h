#pragma once
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>

#include "audio/engine/audio_buffer.h"
#include "audio/engine/nodes.h"
#include "audio/engine/render/processor.h"
#include "audio/engine/render/wavetable.h"

#include "audio/dsp/biquad_block.h"
#include "audio/dsp/compressor_core.h"
#include "audio/dsp/convolver_core.h"

// Render-side halves of the nodes. Constructors and the fields marked "UI"
// run on the UI thread; process() and apply() on the render thread.
namespace tembrel::audio {

class GainProcessor : public Processor {
public:
    GainProcessor();
    void process(const RenderState& rs) override;

private:
    ParamProcessor params_[1];
    BusSamples<2> samples_;
};

class PannerProcessor : public Processor {
public:
    PannerProcessor();
    void process(const RenderState& rs) override;

private:
    ParamProcessor params_[1];
    BusSamples<2> samples_;
};

struct BiquadCoefficients {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};
// The standard's coefficients (normalised by a0). Q in dB for lowpass and
// highpass, linear for bandpass.
BiquadCoefficients biquadCoefficients(BiquadFilterType type, double frequency, double q, double sampleRate);

class BiquadProcessor : public Processor {
public:
    enum Code { SET_TYPE = 1 };
    BiquadProcessor();
    void process(const RenderState& rs) override;
    void apply(const Command& command, Retirable*& retired) override;
    // Once its tail has died away.
    std::int64_t idleUntil() const override;

private:
    BiquadState state_[2];
    double cachedF_ = -1, cachedQ_ = 0;
    int lastChannels_ = 1;
    BiquadFilterType type_ = BiquadFilterType::Lowpass;
    BiquadFilterType cachedType_ = BiquadFilterType::Lowpass;
    ParamProcessor params_[2];
    // Coefficients of the last constant block.
    BiquadCoefficients cached_;
    BiquadBlock block_;
    BusSamples<2> samples_;
};

// Start/stop bookkeeping shared by the sources.
class SourceProcessor : public Processor {
public:
    enum Code { START = 1, STOP = 2, SOURCE_LAST = 2 };
    SourceProcessor() : Processor(2, ChannelCountMode::Max, ChannelInterpretation::Speakers, 0) {}
    bool isSource() const override { return true; }
    bool justEnded() override;
    void apply(const Command& command, Retirable*& retired) override;
    // Until its start; never again once it has ended and said so.
    std::int64_t idleUntil() const override;

protected:
    // Frames of this quantum in which the source plays: [from, to). Returns
    // false when it plays in none of them.
    bool window(const RenderState& rs, int& from, int& to);
    void finish() { finished_ = true; }
    bool finished() const { return finished_; }

    std::int64_t startFrame_ = -1;
    double startFraction_ = 0;  // of a frame, by which the start precedes startFrame_
    std::int64_t stopFrame_ = std::numeric_limits<std::int64_t>::max();
    double offset_ = 0;
    double duration_ = -1;
    bool playing_ = false;

private:
    bool finished_ = false;
    bool endedReported_ = false;
};

class OscillatorProcessor : public SourceProcessor {
public:
    enum Code { SET_TABLE = SOURCE_LAST + 1 };
    explicit OscillatorProcessor(const Wavetable* sine);
    void process(const RenderState& rs) override;
    void apply(const Command& command, Retirable*& retired) override;

    std::shared_ptr<const Wavetable> tables[4];  // UI: keeps the tables in use alive

private:
    const Wavetable* table_;
    std::uint32_t phase_ = 0;
    bool begun_ = false;
    ParamProcessor params_[2];
    BusSamples<1> samples_;  // always mono
};

class BufferSourceProcessor : public SourceProcessor {
public:
    enum Code { SET_BUFFER = SOURCE_LAST + 1 };
    BufferSourceProcessor();
    void process(const RenderState& rs) override;
    void apply(const Command& command, Retirable*& retired) override;

    std::shared_ptr<const AudioBuffer> keep;  // UI: the buffer outlives the processor's use

private:
    const AudioBuffer* buffer_ = nullptr;
    const float* channels_[6]{};
    int sourceChannels_ = 0;
    int outChannels_ = 1;
    float weights_[2][6]{};
    double position_ = 0;  // in buffer frames
    double end_ = 0;
    ParamProcessor params_[2];
    BusSamples<2> samples_;
};

// Owns a prepared convolution kernel; freed on the UI thread.
struct ConvolverKernel : Retirable {
    ConvolverCore core;
    std::shared_ptr<const AudioBuffer> impulse;
    int impulseFrames = 0;
};

class ConvolverProcessor : public Processor {
public:
    enum Code { SET_KERNEL = 1 };
    ConvolverProcessor();
    ~ConvolverProcessor() override { delete kernel_; }
    void process(const RenderState& rs) override;
    // Once everything heard has rung out.
    std::int64_t idleUntil() const override;
    void apply(const Command& command, Retirable*& retired) override;

private:
    ConvolverKernel* kernel_ = nullptr;
    std::int64_t silentFrames_ = 0;  // input frames of silence since the last sound
    BusSamples<2> samples_;
};

class CompressorProcessor : public Processor {
public:
    enum Code { KEEP_GAINS = 1 };
    CompressorProcessor(float sampleRate);
    void process(const RenderState& rs) override;
    void apply(const Command& command, Retirable*& retired) override;
    int latencyFrames() const { return core_.latencyFrames(); }
    // UI: where the gains go once kept (DynamicsCompressorNode::keepGains).
    std::unique_ptr<float[]> keptGains;
    std::size_t keptFrames = 0;
    // Its look-ahead and release carry sound past silence.
    std::int64_t idleUntil() const override { return -1; }
    std::atomic<float> reduction{0};

private:
    CompressorCore core_;
    float* gains_ = nullptr;  // the render's view of keptGains
    std::size_t gainsMask_ = 0;
    ParamProcessor params_[5];
    BusSamples<2> samples_;
};

class AnalyserProcessor : public Processor {
public:
    AnalyserProcessor();
    void process(const RenderState& rs) override;
    // Its window moves on every quantum.
    std::int64_t idleUntil() const override { return -1; }
    // UI thread: copies the latest `count` frames (oldest first).
    void latest(float* out, int count) const;

private:
    std::unique_ptr<float[]> ring_;
    std::atomic<std::uint64_t> written_{0};
    BusSamples<2> samples_;
};

// Its input, mixed into a bus of its own, is the context's output.
class DestinationProcessor : public Processor {
public:
    explicit DestinationProcessor(int channels)
        : Processor(channels, ChannelCountMode::Explicit, ChannelInterpretation::Speakers) {
        readsInputInPlace = true;
        samples_.bind(mixed_);
        ownMix = &mixed_;
    }
    void process(const RenderState&) override {}
    std::int64_t idleUntil() const override { return -1; }

private:
    Bus mixed_;
    BusSamples<2> samples_;
};

}  // namespace tembrel::audio
