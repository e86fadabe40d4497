#include "audio/dsp/compressor_core.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tembrel::audio {
namespace {

constexpr float METERING_RELEASE_SECONDS = 0.325f;
constexpr float DETECTOR_RELEASE_SECONDS = 0.0025f;
constexpr float RELEASE_SPACING_DB = 5;
// Fractions of the release time at 15, 10, 5 and 0 dB of compression left to release.
constexpr float RELEASE_ZONES[4] = {0.09f, 0.16f, 0.42f, 0.98f};
constexpr float HALF_PI = float(std::numbers::pi / 2);

float dbToLinear(float db) { return std::pow(10.0f, 0.05f * db); }
float linearToDb(float x) { return 20.0f * std::log10(x); }
float finiteOr(float x, float fallback) { return std::isfinite(x) ? x : fallback; }

}  // namespace

void CompressorCore::prepare(float sampleRate, int maxChannels) {
    sampleRate_ = sampleRate > 0 ? sampleRate : 44100;
    maxChannels_ = std::max(1, maxChannels);
    delay_.assign(std::size_t(maxChannels_), std::vector<float>(DELAY_FRAMES, 0.0f));
    preDelayFrames_ = std::min(int(PRE_DELAY_SECONDS * sampleRate_), DELAY_FRAMES - 1);
    meteringReleaseK_ = float(1.0 - std::exp(-1.0 / (double(sampleRate_) * METERING_RELEASE_SECONDS)));
    dbThreshold_ = dbKnee_ = ratio_ = -1;
    reset();
}

void CompressorCore::reset() {
    for (auto& d : delay_) std::fill(d.begin(), d.end(), 0.0f);
    readIndex_ = 0;
    writeIndex_ = preDelayFrames_;
    detectorAverage_ = 0;
    compressorGain_ = 1;
    maxAttackDiffDb_ = -1;
    meteringGain_ = 0;
    reduction_.store(0, std::memory_order_relaxed);
}

// Linear up to the threshold, then an exponential whose slope matches 1 there and which tends
// to threshold + 1/k.
float CompressorCore::kneeCurve(float x, float k) const {
    if (x < linearThreshold_) return x;
    return linearThreshold_ + (1 - float(std::exp(double(-k * (x - linearThreshold_))))) / k;
}

float CompressorCore::saturate(float x, float k) const {
    if (x < kneeThreshold_) return kneeCurve(x, k);
    return dbToLinear(ykneeThresholdDb_ + slope_ * (linearToDb(x) - kneeThresholdDb_));
}

// Slope of the knee curve in dB per dB, estimated over a small step.
float CompressorCore::slopeAt(float x, float k) const {
    if (x < linearThreshold_) return 1;
    const float x2 = x * 1.001f;
    const float xDb = linearToDb(x), x2Db = linearToDb(x2);
    const float yDb = linearToDb(kneeCurve(x, k)), y2Db = linearToDb(kneeCurve(x2, k));
    return (y2Db - yDb) / (x2Db - xDb);
}

// The k whose knee reaches the ratio's slope at the top of the knee: geometric bisection.
float CompressorCore::kAtSlope(float desiredSlope) const {
    const float x = dbToLinear(dbThreshold_ + dbKnee_);
    float minK = 0.1f, maxK = 10000, k = 5;
    for (int i = 0; i < 15; ++i) {
        if (slopeAt(x, k) < desiredSlope)
            maxK = k;
        else
            minK = k;
        k = std::sqrt(minK * maxK);
    }
    return k;
}

void CompressorCore::updateCurve(float threshold, float knee, float ratio) {
    if (threshold == dbThreshold_ && knee == dbKnee_ && ratio == ratio_) return;
    dbThreshold_ = threshold;
    dbKnee_ = knee;
    ratio_ = ratio;
    linearThreshold_ = dbToLinear(threshold);
    slope_ = 1 / ratio;
    const float k = kAtSlope(slope_);
    kneeThresholdDb_ = threshold + knee;
    kneeThreshold_ = dbToLinear(kneeThresholdDb_);
    ykneeThresholdDb_ = linearToDb(kneeCurve(kneeThreshold_, k));
    k_ = k;
}

