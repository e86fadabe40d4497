#pragma once
#include <cstdint>
#include <memory>
#include <span>

#include "audio/engine/audio_buffer.h"
#include "audio/engine/audio_node.h"

// The UI halves of the node kinds the composer uses. Every method is
// UI-thread only. Defaults and parameter ranges are the standard's.
namespace tembrel::audio {

// Multiplies its input by `gain` (a-rate, default 1). Channels: 2, max.
class GainNode : public AudioNode {
public:
    explicit GainNode(std::shared_ptr<ContextCore> core);
    AudioParam& gain() { return *gain_; }

private:
    std::unique_ptr<AudioParam> gain_;
};

// Equal-power stereo panner; `pan` a-rate in [-1, 1], default 0.
// Channels: 2, clamped-max; output is always stereo.
class StereoPannerNode : public AudioNode {
public:
    explicit StereoPannerNode(std::shared_ptr<ContextCore> core);
    AudioParam& pan() { return *pan_; }

private:
    std::unique_ptr<AudioParam> pan_;
};

enum class BiquadFilterType { Lowpass, Highpass, Bandpass };

// Second-order filter with the Audio EQ Cookbook coefficients as the standard
// gives them. `frequency` (Hz, default 350) and `Q` (default 1; in dB for
// lowpass/highpass, linear for bandpass) are a-rate. Channels: 2, max.
class BiquadFilterNode : public AudioNode {
public:
    explicit BiquadFilterNode(std::shared_ptr<ContextCore> core);
    BiquadFilterType type() const { return type_; }
    void setType(BiquadFilterType type);
    AudioParam& frequency() { return *frequency_; }
    AudioParam& Q() { return *q_; }
    // The response at each frequency (Hz) for the current parameter values.
    void getFrequencyResponse(std::span<const float> frequencyHz, std::span<float> magnitude,
                              std::span<float> phase) const;

private:
    BiquadFilterType type_ = BiquadFilterType::Lowpass;
    std::unique_ptr<AudioParam> frequency_;
    std::unique_ptr<AudioParam> q_;
};

enum class OscillatorType { Sine, Square, Sawtooth, Triangle };

// Band-limited oscillator, mono output. `frequency` (default 440 Hz) and
// `detune` (cents, default 0) are a-rate; connect a node to `detune` for
// vibrato.
class OscillatorNode : public AudioScheduledSourceNode {
public:
    explicit OscillatorNode(std::shared_ptr<ContextCore> core);
    OscillatorType type() const { return type_; }
    void setType(OscillatorType type);
    AudioParam& frequency() { return *frequency_; }
    AudioParam& detune() { return *detune_; }

private:
    OscillatorType type_ = OscillatorType::Sine;
    std::unique_ptr<AudioParam> frequency_;
    std::unique_ptr<AudioParam> detune_;
};

// Plays a buffer once (never looped), resampled so that a buffer of any rate
// plays at its true pitch, times `playbackRate` (k-rate, default 1).
// Output channels: the buffer's (at most 2 inside the graph: 4- and
// 6-channel buffers are down-mixed to stereo by the standard's speaker
// rules, other counts keep their first two channels).
class AudioBufferSourceNode : public AudioScheduledSourceNode {
public:
    explicit AudioBufferSourceNode(std::shared_ptr<ContextCore> core);
    // Throws std::logic_error when a buffer was already set (as the standard).
    void setBuffer(std::shared_ptr<const AudioBuffer> buffer);
    const std::shared_ptr<const AudioBuffer>& buffer() const { return buffer_; }
    AudioParam& playbackRate() { return *playbackRate_; }
    AudioParam& detune() { return *detune_; }
    // Starts at `when`, `offset` seconds into the buffer, playing at most
    // `duration` seconds of buffer time (negative: to the end).
    void start(double when = 0.0, double offset = 0.0, double duration = -1.0);

private:
    std::shared_ptr<const AudioBuffer> buffer_;
    std::unique_ptr<AudioParam> playbackRate_;
    std::unique_ptr<AudioParam> detune_;
};

// Convolution reverb over an impulse of 1, 2 or 4 channels at the context's
// rate. Output is stereo. Channels: 2, clamped-max. Without a buffer it
// outputs silence.
class ConvolverNode : public AudioNode {
public:
    explicit ConvolverNode(std::shared_ptr<ContextCore> core);
    // Prepares the kernel on the calling (UI) thread, then swaps it in at a
    // quantum boundary. Throws std::invalid_argument for a buffer of another
    // rate or of 3 or more than 4 channels.
    void setBuffer(std::shared_ptr<const AudioBuffer> buffer);
    const std::shared_ptr<const AudioBuffer>& buffer() const { return buffer_; }
    // Takes effect at the next setBuffer (as the standard).
    void setNormalize(bool normalize) { normalize_ = normalize; }
    bool normalize() const { return normalize_; }

private:
    std::shared_ptr<const AudioBuffer> buffer_;
    bool normalize_ = true;
};

// Compressor with a 6 ms look-ahead. Parameters are k-rate: `threshold` (dB,
// default -24), `knee` (dB, 30), `ratio` (12), `attack` (s, 0.003),
// `release` (s, 0.25). Channels: 2, clamped-max.
class DynamicsCompressorNode : public AudioNode {
public:
    explicit DynamicsCompressorNode(std::shared_ptr<ContextCore> core);
    AudioParam& threshold() { return *threshold_; }
    AudioParam& knee() { return *knee_; }
    AudioParam& ratio() { return *ratio_; }
    AudioParam& attack() { return *attack_; }
    AudioParam& release() { return *release_; }
    // Gain reduction in dB of the last rendered quantum (0 or negative).
    float reduction() const;
    // From the next quantum on, keeps the gain (makeup included) each of
    // the latest `frames` frames was given, a power of two of at least one
    // quantum (else std::invalid_argument): what another signal, delayed
    // by the look-ahead of latencyFrames(), takes to be compressed as the
    // input was. Once per node.
    void keepGains(std::size_t frames);
    // The kept gains of frames [from, from + gains.size()): only while an
    // offline render is halted or complete, and only of the latest kept.
    void readGains(std::size_t from, std::span<float> gains) const;
    int latencyFrames() const;

private:
    std::unique_ptr<AudioParam> threshold_, knee_, ratio_, attack_, release_;
};

// Passes its input through unchanged and keeps the latest fftSize frames,
// down-mixed to mono, for the UI thread to read. Channels: 2, max.
class AnalyserNode : public AudioNode {
public:
    static constexpr int MAX_FFT_SIZE = 32768;
    explicit AnalyserNode(std::shared_ptr<ContextCore> core);
    int fftSize() const { return fftSize_; }
    // A power of two from 32 to 32768, else std::invalid_argument. Default 2048.
    void setFftSize(int size);
    int frequencyBinCount() const { return fftSize_ / 2; }
    // Fills the array from the start of the latest window of fftSize frames:
    // byte = clamp(floor(128 * (1 + x)), 0, 255), so silence reads 128. An
    // array shorter than the window takes the window's first frames.
    void getByteTimeDomainData(std::span<std::uint8_t> data) const;
    void getFloatTimeDomainData(std::span<float> data) const;

private:
    int fftSize_ = 2048;
};

}  // namespace tembrel::audio
