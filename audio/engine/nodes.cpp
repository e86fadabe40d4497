/*
 * Builds the UI-side audio nodes and carries their settings to the processors that render them. A
 * constructor allocates its processor from the core's arena, makes the node's parameters if it has
 * any, then calls attach(). Filter types, wavetables, buffers and kernels are handled on the UI
 * thread first and then sent as a Command that names the processor and carries a number or a bare
 * pointer. What such a pointer refers to must outlive its use by the render, so wavetables, source
 * buffers and kept gains are also held by the processor. Meters and analyser data are read
 * straight from the processor, without a command.
 */
#include "audio/engine/nodes.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "audio/engine/render/context_core.h"
#include "audio/engine/render/node_processors.h"

namespace tembrel::audio {

namespace {
constexpr float MOST = std::numeric_limits<float>::max();
// lowest() is the most negative finite float; min() would be the smallest positive normal one and
// would shut out zero and negative values.
constexpr float LEAST = std::numeric_limits<float>::lowest();
}  // namespace

GainNode::GainNode(std::shared_ptr<ContextCore> core)
    : AudioNode(core, new (core->arena()) GainProcessor, 2, ChannelCountMode::Max, ChannelInterpretation::Speakers) {
    gain_ = makeParam(0, 1, LEAST, MOST, AutomationRate::ARate);
    attach();
}

StereoPannerNode::StereoPannerNode(std::shared_ptr<ContextCore> core)
    : AudioNode(core, new (core->arena()) PannerProcessor, 2, ChannelCountMode::ClampedMax,
                ChannelInterpretation::Speakers) {
    pan_ = makeParam(0, 0, -1, 1, AutomationRate::ARate);
    attach();
}

BiquadFilterNode::BiquadFilterNode(std::shared_ptr<ContextCore> core)
    : AudioNode(core, new (core->arena()) BiquadProcessor, 2, ChannelCountMode::Max, ChannelInterpretation::Speakers) {
    // The upper bound follows the context's rate: at 44100 Hz the parameter stops at 22050.
    frequency_ = makeParam(0, 350, 0, sampleRate() / 2, AutomationRate::ARate);
    q_ = makeParam(1, 1, LEAST, MOST, AutomationRate::ARate);
    attach();
}

// type_ is the UI thread's copy, which getFrequencyResponse() reads. The processor learns of the
// change only through the command, where the enum travels as a number: Bandpass goes out as 2.0.
void BiquadFilterNode::setType(BiquadFilterType type) {
    core().assertUiThread();
    type_ = type;
    Command c;
    c.code = BiquadProcessor::SET_TYPE;
    c.processor = processor();
    c.a = static_cast<double>(static_cast<int>(type));
    core().send(c);
}

// Evaluates the filter's transfer function on the unit circle, from coefficients computed afresh
// out of type_ and the parameters' values. The shortest of the three spans sets how many entries
// are written; anything beyond that is left untouched.
void BiquadFilterNode::getFrequencyResponse(std::span<const float> frequencyHz, std::span<float> magnitude,
                                            std::span<float> phase) const {
    const double rate = sampleRate();
    const BiquadCoefficients k = biquadCoefficients(type_, frequency_->value(), q_->value(), rate);
    const std::size_t n = std::min({frequencyHz.size(), magnitude.size(), phase.size()});
    for (std::size_t i = 0; i < n; ++i) {
        const double f = frequencyHz[i];
        // Written as a negated range test so that a NaN frequency, for which both comparisons are
        // false, also ends up here.
        if (!(f >= 0 && f <= rate / 2)) {
            magnitude[i] = phase[i] = std::numeric_limits<float>::quiet_NaN();
            continue;
        }
        // z1 is one sample of delay at this frequency. At a quarter of the rate the angle is
        // -pi/2, so z1 is -i and z2 is -1; at 0 Hz both are 1 and h is the plain sum of the b
        // terms over the sum of the a terms.
        const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * f / rate);
        const std::complex<double> z2 = z1 * z1;
        const std::complex<double> h = (k.b0 + k.b1 * z1 + k.b2 * z2) / (1.0 + k.a1 * z1 + k.a2 * z2);
        // The magnitude is a linear factor, not dB, and the phase is in radians from -pi to pi.
        magnitude[i] = static_cast<float>(std::abs(h));
        phase[i] = static_cast<float>(std::arg(h));
    }
}

OscillatorNode::OscillatorNode(std::shared_ptr<ContextCore> core)
    : AudioScheduledSourceNode(core, new (core->arena()) OscillatorProcessor(core->wavetable(OscillatorType::Sine)), 2,
                               ChannelCountMode::Max, ChannelInterpretation::Speakers) {
    const float nyquist = sampleRate() / 2;
    frequency_ = makeParam(0, 440, -nyquist, nyquist, AutomationRate::ARate);
    detune_ = makeParam(1, 0, LEAST, MOST, AutomationRate::ARate);
    attach();
}

