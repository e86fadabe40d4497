// Encoded files decoded back with our own decoder: the level and length of
// what went in, and FLAC sample for sample.

#include "audio/encode/encode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "audio/decode/decode.h"

namespace tembrel::audio {
namespace {

constexpr int RATE = 44100;

// A decaying chord of inharmonic partials over soft noise, different on each
// side so a swapped or dropped channel shows in the level. A lone sine
// would not do: MP3 codes a pure tone a few percent low.
std::vector<std::vector<float>> chord(std::size_t frames) {
    std::vector<std::vector<float>> ch(2, std::vector<float>(frames));
    std::uint32_t seed = 1;
    auto noise = [&] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1u << 24) - 0.5;
    };
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = double(i) / RATE;
        const double env = 0.3 + 0.7 * std::exp(-2.0 * t);
        double left = 0, right = 0;
        for (int k = 1; k <= 6; ++k) {
            left += std::sin(2 * std::numbers::pi * 220 * std::pow(k, 1.07) * t) / k;
            right += std::sin(2 * std::numbers::pi * 165 * std::pow(k, 1.13) * t) / k;
        }
        ch[0][i] = float(env * (0.2 * left + 0.1 * noise()));
        ch[1][i] = float(env * (0.1 * right + 0.05 * noise()));
    }
    return ch;
}

double rmsDb(const std::vector<float>& s) {
    double sum = 0;
    for (float v : s) sum += double(v) * v;
    return 10 * std::log10(sum / double(s.size()));
}

std::vector<std::uint8_t> encode(EncodeFormat format, const std::vector<std::vector<float>>& ch, double gain = 1.0) {
    std::vector<std::span<const float>> spans(ch.begin(), ch.end());
    return encodeAudio(format, spans, RATE, gain);
}

TEST(Encode, EachFormatDecodesToTheLevelAndLengthItWasGiven) {
    const struct {
        EncodeFormat format;
        std::string magic;
        std::size_t codecFrame;  // the length may differ by at most this
    } rows[] = {
        {EncodeFormat::Flac, "fLaC", 0},
        {EncodeFormat::OggVorbis, "OggS", 2048},
        {EncodeFormat::Mp3, "ID3", 1152},
    };
    const std::size_t frames = 2 * RATE + 123;  // not a whole number of codec frames
    const auto in = chord(frames);
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(formatName(row.format)));
        const auto bytes = encode(row.format, in);
        ASSERT_GE(bytes.size(), row.magic.size());
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + std::ptrdiff_t(row.magic.size())), row.magic);
        const DecodedAudio out = decodeAudio(bytes, RATE);
        ASSERT_EQ(out.channels.size(), 2u);
        EXPECT_LE(std::max(out.frames(), frames) - std::min(out.frames(), frames), row.codecFrame) << out.frames();
        for (int c = 0; c < 2; ++c) EXPECT_NEAR(rmsDb(out.channels[c]), rmsDb(in[c]), 0.1) << "channel " << c;
    }
}

TEST(Encode, FlacHoldsTheSamplesAWavWould) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<std::vector<float>> in = {
        {0.0f, 0.5f, -0.5f, 1.5f, -1.5f, std::nanf(""), inf, -inf, 0.25f, -1.0f},
        {1.0f, -1.0f, 0.999f, -0.999f, 1e-6f, -1e-6f, 0.1f, -0.1f, 0.75f, 0.0f},
    };
    const double gain = 0.8;
    const DecodedAudio out = decodeAudio(encode(EncodeFormat::Flac, in, gain), RATE);
    ASSERT_EQ(out.channels.size(), 2u);
    ASSERT_EQ(out.frames(), in[0].size());
    for (int c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < in[c].size(); ++i) {
            const float x = in[c][i];
            const double y = std::isfinite(x) ? std::clamp(double(x) * gain, -1.0, 1.0) : 0.0;
            const auto pcm = std::int16_t(y < 0 ? y * 32768 : y * 32767);
            EXPECT_EQ(out.channels[c][i] * 32768.0f, float(pcm)) << "channel " << c << " sample " << i;
        }
}

TEST(Encode, MonoAndRefusedShapes) {
    const auto stereo = chord(RATE / 2);
    const std::vector<std::vector<float>> mono = {stereo[0]};
    const DecodedAudio out = decodeAudio(encode(EncodeFormat::Mp3, mono), RATE);
    EXPECT_EQ(out.channels.size(), 1u);

    const std::vector<std::vector<float>> ragged = {stereo[0], std::vector<float>(10)};
    EXPECT_THROW(encode(EncodeFormat::Flac, ragged), std::invalid_argument);
    EXPECT_THROW(encode(EncodeFormat::Flac, {}), std::invalid_argument);
    std::vector<std::span<const float>> spans(stereo.begin(), stereo.end());
    EXPECT_THROW(encodeAudio(EncodeFormat::Flac, spans, 4000), std::invalid_argument);
}

// Pieces of any size, across codec frames, make the file a single call does;
// and the same samples make the same file every time (Ogg's serial numbers
// included), so renders can be diffed.
TEST(Encode, AFileMadeInPiecesIsTheFileMadeWhole) {
    const auto in = chord(RATE + 777);
    const std::size_t pieces[] = {1, 1151, 1152, 4096, 4609, 10000};
    for (auto format : {EncodeFormat::Flac, EncodeFormat::OggVorbis, EncodeFormat::Mp3}) {
        SCOPED_TRACE(std::string(formatName(format)));
        const auto whole = encode(format, in, 0.9);
        EXPECT_TRUE(encode(format, in, 0.9) == whole) << "not reproducible";
        AudioEncoder encoder(format, 2, RATE, 0.9);
        std::size_t at = 0;
        for (std::size_t i = 0; at < in[0].size(); ++i) {
            const std::size_t n = std::min(pieces[i % std::size(pieces)], in[0].size() - at);
            const std::span<const float> piece[] = {std::span(in[0]).subspan(at, n), std::span(in[1]).subspan(at, n)};
            encoder.append(piece);
            at += n;
        }
        EXPECT_TRUE(encoder.finish() == whole);
    }
}

}  // namespace
}  // namespace tembrel::audio
