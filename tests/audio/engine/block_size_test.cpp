// A live context renders the same frames whatever buffer size its device
// asks for, and the same frames an offline render of the same graph gives:
// the device's buffers are cut from the same quanta.
#include <gtest/gtest.h>

#include <cstdint>
#include <tuple>

#include "signal_util.h"
#include "tests/support/manual_output.h"

namespace tembrel::audio {
namespace {

using namespace test;

// Sources starting between frames, automation, a filter, panning, the
// compressor and a reverb: every kind of node that keeps state across
// quanta.
void buildGraph(BaseAudioContext& ctx) {
    const float rate = ctx.sampleRate();
    // The dry voices and the reverb all meet here, so one compressor's state depends on everything
    // played before.
    auto compressor = ctx.createDynamicsCompressor();
    compressor->connect(ctx.destination());

    auto impulse = std::make_shared<AudioBuffer>(2, static_cast<std::size_t>(rate * 0.03), rate);
    std::uint32_t x = 99;
    for (int c = 0; c < 2; ++c)
        for (float& v : impulse->getChannelData(c)) {
            x = x * 1664525u + 1013904223u;
            // The shift leaves 24 bits, so dividing by 2^23 and subtracting 1 gives [-1, 1), then
            // a fifth of that. The fixed seed matters: the graph is built twice and both builds
            // need identical noise.
            v = (static_cast<float>(x >> 8) / 8388608.0f - 1.0f) * 0.2f;
        }
    auto reverb = ctx.createConvolver();
    reverb->setBuffer(impulse);
    auto wet = ctx.createGain();
    wet->gain().setValue(0.3f);
    reverb->connect(*wet).connect(*compressor);

    auto osc = ctx.createOscillator();
    osc->setType(OscillatorType::Sawtooth);
    osc->frequency().setValueAtTime(220, 0);
    osc->frequency().linearRampToValueAtTime(880, 0.05);
    auto env = ctx.createGain();
    // An exponential ramp cannot start from zero, hence the small first value. At 44100 Hz the
    // start is frame 57.33, so the onset falls between two frames.
    env->gain().setValueAtTime(0.0001f, 0.0013);
    env->gain().exponentialRampToValueAtTime(0.6f, 0.02);
    // With a 10 ms time constant, the 40 ms until the oscillator stops brings the level from 0.6
    // to about 0.011.
    env->gain().setTargetAtTime(0.0f, 0.05, 0.01);
    osc->connect(*env).connect(*compressor);
    env->connect(*reverb);
    osc->start(0.0013);
    osc->stop(0.09);

    auto noise = std::make_shared<AudioBuffer>(1, static_cast<std::size_t>(rate * 0.05), rate);
    for (float& v : noise->getChannelData(0)) {
        x = x * 1664525u + 1013904223u;
        v = static_cast<float>(x >> 8) / 8388608.0f - 1.0f;
    }
    auto hat = ctx.createBufferSource();
    hat->setBuffer(noise);
    auto highpass = ctx.createBiquadFilter();
    highpass->setType(BiquadFilterType::Highpass);
    highpass->frequency().setValue(7000);
    auto pan = ctx.createStereoPanner();
    pan->pan().setValueAtTime(-0.4f, 0);
    pan->pan().linearRampToValueAtTime(0.7f, 0.06);
    hat->connect(*highpass).connect(*pan).connect(*compressor);
    pan->connect(*reverb);
    // The extra 0.3 of a frame keeps the start off the frame grid: 472.17 at 44100 Hz, 513.9 at
    // 48000 and 1027.5 at 96000.
    hat->start(0.0107 + 0.3 / rate);
}

// The parameters are the sample rate and the frames the device asks for per buffer.
class BlockSize : public ::testing::TestWithParam<std::tuple<float, unsigned>> {};

TEST_P(BlockSize, LiveFramesMatchTheOfflineRender) {
    const auto [rate, frames] = GetParam();
    const auto length = static_cast<std::size_t>(rate * 0.1);

    OfflineAudioContext offline(2, length, rate);
    buildGraph(offline);
    const auto rendered = offline.renderToEnd();

    auto device = std::make_shared<testing::ManualOutput::Handle>();
    // The test keeps its own share of the handle, since the output object itself moves into the
    // context.
    AudioContext live(std::make_unique<testing::ManualOutput>(device, static_cast<unsigned>(rate)));
    buildGraph(live);
    std::vector<float> played;
    // Samples are interleaved stereo, hence twice the length. Whole buffers may overshoot: 4410
    // frames need five pumps of 1024, giving 5120, and the surplus is not compared. A request for
    // 300 frames ends inside a 128-frame quantum, so the remainder has to carry over to the next
    // pump.
    while (played.size() < 2 * length) {
        const auto buffer = device->pump(frames);
        played.insert(played.end(), buffer.begin(), buffer.end());
    }
    std::size_t differing = 0;
    // Equality is exact, with no tolerance, and mismatches are counted so that a failure reports
    // one total instead of thousands of lines.
    for (std::size_t i = 0; i < length; ++i)
        for (int c = 0; c < 2; ++c)
            differing += played[2 * i + static_cast<std::size_t>(c)] != rendered->getChannelData(c)[i];
    EXPECT_EQ(differing, 0u) << "of " << 2 * length << " samples";
    // Two silent renders would also match, so this rules out an empty pass.
    EXPECT_GT(peakOf(rendered->getChannelData(0)), 0.05) << "the graph sounds";
}

INSTANTIATE_TEST_SUITE_P(RatesAndBuffers, BlockSize,
                         ::testing::Combine(::testing::Values(44100.0f, 48000.0f, 96000.0f),
                                            ::testing::Values(64u, 128u, 256u, 1024u, 300u)),
                         [](const auto& info) {
                             return std::to_string(static_cast<int>(std::get<0>(info.param))) + "Hz_" +
                                    std::to_string(std::get<1>(info.param)) + "frames";
                         });

}  // namespace
}  // namespace tembrel::audio