void OscillatorNode::setType(OscillatorType type) {
    core().assertUiThread();
    type_ = type;
    auto* p = static_cast<OscillatorProcessor*>(processor());
    auto& held = p->tables[static_cast<int>(type)];
    // A table is fetched only the first time its type is chosen, and its slot is not cleared here.
    // The processor thus keeps owning the table whose bare pointer the command carries, and going
    // back to an earlier type reuses it.
    if (!held) held = Wavetable::get(type, sampleRate());
    Command c;
    c.code = OscillatorProcessor::SET_TABLE;
    c.processor = p;
    c.pointer = const_cast<Wavetable*>(held.get());
    core().send(c);
}

AudioBufferSourceNode::AudioBufferSourceNode(std::shared_ptr<ContextCore> core)
    : AudioScheduledSourceNode(core, new (core->arena()) BufferSourceProcessor, 2, ChannelCountMode::Max,
                               ChannelInterpretation::Speakers) {
    playbackRate_ = makeParam(0, 1, LEAST, MOST, AutomationRate::KRate);
    detune_ = makeParam(1, 0, LEAST, MOST, AutomationRate::KRate);
    attach();
}

void AudioBufferSourceNode::setBuffer(std::shared_ptr<const AudioBuffer> buffer) {
    core().assertUiThread();
    // Null returns before the once-only test, so it changes nothing and a real buffer can still be
    // set later.
    if (!buffer) return;
    if (buffer_) throw std::logic_error("AudioBufferSourceNode: the buffer can be set only once");
    buffer_ = buffer;
    auto* p = static_cast<BufferSourceProcessor*>(processor());
    // The processor takes its own share of the buffer: the command holds only a bare pointer, and
    // the node's share ends with the node.
    p->keep = buffer;
    Command c;
    c.code = BufferSourceProcessor::SET_BUFFER;
    c.processor = p;
    c.pointer = const_cast<AudioBuffer*>(buffer.get());
    core().send(c);
}

void AudioBufferSourceNode::start(double when, double offset, double duration) {
    // The isfinite test is needed for NaN, which would pass a plain comparison with zero.
    if (!std::isfinite(offset) || offset < 0) throw std::invalid_argument("start: offset must not be negative");
    sendStart(when, offset, duration);
}

ConvolverNode::ConvolverNode(std::shared_ptr<ContextCore> core)
    : AudioNode(core, new (core->arena()) ConvolverProcessor, 2, ChannelCountMode::ClampedMax,
                ChannelInterpretation::Speakers) {
    attach();
}

// All checks come before anything is changed, so a rejected impulse leaves the present buffer and
// kernel in place. The rates must match exactly, as nothing here resamples.
void ConvolverNode::setBuffer(std::shared_ptr<const AudioBuffer> buffer) {
    core().assertUiThread();
    if (buffer) {
        const int n = buffer->numberOfChannels();
        if (n != 1 && n != 2 && n != 4) throw std::invalid_argument("ConvolverNode: the impulse needs 1, 2 or 4 channels");
        if (buffer->sampleRate() != sampleRate()) {
            throw std::invalid_argument("ConvolverNode: the impulse must have the context's sample rate");
        }
    }
    auto* kernel = new ConvolverKernel;
    if (buffer) {
        kernel->impulse = buffer;
        kernel->impulseFrames = static_cast<int>(buffer->length());
        std::vector<std::vector<float>> impulse;
        for (int ch = 0; ch < buffer->numberOfChannels(); ++ch) {
            auto data = buffer->getChannelData(ch);
            impulse.emplace_back(data.begin(), data.end());
        }
        // Inline in every context. Live, the render may never wait for a
        // helper; offline, its hand-offs cost more than its parallel work
        // saves (the demo export: 0.47 s of CPU inline against 0.6 s helped,
        // in the same wall time on two cores), and an encoder running
        // alongside the render wants that core.
        kernel->core.prepare(impulse, sampleRate(), normalize_, QUANTUM, false);
    }
    buffer_ = buffer;
    Command c;
    c.code = ConvolverProcessor::SET_KERNEL;
    c.processor = processor();
    // Without a buffer the command carries null instead of the empty kernel, which is deleted
    // here. A kernel that is sent must not be deleted here, since the processor receives that very
    // pointer.
    c.pointer = buffer ? kernel : nullptr;
    if (!buffer) delete kernel;
    core().send(c);
}

