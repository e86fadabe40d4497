#pragma once
#include <atomic>
#include <vector>

namespace tembrel::audio {

// DynamicsCompressorNode's processing as browsers implement it: a stereo-linked peak detector
// on the undelayed input drives a gain envelope (exponential soft knee, constant ratio above the
// knee, adaptive release that speeds up the deeper the compression) applied to the input
// delayed by 6 ms, with the automatic makeup gain (1 / full-range gain)^0.6.
class CompressorCore {
public:
    static constexpr float PRE_DELAY_SECONDS = 0.006f;

    CompressorCore() = default;
    CompressorCore(const CompressorCore&) = delete;
    CompressorCore& operator=(const CompressorCore&) = delete;

    // Not on the audio thread (allocates).
    void prepare(float sampleRate, int maxChannels = 2);

    // Audio thread: no allocation, no locks. k-rate values for this quantum: threshold and knee
    // in dB, ratio, attack and release in seconds (each clamped to the Web Audio range).
    // Channels beyond maxChannels come out silent; in and out may be the same buffers.
    // `gains`, when given, receives each frame's gain (makeup included), by which the input
    // delayed by latencyFrames() was multiplied: what another signal takes to be compressed
    // as this one was.
    void process(const float* const* in, float* const* out, int channels, int frames, float threshold,
                 float knee, float ratio, float attack, float release, float* gains = nullptr);

    // Current gain reduction in dB (≤ 0), as metered after the last process(). Any thread.
    float reduction() const { return reduction_.load(std::memory_order_relaxed); }

    // Audio thread: back to the initial state (no gain reduction, empty delay line).
    void reset();

    int latencyFrames() const { return preDelayFrames_; }

private:
    static constexpr int DELAY_FRAMES = 1024;  // power of two above 6 ms at any supported rate
    static constexpr int DIVISION_FRAMES = 32;

    void updateCurve(float threshold, float knee, float ratio);
    float kneeCurve(float x, float k) const;
    float saturate(float x, float k) const;
    float slopeAt(float x, float k) const;
    float kAtSlope(float slope) const;

    float sampleRate_ = 44100;
    int maxChannels_ = 0;
    std::vector<std::vector<float>> delay_;
    int preDelayFrames_ = 0;
    int readIndex_ = 0;
    int writeIndex_ = 0;

    float detectorAverage_ = 0;
    float compressorGain_ = 1;
    float maxAttackDiffDb_ = -1;
    float meteringGain_ = 0;
    float meteringReleaseK_ = 0;
    std::atomic<float> reduction_{0};

    // Static curve, recomputed when threshold, knee or ratio change.
    float dbThreshold_ = -1;
    float dbKnee_ = -1;
    float ratio_ = -1;
    float linearThreshold_ = 0;
    float slope_ = 1;
    float kneeThresholdDb_ = 0;
    float kneeThreshold_ = 0;
    float ykneeThresholdDb_ = 0;
    float k_ = 1;
};

}  // namespace tembrel::audio
