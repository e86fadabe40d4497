// Node kinds against the standard's formulas, by rendering offline and
// measuring the signal.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "signal_util.h"

namespace tembrel::audio {
namespace {

using namespace test;
constexpr double PI = std::numbers::pi;

// Copies the samples out, because callers pass the temporary from renderToEnd(), which may be the
// last owner of the buffer: a view into it could dangle once the call's statement ends.
std::vector<float> channel(const AudioBufferPtr& b, int c) {
    auto d = b->getChannelData(c);
    return {d.begin(), d.end()};
}

// ---- biquad

struct FilterCase {
    const char* name;
    BiquadFilterType type;
    double cutoff;
    // Decibels in lowpass and highpass rows, so 0 is a valid value there and means a factor of 1.
    // Bandpass rows use it as a plain divisor, where 0 would divide by zero.
    double q;
    // Must stay below half the lowest rate tested, 22050 Hz, or the tone itself cannot be
    // represented.
    double probe;  // Hz of the test tone
};

// |H| from the Audio EQ Cookbook as the standard reads Q (dB for lowpass and
// highpass, linear for bandpass).
double cookbookMagnitude(const FilterCase& c, double rate) {
    const double w0 = 2 * PI * c.cutoff / rate;
    // A lowpass with q = 0 gets 10^0 = 1, thus alpha = sin(w0) / 2 and a gain of exactly 1 at the
    // cutoff, not the 0.707 of a Butterworth filter. With q = 12 the gain there is 10^0.6, about
    // 3.98.
    const double alpha = c.type == BiquadFilterType::Bandpass ? std::sin(w0) / (2 * c.q)
                                                             : std::sin(w0) / (2 * std::pow(10.0, c.q / 20));
    const double cw = std::cos(w0);
    double b0, b1, b2;
    switch (c.type) {
        case BiquadFilterType::Lowpass: b0 = (1 - cw) / 2, b1 = 1 - cw, b2 = (1 - cw) / 2; break;
        case BiquadFilterType::Highpass: b0 = (1 + cw) / 2, b1 = -(1 + cw), b2 = (1 + cw) / 2; break;
        // Only bandpass rows reach this branch. With b0 = alpha the peak gain is 1 at the centre
        // whatever q is, so q alters the skirts alone. A new filter type in the table needs its
        // own case, and its own reading of Q in alpha above.
        default: b0 = alpha, b1 = 0, b2 = -alpha; break;
    }
    const double a0 = 1 + alpha, a1 = -2 * cw, a2 = 1 - alpha;
    // This is z^-1 on the unit circle at the probe frequency, hence the polynomials below rise in
    // powers of z. The coefficients are not divided by a0 first; the quotient takes care of that.
    const std::complex<double> z = std::polar(1.0, -2 * PI * c.probe / rate);
    return std::abs((b0 + b1 * z + b2 * z * z) / (a0 + a1 * z + a2 * z * z));
}

class Biquad : public ::testing::TestWithParam<std::tuple<FilterCase, float>> {};

TEST_P(Biquad, MagnitudeMatchesTheCookbook) {
    const auto& [c, rate] = GetParam();
    // Half a second: 22050 frames at 44.1 kHz, of which the last 11025 are measured.
    const std::size_t frames = static_cast<std::size_t>(rate * 0.5);
    OfflineAudioContext ctx(1, frames, rate);
    auto osc = ctx.createOscillator();
    osc->frequency().setValue(static_cast<float>(c.probe));
    auto f = ctx.createBiquadFilter();
    f->setType(c.type);
    f->frequency().setValue(static_cast<float>(c.cutoff));
    f->Q().setValue(static_cast<float>(c.q));
    osc->connect(*f).connect(ctx.destination());
    osc->start(0);
    auto out = channel(ctx.renderToEnd(), 0);
    // Skip the filter's settling; measure over the second half.
    std::span<const float> tail(out.data() + frames / 2, frames / 2);
    const double want = cookbookMagnitude(c, rate);
    // The source is a sine of amplitude 1, so the amplitude measured at the probe frequency is the
    // filter's gain. The 1% margin scales with the expected gain; the fixed 1e-4 keeps the
    // stopband rows, where that gain is small, from demanding too much.
    EXPECT_NEAR(amplitudeAt(tail, rate, c.probe), want, 0.01 * want + 1e-4) << c.name;
}

const FilterCase FILTERS[] = {
    {"lowpassPass", BiquadFilterType::Lowpass, 1000, 0, 300},
    {"lowpassCutoff", BiquadFilterType::Lowpass, 1000, 0, 1000},
    {"lowpassStop", BiquadFilterType::Lowpass, 1000, 0, 5000},
    {"lowpassResonantQIsDb", BiquadFilterType::Lowpass, 1800, 12, 1800},  // peak of 10^(12/20)
    {"highpassStop", BiquadFilterType::Highpass, 1500, 0.7, 300},
    {"highpassPass", BiquadFilterType::Highpass, 7600, 0.7, 12000},
    {"bandpassCentre", BiquadFilterType::Bandpass, 1400, 0.65, 1400},
    {"bandpassSkirtQIsLinear", BiquadFilterType::Bandpass, 1400, 4, 3000},
};

// Eight filters at three rates make 24 tests. The formula is evaluated at each rate too, since the
// bilinear transform bends the response differently as the cutoff nears Nyquist.
INSTANTIATE_TEST_SUITE_P(Cases, Biquad, ::testing::Combine(::testing::ValuesIn(FILTERS), ::testing::Values(44100.0f, 48000.0f, 96000.0f)),
                         [](const auto& info) {
                             // The rate is cast to int because test names cannot hold a decimal
                             // point: the first is lowpassPass_44100.
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::to_string(static_cast<int>(std::get<1>(info.param)));
                         });

// Nothing is rendered here: the reported curve is held against the same formula that the rendered
// tests use, which ties the two together. At the centre frequency the bandpass gain is 1 for any
// Q.
TEST(BiquadResponse, GetFrequencyResponseAgreesWithTheRender) {
    OfflineAudioContext ctx(1, 128, 44100);
    auto f = ctx.createBiquadFilter();
    f->setType(BiquadFilterType::Bandpass);
    f->frequency().setValue(1400);
    f->Q().setValue(0.65f);
    const float hz[] = {1400, 3000};
    float mag[2], phase[2];
    f->getFrequencyResponse(hz, mag, phase);
    EXPECT_NEAR(mag[0], 1.0, 1e-5);
    EXPECT_NEAR(mag[1], cookbookMagnitude({"", BiquadFilterType::Bandpass, 1400, 0.65, 3000}, 44100), 1e-5);
}

// ---- stereo panner

class Panner : public ::testing::TestWithParam<float> {};

TEST_P(Panner, EqualPowerForMonoAndStereoInput) {
    const float pan = GetParam();
    OfflineAudioContext ctx(2, 256, 44100);
    auto mono = ctx.createStereoPanner();
    auto stereo = ctx.createStereoPanner();
    mono->pan().setValue(pan);
    stereo->pan().setValue(pan);
    // Render each through its own context pass: mono first.
    constantSource(ctx, 256, {1.0f})->connect(*mono).connect(ctx.destination());
    auto out = ctx.renderToEnd();
    // Mono input maps the whole pan range onto one quarter circle. Pan -0.2 gives x = 0.4, so left
    // is cos(0.2 pi) = 0.809 and right sin(0.2 pi) = 0.588; their squares add up to 1.
    const double x = (pan + 1) / 2;
    EXPECT_NEAR(out->getChannelData(0)[200], std::cos(x * PI / 2), 1e-6);
    EXPECT_NEAR(out->getChannelData(1)[200], std::sin(x * PI / 2), 1e-6);

    OfflineAudioContext ctx2(2, 256, 44100);
    auto p2 = ctx2.createStereoPanner();
    p2->pan().setValue(pan);
    // Unequal sides, so that swapped channels or a wrong share of one side show up in the sums.
    const float l = 0.5f, r = 0.25f;
    constantSource(ctx2, 256, {l, r})->connect(*p2).connect(ctx2.destination());
    auto out2 = ctx2.renderToEnd();
    // Stereo input keeps the side panned towards and moves part of the other side into it. Pan
    // -0.2 gives xs = 0.8, gl = 0.309 and gr = 0.951, so left is 0.5 + 0.25 x 0.309 = 0.577 and
    // right 0.238. At pan 0, xs = 1 makes gl 0 and gr 1, and the input passes unchanged.
    const double xs = pan <= 0 ? pan + 1 : pan;
    const double gl = std::cos(xs * PI / 2), gr = std::sin(xs * PI / 2);
    const double wantL = pan <= 0 ? l + r * gl : l * gl;
    const double wantR = pan <= 0 ? r * gr : r + l * gr;
    EXPECT_NEAR(out2->getChannelData(0)[200], wantL, 1e-6);
    EXPECT_NEAR(out2->getChannelData(1)[200], wantR, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Pans, Panner, ::testing::Values(-1.0f, -0.2f, 0.0f, 0.16f, 1.0f));

// ---- oscillator

class Oscillator : public ::testing::TestWithParam<std::tuple<OscillatorType, float>> {};

TEST_P(Oscillator, PitchAndLevel) {
    const auto [type, rate] = GetParam();
    for (double hz : {55.0, 261.63, 440.0, 3520.0}) {
        OfflineAudioContext ctx(1, static_cast<std::size_t>(rate), rate);
        auto osc = ctx.createOscillator();
        osc->setType(type);
        osc->frequency().setValue(static_cast<float>(hz));
        osc->connect(ctx.destination());
        osc->start(0);
        auto out = channel(ctx.renderToEnd(), 0);
        // A relative margin of 2e-4 is about a third of a cent, the same musical accuracy for
        // every note: 0.011 Hz at 55 Hz, 0.7 Hz at 3520 Hz.
        EXPECT_NEAR(pitchOf(out, rate), hz, hz * 2e-4) << hz;
        // Scaled as the full-band wave, so only low notes peak at 1; high
        // ones have fewer partials and less overshoot.
        if (hz < 1000 || type == OscillatorType::Sine) {
            EXPECT_NEAR(peakOf(out), 1.0, 0.03) << hz;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Waves, Oscillator,
                         ::testing::Combine(::testing::Values(OscillatorType::Sine, OscillatorType::Triangle,
                                                              OscillatorType::Sawtooth),
                                            ::testing::Values(44100.0f, 48000.0f, 96000.0f)));

TEST(OscillatorAliasing, HighSawtoothHasNoEnergyBetweenItsHarmonics) {
    for (float rate : {44100.0f, 48000.0f}) {
        constexpr std::size_t N = 32768;
        // MIDI 100 (2637 Hz), moved onto an FFT bin so harmonics fall on bins.
        const std::size_t bin = static_cast<std::size_t>(std::lround(2637.0 / (rate / N)));
        // At 44.1 kHz a bin is 1.3458 Hz wide, so 2637 Hz rounds to bin 1959, or 2636.47 Hz; at 48
        // kHz it is bin 1800, or 2636.72 Hz.
        const double hz = bin * rate / N;
        OfflineAudioContext ctx(1, N + 1024, rate);
        auto osc = ctx.createOscillator();
        osc->setType(OscillatorType::Sawtooth);
        osc->frequency().setValue(static_cast<float>(hz));
        osc->connect(ctx.destination());
        osc->start(0);
        auto out = channel(ctx.renderToEnd(), 0);
        std::vector<std::complex<double>> a(N);
        // Skips the first 1024 frames, then takes N. They hold a whole number of cycles, so no
        // energy leaks between bins and no window function is needed.
        for (std::size_t i = 0; i < N; ++i) a[i] = out[1024 + i];
        fft(a);
        double harmonic = 0, other = 0;
        // Bin 0 is left out, so a DC offset counts for neither sum. Aliases do land in the second
        // one: at 44.1 kHz the 9th partial would sit at bin 17631, above N / 2, and fold to 32768
        // - 17631 = 15137, which is no multiple of 1959.
        for (std::size_t k = 1; k < N / 2; ++k) {
            const double e = std::norm(a[k]);
            (k % bin == 0 ? harmonic : other) += e;
        }
        // A naive sawtooth here folds partials back at about -20 dB.
        EXPECT_LT(other / harmonic, 1e-6) << rate;  // below -60 dB
        // Band-limited, yet bright: harmonics up to 80% of Nyquist are there
        // at the sawtooth's 1/k level.
        const std::size_t top = static_cast<std::size_t>(0.8 * (rate / 2) / hz);
        const double fundamental = std::abs(a[bin]);
        // The highest harmonic checked is the 6th at 44.1 kHz and the 7th at 48 kHz, so the
        // expected ratios are 1/6 and 1/7, each within 10%.
        EXPECT_NEAR(std::abs(a[top * bin]) / fundamental, 1.0 / top, 0.1 / top) << rate;
    }
}

TEST(OscillatorDetune, SignalIntoDetuneShiftsPitchInCents) {
    OfflineAudioContext ctx(1, 44100, 44100);
    auto osc = ctx.createOscillator();
    osc->frequency().setValue(440);
    osc->detune().setValue(-100);
    // 1200 cents arrive as a signal and add to the -100 set on the param.
    constantSource(ctx, 44100, {1300.0f})->connect(osc->detune());
    osc->connect(ctx.destination());
    osc->start(0);
    auto out = channel(ctx.renderToEnd(), 0);
    // The param's own value and the signal sum to -100 + 1300 = 1200 cents, one octave, so the
    // tone must sound at 880 Hz.
    EXPECT_NEAR(pitchOf(out, 44100), 440 * std::exp2(1200 / 1200.0), 0.2);
}

// ---- buffer source

TEST(BufferSource, PlaysABufferOfAnotherRateAtItsTruePitch) {
    // A 44.1 kHz sample (1 s of 441 Hz) in a 48 kHz context, at rates 1 and 2.
    auto sample = std::make_shared<AudioBuffer>(1, 44100, 44100.0f);
    auto data = sample->getChannelData(0);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<float>(0.5 * std::sin(2 * PI * 441 * i / 44100.0));
    for (float playbackRate : {1.0f, 2.0f}) {
        // 1.25 seconds, longer than the sample lasts at rate 1, so its end and the silence after
        // it fall inside the render.
        OfflineAudioContext ctx(1, 60000, 48000);
        auto src = ctx.createBufferSource();
        src->setBuffer(sample);
        src->playbackRate().setValue(playbackRate);
        src->connect(ctx.destination());
        // A negative start value makes the last check fail if the ended handler never runs.
        double endedAt = -1;
        src->setOnEnded([&] { endedAt = ctx.currentTime(); });
        src->start(0);
        auto out = channel(ctx.renderToEnd(), 0);
        // 48000 frames at rate 1, 24000 at rate 2. The pitch and level window stops 200 frames
        // short of that end, and the silence check begins one frame past it.
        const auto playing = static_cast<std::size_t>(48000 / playbackRate);
        std::span<const float> sound(out.data(), playing - 200);
        EXPECT_NEAR(pitchOf(sound, 48000), 441 * playbackRate, 0.05 * playbackRate);
        EXPECT_NEAR(rmsOf(sound), 0.5 / std::sqrt(2.0), 1e-3);
        EXPECT_EQ(peakOf(std::span<const float>(out.data() + playing + 1, out.size() - playing - 1)), 0.0);
        EXPECT_GE(endedAt, 1.0 / playbackRate);
    }
}

// A k-rate change that lands inside a quantum takes over from the next quantum and stays.
TEST(BufferSource, RateChangedInsideAQuantumHolds) {
    auto sample = std::make_shared<AudioBuffer>(1, 48000, 48000.0f);
    auto data = sample->getChannelData(0);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<float>(0.5 * std::sin(2 * PI * 300 * i / 48000.0));
    OfflineAudioContext ctx(1, 20000, 48000);
    auto src = ctx.createBufferSource();
    src->setBuffer(sample);
    // Frame 1000 lies in the quantum of frames 896 to 1023, so the new rate applies from frame
    // 1024. Measuring from frame 2000 sees only the doubled pitch, 600 Hz. The render uses up
    // about 38976 of the sample's 48000 frames, so it never runs dry.
    src->playbackRate().setValueAtTime(2, 1000.0 / 48000);
    src->connect(ctx.destination());
    src->start(0);
    auto out = channel(ctx.renderToEnd(), 0);
    EXPECT_NEAR(pitchOf(std::span<const float>(out.data() + 2000, 16000), 48000), 600, 1);
}

TEST(BufferSource, StopTimeAndStartInThePastAreSampleExact) {
    OfflineAudioContext ctx(1, 4410, 44100);
    auto src = constantSource(ctx, 4410, {1.0f}, 0.01);
    src->stop(0.05);
    src->connect(ctx.destination());
    auto out = channel(ctx.renderToEnd(), 0);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Start and stop fall on 0.01 x 44100 = 441 and 0.05 x 44100 = 2205. The start frame
        // sounds and the stop frame does not.
        ASSERT_EQ(out[i], (i >= 441 && i < 2205) ? 1.0f : 0.0f) << i;
    }
}

// A start between two frames: the first frame played reads the buffer at the
// fraction of a frame by which it lies past the start, interpolated.
TEST(BufferSource, AStartBetweenFramesReadsTheBufferThatFarIn) {
    constexpr float RATE = 44100;
    auto ramp = std::make_shared<AudioBuffer>(1, 64, RATE);
    auto data = ramp->getChannelData(0);
    // Uneven small integers (-3, -2, 1, -1, -1, 1, -2, repeating), so that a read position off by
    // a fraction gives a visibly different value.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<float>(i * i % 7) - 3;
    for (double rate : {1.0, 0.5, 2.0}) {
        SCOPED_TRACE(rate);
        OfflineAudioContext ctx(1, 1200, RATE);
        auto src = ctx.createBufferSource();
        src->setBuffer(ramp);
        src->playbackRate().setValue(static_cast<float>(rate));
        src->connect(ctx.destination());
        src->start(1000.2 / RATE);
        const auto out = channel(ctx.renderToEnd(), 0);
        EXPECT_EQ(out[1000], 0.0f);
        // Frame k reads the buffer at (k - 1000.2) x rate.
        for (int k = 1001; k < 1020; ++k) {
            const double at = (k - 1000.2) * rate;
            const auto j = static_cast<std::size_t>(at);
            // Frame 1001 at rate 2 reads at 0.8 x 2 = 1.6: -2 + 0.6 x (1 - -2) = -0.2. The
            // furthest read, frame 1019 at rate 2, is at 37.6, well inside the 64 frames, so j + 1
            // stays in range.
            const double expected = data[j] + (at - static_cast<double>(j)) * (data[j + 1] - data[j]);
            EXPECT_NEAR(out[static_cast<std::size_t>(k)], expected, 1e-5) << k;
        }
    }
}

// Interpolating noise is a filter: a hit of high-passed noise that starts
// between frames is as loud as the interpolated noise, by the formula
// (1 - f)^2 + f^2 of its power for white noise.
TEST(BufferSource, NoiseStartedBetweenFramesHasTheInterpolatedLevel) {
    constexpr float RATE = 44100;
    constexpr std::size_t N = 44100;
    auto noise = std::make_shared<AudioBuffer>(1, N, RATE);
    // A fixed seed and wrapping unsigned arithmetic give the same noise on every run. The top 24
    // bits are scaled to the range from -1 up to, but not including, 1.
    std::uint32_t x = 12345;
    for (float& v : noise->getChannelData(0)) {
        x = x * 1664525u + 1013904223u;
        v = static_cast<float>(x >> 8) / 8388608.0f - 1.0f;
    }
    // Starts the buffer so that output frame 1024 reads it `fraction` frames in, and returns the
    // summed power in dB. The sum is not normalised, so only differences between two calls mean
    // anything.
    auto level = [&](double fraction, bool highpass, const std::shared_ptr<AudioBuffer>& buffer) {
        OfflineAudioContext ctx(1, N + 2048, RATE);
        auto src = ctx.createBufferSource();
        src->setBuffer(buffer);
        auto hp = ctx.createBiquadFilter();
        hp->setType(BiquadFilterType::Highpass);
        // The filter stays in the graph either way; at 10 Hz it leaves the noise nearly whole, so
        // both kinds of measurement take the same path.
        hp->frequency().setValue(highpass ? 7000 : 10);
        src->connect(*hp).connect(ctx.destination());
        src->start((1024 - fraction) / RATE);
        const auto out = channel(ctx.renderToEnd(), 0);
        double sum = 0;
        // Starts 1024 frames after the onset, past the filter's settling, and ends before the
        // buffer runs out.
        for (std::size_t i = 2048; i < N; ++i) sum += double(out[i]) * out[i];
        return 10 * std::log10(sum);
    };
    const double whole = level(0, false, noise), wholeHigh = level(0, true, noise);
    for (double f : {0.2, 0.5, 0.8}) {
        SCOPED_TRACE(f);
        // At f = 0.5 the power halves, -3.01 dB; at 0.2 and 0.8 it is 0.68 of the whole, -1.67 dB.
        EXPECT_NEAR(level(f, false, noise) - whole, 10 * std::log10((1 - f) * (1 - f) + f * f), 0.1);
        // The same noise interpolated by hand, started on a frame.
        auto byHand = std::make_shared<AudioBuffer>(1, N, RATE);
        const auto in = noise->getChannelData(0);
        auto mixed = byHand->getChannelData(0);
        // The last frame has no successor and is not filled; it would play after the summed range,
        // so it does not affect the level.
        for (std::size_t i = 0; i + 1 < N; ++i) mixed[i] = static_cast<float>((1 - f) * in[i] + f * in[i + 1]);
        EXPECT_NEAR(level(f, true, noise), level(0, true, byHand), 0.1);
        // Averaging neighbours works as a lowpass, strongest at f = 0.5 where the gain falls to
        // zero at Nyquist. High-passed noise therefore drops by more than the white-noise figure.
        EXPECT_LT(level(f, true, noise) - wholeHigh, f == 0.5 ? -3.0 : -1.0) << "high-passed noise loses more";
    }
}

// An oscillator started between frames is that fraction of a frame into
// its wave at the first frame.
TEST(OscillatorStart, BetweenFramesAdvancesThePhase) {
    constexpr float RATE = 48000;
    OfflineAudioContext ctx(1, 2048, RATE);
    auto osc = ctx.createOscillator();
    osc->frequency().setValue(375);  // 128 frames a cycle
    osc->connect(ctx.destination());
    osc->start(1000.25 / RATE);
    const auto out = channel(ctx.renderToEnd(), 0);
    EXPECT_EQ(out[1000], 0.0f);
    for (int k = 1001; k < 1100; ++k) {
        // Frame 1001 is 0.75 frames into the wave, about 0.037. Ignoring the quarter frame would
        // shift steep parts of the sine by about 0.012, six times the margin.
        EXPECT_NEAR(out[static_cast<std::size_t>(k)], std::sin(2 * PI * (k - 1000.25) / 128), 2e-3) << k;
    }
}

TEST(BufferSource, BufferCanBeSetOnlyOnce) {
    OfflineAudioContext ctx(1, 128, 44100);
    auto src = ctx.createBufferSource();
    src->setBuffer(constantBuffer(44100, 10, {1}));
    EXPECT_THROW(src->setBuffer(constantBuffer(44100, 10, {1})), std::logic_error);
    src->start(0);
    EXPECT_THROW(src->start(0), std::logic_error);
}

// ---- analyser

TEST(Analyser, SilenceReads128AndTheSignalPassesUnchanged) {
    OfflineAudioContext ctx(1, 1024, 44100);
    auto a = ctx.createAnalyser();
    a->setFftSize(256);
    // Filled with 0 so that the 128s prove the call wrote every byte, even before anything was
    // rendered.
    std::vector<std::uint8_t> bytes(128, 0);
    a->getByteTimeDomainData(bytes);
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(128, 128));

    // Frame i of the last 512 holds (i % 256) / 256 - 0.5.
    auto ramp = std::make_shared<AudioBuffer>(1, 1024, 44100.0f);
    auto d = ramp->getChannelData(0);
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<float>((i % 256) / 256.0 - 0.5);
    auto src = ctx.createBufferSource();
    src->setBuffer(ramp);
    src->start(0);
    src->connect(*a).connect(ctx.destination());
    auto out = channel(ctx.renderToEnd(), 0);
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], d[i]) << i;
    // The window is the last 256 frames (768..1023); a 128-byte array takes
    // its first 128 frames.
    a->getByteTimeDomainData(bytes);
    for (std::size_t i = 0; i < 128; ++i) {
        // Silence, 0, maps to 128. Here frame 768 holds -0.5 and reads 64, and the last byte,
        // 127.5 before rounding, reads 127: floor, not nearest.
        ASSERT_EQ(bytes[i], static_cast<int>(std::floor(128 * (1 + (i / 256.0 - 0.5))))) << i;
    }
    // The size must be a power of two, which 300 is not.
    EXPECT_THROW(a->setFftSize(300), std::invalid_argument);
}

// ---- channel mixing where inputs meet

TEST(Mixing, SpeakerRulesUpAndDown) {
    // Mono into the stereo destination: both sides. Stereo into a mono
    // render: the mean.
    OfflineAudioContext up(2, 256, 44100);
    constantSource(up, 256, {0.3f})->connect(up.destination());
    auto u = up.renderToEnd();
    EXPECT_FLOAT_EQ(u->getChannelData(0)[100], 0.3f);
    EXPECT_FLOAT_EQ(u->getChannelData(1)[100], 0.3f);

    OfflineAudioContext down(1, 256, 44100);
    auto g = down.createGain();
    constantSource(down, 256, {0.2f, 0.6f})->connect(*g);
    constantSource(down, 256, {0.1f})->connect(*g);  // gain (max) is stereo: mono joins both sides
    g->connect(down.destination());
    auto m = down.renderToEnd();
    // The inputs are summed as stereo first, 0.3 and 0.7, and only then averaged for the mono
    // destination, giving 0.5.
    EXPECT_FLOAT_EQ(m->getChannelData(0)[100], 0.5f * (0.3f + 0.7f));
}

TEST(Mixing, FourAndSixChannelBuffersDownmixBySpeakerRules) {
    OfflineAudioContext ctx(2, 256, 44100);
    // Powers of two make each sum reveal which channels went into it: 2.5 on the left, 5 on the
    // right.
    constantSource(ctx, 256, {1.0f, 2.0f, 4.0f, 8.0f})->connect(ctx.destination());
    auto q = ctx.renderToEnd();
    EXPECT_FLOAT_EQ(q->getChannelData(0)[10], 0.5f * (1 + 4));
    EXPECT_FLOAT_EQ(q->getChannelData(1)[10], 0.5f * (2 + 8));

    OfflineAudioContext ctx6(2, 256, 44100);
    // The fourth channel is the LFE, fed with 0 here. Centre and surrounds come in at 0.707, so
    // left is 1 + 0.707 x 12 = 9.49 and right 2 + 0.707 x 20 = 16.14.
    constantSource(ctx6, 256, {1, 2, 4, 0, 8, 16})->connect(ctx6.destination());
    auto s = ctx6.renderToEnd();
    const float k = static_cast<float>(std::sqrt(0.5));
    EXPECT_FLOAT_EQ(s->getChannelData(0)[10], 1 + k * (4 + 8));
    EXPECT_FLOAT_EQ(s->getChannelData(1)[10], 2 + k * (4 + 16));
}

}  // namespace
}  // namespace tembrel::audio