DynamicsCompressorNode::DynamicsCompressorNode(std::shared_ptr<ContextCore> core)
    : AudioNode(core, new (core->arena()) CompressorProcessor(core->sampleRate), 2, ChannelCountMode::ClampedMax,
                ChannelInterpretation::Speakers) {
    threshold_ = makeParam(0, -24, -100, 0, AutomationRate::KRate);
    knee_ = makeParam(1, 30, 0, 40, AutomationRate::KRate);
    ratio_ = makeParam(2, 12, 1, 20, AutomationRate::KRate);
    attack_ = makeParam(3, 0.003f, 0, 1, AutomationRate::KRate);
    release_ = makeParam(4, 0.25f, 0, 1, AutomationRate::KRate);
    attach();
}

void DynamicsCompressorNode::keepGains(std::size_t frames) {
    core().assertUiThread();
    auto* p = static_cast<CompressorProcessor*>(processor());
    // A power of two shares no set bit with the number below it: 256 & 255 is 0, while 300 & 299
    // is 296. readGains() relies on this to wrap positions with a mask.
    if (frames < static_cast<std::size_t>(QUANTUM) || (frames & (frames - 1)) != 0)
        throw std::invalid_argument("keepGains: frames must be a power of two of at least one quantum");
    // Allocating again would free the array whose address has already been sent to the processor.
    if (p->keptGains) throw std::logic_error("keepGains: the gains are kept already");
    p->keptGains.reset(new float[frames]());
    p->keptFrames = frames;
    Command c;
    c.code = CompressorProcessor::KEEP_GAINS;
    c.processor = p;
    c.pointer = p->keptGains.get();
    c.a = static_cast<double>(frames);
    core().send(c);
}

// Copies out of the ring in runs that stop at its end. With 1024 kept frames, reading 100 gains
// from frame 1000 copies 24 from index 1000, then 76 from index 0. If keptFrames is 0, the span is
// left as it was.
void DynamicsCompressorNode::readGains(std::size_t from, std::span<float> gains) const {
    core().assertUiThread();
    const auto* p = static_cast<const CompressorProcessor*>(processor());
    const std::size_t size = p->keptFrames;
    std::size_t done = 0;
    while (size > 0 && done < gains.size()) {
        const std::size_t at = (from + done) & (size - 1);
        const std::size_t n = std::min(gains.size() - done, size - at);
        std::memcpy(gains.data() + done, p->keptGains.get() + at, n * sizeof(float));
        done += n;
    }
}

int DynamicsCompressorNode::latencyFrames() const {
    return static_cast<const CompressorProcessor*>(processor())->latencyFrames();
}

float DynamicsCompressorNode::reduction() const {
    // Relaxed order is enough because the value stands alone and no other data is read on the
    // strength of it.
    return static_cast<const CompressorProcessor*>(processor())->reduction.load(std::memory_order_relaxed);
}

AnalyserNode::AnalyserNode(std::shared_ptr<ContextCore> core)
    : AudioNode(core, new (core->arena()) AnalyserProcessor, 2, ChannelCountMode::Max, ChannelInterpretation::Speakers) {
    attach();
}

void AnalyserNode::setFftSize(int size) {
    // The lower bound also keeps out 0, which would pass the power-of-two test. The size is not
    // sent to the processor; the next read asks for a window of that length.
    if (size < 32 || size > MAX_FFT_SIZE || (size & (size - 1)) != 0) {
        throw std::invalid_argument("AnalyserNode: fftSize must be a power of two from 32 to 32768");
    }
    fftSize_ = size;
}

void AnalyserNode::getFloatTimeDomainData(std::span<float> data) const {
    core().assertUiThread();
    // The whole window is fetched even for a short array, because asking latest() for fewer frames
    // would give the newest ones instead of the window's first.
    std::vector<float> window(static_cast<std::size_t>(fftSize_));
    static_cast<const AnalyserProcessor*>(processor())->latest(window.data(), fftSize_);
    const std::size_t n = std::min(data.size(), window.size());
    std::copy_n(window.begin(), n, data.begin());
}

void AnalyserNode::getByteTimeDomainData(std::span<std::uint8_t> data) const {
    core().assertUiThread();
    std::vector<float> window(static_cast<std::size_t>(fftSize_));
    static_cast<const AnalyserProcessor*>(processor())->latest(window.data(), fftSize_);
    const std::size_t n = std::min(data.size(), window.size());
    for (std::size_t i = 0; i < n; ++i) {
        const double v = std::floor(128.0 * (1.0 + window[i]));
        // Clamping must come before the cast, as converting an out-of-range double to a byte is
        // undefined. A sample of 0.5 gives 192, and 1.0 gives 256, which is held at 255.
        data[i] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
    }
}

}  // namespace tembrel::audio