void CompressorCore::process(const float* const* in, float* const* out, int channels, int frames, float threshold,
                             float knee, float ratio, float attack, float release, float* gains) {
    const int active = std::min(channels, maxChannels_);
    for (int c = active; c < channels; ++c) std::fill(out[c], out[c] + frames, 0.0f);
    if (active <= 0 || frames <= 0) return;

    updateCurve(std::clamp(finiteOr(threshold, -24), -100.0f, 0.0f), std::clamp(finiteOr(knee, 30), 0.0f, 40.0f),
                std::clamp(finiteOr(ratio, 12), 1.0f, 20.0f));
    attack = std::clamp(finiteOr(attack, 0.003f), 0.0f, 1.0f);
    release = std::clamp(finiteOr(release, 0.25f), 0.0f, 1.0f);
    const float k = k_;

    const float makeup = std::pow(1 / saturate(1, k), 0.6f);
    const float attackFrames = std::max(0.001f, attack) * sampleRate_;
    const float releaseFrames = sampleRate_ * release;
    const float detectorReleaseFrames = DETECTOR_RELEASE_SECONDS * sampleRate_;

    // Release time as a smooth function of the compression still to release: a quartic through
    // the four release zones (x = 0..3 for 15, 10, 5, 0 dB).
    const float y1 = releaseFrames * RELEASE_ZONES[0], y2 = releaseFrames * RELEASE_ZONES[1];
    const float y3 = releaseFrames * RELEASE_ZONES[2], y4 = releaseFrames * RELEASE_ZONES[3];
    const float a = 0.9999999999999998f * y1 + 1.8432219684323923e-16f * y2 - 1.9373394351676423e-16f * y3 +
                    8.824516011816245e-18f * y4;
    const float b = -1.5788320352845888f * y1 + 2.3305837032074286f * y2 - 0.9141194204840429f * y3 +
                    0.1623677525612032f * y4;
    const float c = 0.5334142869106424f * y1 - 1.272736789213631f * y2 + 0.9258856042207512f * y3 -
                    0.18656310191776226f * y4;
    const float d = 0.08783463138207234f * y1 - 0.1694162967925622f * y2 + 0.08588057951595272f * y3 -
                    0.00429891410546283f * y4;
    const float e = -0.042416883008123074f * y1 + 0.1115693827987602f * y2 - 0.09764676325265872f * y3 +
                    0.028494263462021576f * y4;

    // Below the threshold the curve is the identity: attenuation 1, and the detector's rate
    // from the 2 dB floor. Worked out once here rather than per quiet sample.
    const float quietRate = dbToLinear(2.0f / detectorReleaseFrames) - 1;
    // The gain often holds (at 1 when nothing is compressed): its warp and meter reading are
    // kept for the last gain seen.
    float lastGain = -1, lastWarped = 0, lastDbGain = 0;

    constexpr int MASK = DELAY_FRAMES - 1;
    int frame = 0;
    while (frame < frames) {
        const int count = std::min(DIVISION_FRAMES, frames - frame);

        // The envelope's rate for this division, from where the detector wants the gain to be.
        detectorAverage_ = finiteOr(detectorAverage_, 1);
        const float desiredGain = detectorAverage_;
        // Pre-warp so the sine warp below lands on the desired gain.
        const float scaledDesiredGain = std::asin(desiredGain) / HALF_PI;
        const bool releasing = scaledDesiredGain > compressorGain_;
        float diffDb = scaledDesiredGain == 0 ? (releasing ? -1.0f : 1.0f)
                                              : linearToDb(compressorGain_ / scaledDesiredGain);
        float envelopeRate;
        if (releasing) {
            maxAttackDiffDb_ = -1;
            diffDb = finiteOr(diffDb, -1);
            const float x = 0.25f * (std::clamp(diffDb, -12.0f, 0.0f) + 12);
            const float x2 = x * x, x3 = x2 * x, x4 = x2 * x2;
            const float framesToRelease = a + b * x + c * x2 + d * x3 + e * x4;
            envelopeRate = dbToLinear(RELEASE_SPACING_DB / framesToRelease);
        } else {
            diffDb = finiteOr(diffDb, 1);
            // While attacking, keep the rate of the deepest attack seen so far.
            if (maxAttackDiffDb_ == -1 || maxAttackDiffDb_ < diffDb) maxAttackDiffDb_ = diffDb;
            const float effective = std::max(0.5f, maxAttackDiffDb_);
            envelopeRate = 1 - std::pow(0.25f / effective, 1 / attackFrames);
        }

        float detector = detectorAverage_;
        float gain = compressorGain_;
        for (int i = 0; i < count; ++i, ++frame) {
            float peak = 0;
            for (int ch = 0; ch < active; ++ch) {
                const float s = in[ch][frame];
                delay_[std::size_t(ch)][std::size_t(writeIndex_)] = s;
                peak = std::max(peak, std::abs(s));
            }

            float attenuation = 1, rate = quietRate;
            if (peak > 0.0001f && peak >= linearThreshold_) {
                attenuation = saturate(peak, k) / peak;
                const float attenuationDb = std::max(2.0f, -linearToDb(attenuation));
                rate = attenuation > detector ? dbToLinear(attenuationDb / detectorReleaseFrames) - 1 : 1;
            } else if (!(attenuation > detector)) {
                rate = 1;
            }
            detector += (attenuation - detector) * rate;
            detector = finiteOr(std::min(1.0f, detector), 1);

            if (envelopeRate < 1) {
                gain += (scaledDesiredGain - gain) * envelopeRate;
            } else {
                gain = std::min(1.0f, gain * envelopeRate);
            }
            // The sine warp smooths the corners of the exponential segments.
            if (gain != lastGain) {
                lastGain = gain;
                lastWarped = float(std::sin(double(HALF_PI * gain)));
                lastDbGain = linearToDb(lastWarped);
            }
            const float warped = lastWarped;
            const float total = makeup * warped;
            if (gains) gains[frame] = total;

            const float dbGain = lastDbGain;
            if (dbGain < meteringGain_)
                meteringGain_ = dbGain;
            else
                meteringGain_ += (dbGain - meteringGain_) * meteringReleaseK_;

            for (int ch = 0; ch < active; ++ch) out[ch][frame] = delay_[std::size_t(ch)][std::size_t(readIndex_)] * total;
            readIndex_ = (readIndex_ + 1) & MASK;
            writeIndex_ = (writeIndex_ + 1) & MASK;
        }
        // Flush denormals in the state carried between divisions.
        detectorAverage_ = std::abs(detector) < 1e-30f ? 0 : detector;
        compressorGain_ = std::abs(gain) < 1e-30f ? 0 : gain;
    }
    meteringGain_ = finiteOr(meteringGain_, 0);
    reduction_.store(meteringGain_, std::memory_order_relaxed);
}

}  // namespace tembrel::audio
