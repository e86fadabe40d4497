#include "audio/decode/decode.h"
#include "tests/support/ci_skip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <random>
#include <string>

#include <sys/resource.h>

namespace tembrel::audio {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A 16-bit PCM WAV written by hand, so the basic path needs no external tool.
Bytes makeWav(int rate, int channels, const std::vector<std::vector<float>>& data) {
    const std::uint32_t frames = data.empty() ? 0 : std::uint32_t(data[0].size());
    const std::uint32_t dataBytes = frames * std::uint32_t(channels) * 2;
    Bytes b;
    auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i))); };
    auto u16 = [&](std::uint16_t v) { b.push_back(std::uint8_t(v)); b.push_back(std::uint8_t(v >> 8)); };
    auto tag = [&](const char* s) { for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(s[i])); };
    tag("RIFF"); u32(36 + dataBytes); tag("WAVE");
    tag("fmt "); u32(16); u16(1); u16(std::uint16_t(channels)); u32(std::uint32_t(rate));
    u32(std::uint32_t(rate * channels * 2)); u16(std::uint16_t(channels * 2)); u16(16);
    tag("data"); u32(dataBytes);
    for (std::uint32_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            u16(std::uint16_t(std::int16_t(std::lround(std::clamp(data[std::size_t(c)][i], -1.f, 1.f) * 32767))));
    return b;
}

std::vector<float> sine(double freq, double amp, int rate, double seconds) {
    std::vector<float> v(std::size_t(std::lround(rate * seconds)));
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = float(amp * std::sin(2 * std::numbers::pi * freq * double(i) / rate));
    return v;
}

// Frequency from upward zero crossings over the middle half of the signal.
double estimateFrequency(const std::vector<float>& x, double rate) {
    const std::size_t a = x.size() / 4, b = 3 * x.size() / 4;
    std::size_t first = 0, last = 0, crossings = 0;
    for (std::size_t i = a + 1; i < b; ++i)
        if (x[i - 1] < 0 && x[i] >= 0) {
            if (crossings == 0) first = i;
            last = i;
            ++crossings;
        }
    return crossings < 2 ? 0 : (crossings - 1) * rate / double(last - first);
}

double rmsMiddle(const std::vector<float>& x) {
    const std::size_t a = x.size() / 4, b = 3 * x.size() / 4;
    double s = 0;
    for (std::size_t i = a; i < b; ++i) s += double(x[i]) * x[i];
    return std::sqrt(s / double(b - a));
}

class DecodeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = fs::temp_directory_path() / ("tembrel-decode-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        // FFmpeg loads at the first decode, some 30 MB of libraries: loaded
        // here, so the tests that watch memory see decoding alone.
        decodeAudio(makeWav(8000, 1, {std::vector<float>(800, 0.25f)}), 44100);
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    // Encodes a 2.00 s, 48 kHz stereo tone (440 Hz left, 660 Hz right, amplitude 0.5) with ffmpeg.
    // Returns empty when ffmpeg or the encoder is missing.
    static Bytes encode(const std::string& name, const std::string& codecArgs) {
        return ffmpeg(name,
                      "-f lavfi -i \"sine=frequency=440:sample_rate=48000:duration=2\" "
                      "-f lavfi -i \"sine=frequency=660:sample_rate=48000:duration=2\" "
                      "-filter_complex \"[0][1]amerge=inputs=2,volume=4.0\" " +  // lavfi sine is 1/8 full scale
                          codecArgs);
    }

    // The file ffmpeg makes from `args` (its inputs and output options), or empty.
    static Bytes ffmpeg(const std::string& name, const std::string& args) {
        const fs::path out = dir_ / name;
        if (!fs::exists(out)) {
            const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " \"" +
                                    out.string() + "\" >/dev/null 2>&1";
            if (std::system(cmd.c_str()) != 0) return {};
        }
        return readFile(out);
    }

    static fs::path dir_;
};
fs::path DecodeTest::dir_;

TEST_F(DecodeTest, HandWrittenWavIsResampledAndKeepsChannels) {
    const auto left = sine(440, 0.5, 48000, 1.0), right = sine(1000, 0.25, 48000, 1.0);
    const Bytes wav = makeWav(48000, 2, {left, right});
    const Bytes copy = wav;
    const DecodedAudio a = decodeAudio(wav, 44100);
    EXPECT_EQ(wav, copy);
    EXPECT_EQ(a.sampleRate, 44100);
    ASSERT_EQ(a.channels.size(), 2u);
    EXPECT_EQ(a.channels[1].size(), a.channels[0].size());
    EXPECT_NEAR(double(a.frames()), 44100, 2);
    EXPECT_NEAR(estimateFrequency(a.channels[0], 44100), 440, 1);
    EXPECT_NEAR(estimateFrequency(a.channels[1], 44100), 1000, 2);
    EXPECT_NEAR(rmsMiddle(a.channels[0]), 0.5 / std::sqrt(2), 0.01);
    EXPECT_NEAR(rmsMiddle(a.channels[1]), 0.25 / std::sqrt(2), 0.01);

    const Bytes mono = makeWav(44100, 1, {sine(220, 0.5, 44100, 0.5)});
    const DecodedAudio m = decodeAudio(mono, 44100);
    ASSERT_EQ(m.channels.size(), 1u);
    EXPECT_EQ(m.frames(), 22050u);  // same rate: sample-exact
    EXPECT_NEAR(m.channels[0][100], 0.5 * std::sin(2 * std::numbers::pi * 220 * 100 / 44100), 1e-4);
}

struct FormatCase {
    const char* file;
    const char* args;
    double durationTolerance;  // seconds
};

class DecodeFormatTest : public DecodeTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(DecodeFormatTest, DecodesToneAtTargetRate) {
    const FormatCase& c = GetParam();
    const Bytes bytes = encode(c.file, c.args);
    if (bytes.empty()) TEMBREL_SKIP("ffmpeg cannot encode " + std::string(c.file) + " on this machine");
    const Bytes copy = bytes;
    const DecodedAudio a = decodeAudio(bytes, 44100);
    EXPECT_EQ(bytes, copy);
    EXPECT_EQ(a.sampleRate, 44100);
    ASSERT_EQ(a.channels.size(), 2u);
    EXPECT_NEAR(a.duration(), 2.0, c.durationTolerance);
    EXPECT_NEAR(estimateFrequency(a.channels[0], 44100), 440, 2);
    EXPECT_NEAR(estimateFrequency(a.channels[1], 44100), 660, 3);
    EXPECT_NEAR(rmsMiddle(a.channels[0]), 0.5 / std::sqrt(2), 0.03);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, DecodeFormatTest,
    ::testing::Values(FormatCase{"tone.wav", "-c:a pcm_s24le", 0.001},
                      FormatCase{"tone.flac", "-c:a flac", 0.001},
                      FormatCase{"tone.aiff", "-c:a pcm_s16be", 0.001},
                      FormatCase{"tone.mp3", "-c:a libmp3lame -b:a 128k", 0.03},
                      FormatCase{"tone.ogg", "-c:a libvorbis -q:a 4", 0.005},
                      FormatCase{"tone.opus", "-c:a libopus -b:a 96k", 0.005},
                      // Codec padding: these decode 20-odd ms long unless trimmed to the container's length.
                      FormatCase{"tone.m4a", "-c:a aac -b:a 128k", 0.005},
                      FormatCase{"tone.webm", "-c:a libvorbis -q:a 4", 0.005}),
    [](const auto& info) {
        std::string n = info.param.file;
        return n.substr(n.find('.') + 1);
    });

TEST_F(DecodeTest, GarbageAndTruncatedBytesFailWithDecodeError) {
    std::mt19937 rng(7);
    Bytes garbage(20000);
    for (auto& b : garbage) b = std::uint8_t(rng());
    EXPECT_THROW(decodeAudio(garbage, 44100), DecodeError);
    EXPECT_THROW(decodeAudio(Bytes{}, 44100), DecodeError);
    const Bytes text = {'h', 'e', 'l', 'l', 'o'};
    EXPECT_THROW(decodeAudio(text, 44100), DecodeError);

    const Bytes wav = makeWav(44100, 1, {sine(440, 0.5, 44100, 0.5)});
    EXPECT_THROW(decodeAudio(std::span(wav).first(30), 44100), DecodeError);  // header cut short

    const std::pair<const char*, const char*> files[] = {
        {"tone.flac", "-c:a flac"}, {"tone.mp3", "-c:a libmp3lame"}, {"tone.ogg", "-c:a libvorbis"}, {"tone.m4a", "-c:a aac"}};
    for (const auto& [file, args] : files) {
        SCOPED_TRACE(file);
        const Bytes full = encode(file, args);
        if (full.empty()) continue;  // encoder missing: reported by the format test
        // Only the first bytes of the file: no audio at all.
        EXPECT_THROW(decodeAudio(std::span(full).first(std::min<std::size_t>(64, full.size())), 44100), DecodeError);
        // Cut in the middle: either a clean error or the audio before the cut, never more.
        try {
            const DecodedAudio half = decodeAudio(std::span(full).first(full.size() / 2), 44100);
            EXPECT_LE(half.duration(), 2.0);
            for (const auto& ch : half.channels)
                for (float s : ch) ASSERT_TRUE(std::isfinite(s));
        } catch (const DecodeError&) {
        }
    }
}

// Damaged files: random bytes overwritten in valid files of each format. Each must decode to
// finite audio within the limits or fail with DecodeError, never crash or hang.
TEST_F(DecodeTest, CorruptedFilesDecodeOrFailCleanly) {
    const std::pair<const char*, const char*> files[] = {{"tone.wav", "-c:a pcm_s16le"},
                                                         {"tone.flac", "-c:a flac"},
                                                         {"tone.mp3", "-c:a libmp3lame"},
                                                         {"tone.ogg", "-c:a libvorbis"},
                                                         {"tone.m4a", "-c:a aac"}};
    std::mt19937 rng(99);
    DecodeLimits limits;
    limits.maxSeconds = 30;
    for (const auto& [file, args] : files) {
        const Bytes clean = encode(file, args);
        if (clean.empty()) continue;
        for (int trial = 0; trial < 12; ++trial) {
            SCOPED_TRACE(std::string(file) + " trial " + std::to_string(trial));
            Bytes bad = clean;
            // Early trials hit the header, later ones anywhere.
            const std::size_t span = trial < 6 ? std::min<std::size_t>(bad.size(), 256) : bad.size();
            for (int i = 0; i < 8; ++i) bad[rng() % span] = std::uint8_t(rng());
            try {
                const DecodedAudio a = decodeAudio(bad, 44100, limits);
                EXPECT_LE(a.duration(), 30.0);
                for (const auto& ch : a.channels)
                    for (float v : ch) ASSERT_TRUE(std::isfinite(v));
            } catch (const DecodeError&) {
            }
        }
    }
}

TEST_F(DecodeTest, NonFiniteSamplesBecomeSilence) {
    // A 32-bit float WAV holding NaN and infinities.
    Bytes b;
    auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i))); };
    auto u16 = [&](std::uint16_t v) { b.push_back(std::uint8_t(v)); b.push_back(std::uint8_t(v >> 8)); };
    auto tag = [&](const char* s) { for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(s[i])); };
    const float samples[] = {0.5f, NAN, INFINITY, -INFINITY, -0.25f, 0.f, 0.f, 0.f};
    tag("RIFF"); u32(36 + sizeof samples); tag("WAVE");
    tag("fmt "); u32(16); u16(3); u16(1); u32(44100); u32(44100 * 4); u16(4); u16(32);
    tag("data"); u32(sizeof samples);
    for (float f : samples) {
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        u32(bits);
    }
    const DecodedAudio a = decodeAudio(b, 44100);
    ASSERT_EQ(a.frames(), 8u);
    EXPECT_EQ(a.channels[0][0], 0.5f);
    EXPECT_EQ(a.channels[0][1], 0.f);
    EXPECT_EQ(a.channels[0][2], 0.f);
    EXPECT_EQ(a.channels[0][3], 0.f);
    EXPECT_EQ(a.channels[0][4], -0.25f);
}

TEST_F(DecodeTest, LimitsStopDecodingWithTheirKind) {
    const Bytes wav = makeWav(44100, 2, {sine(440, 0.5, 44100, 3.0), sine(440, 0.5, 44100, 3.0)});
    DecodeLimits limits;
    limits.maxSeconds = 2.5;
    try {
        decodeAudio(wav, 44100, limits);
        FAIL() << "expected a duration limit error";
    } catch (const DecodeLimitError& e) {
        EXPECT_EQ(e.limit(), DecodeLimitError::Limit::DURATION);
    }
    limits.maxSeconds = 3.0;  // exactly the length: accepted
    EXPECT_EQ(decodeAudio(wav, 44100, limits).frames(), 3u * 44100);

    limits.maxBytes = 44100 * 2 * 4;  // one second of stereo
    try {
        decodeAudio(wav, 44100, limits);
        FAIL() << "expected a size limit error";
    } catch (const DecodeLimitError& e) {
        EXPECT_EQ(e.limit(), DecodeLimitError::Limit::SIZE);
    }

    limits = {};
    limits.maxChannels = 1;
    EXPECT_THROW(decodeAudio(wav, 44100, limits), DecodeLimitError);
}

long peakResidentKiB();

// A header's rate far outside what audio uses is damage, refused before any
// resampling: 1 Hz would ask 44,100 frames of every input frame, 100 MHz
// minutes of work for a few samples.
TEST_F(DecodeTest, InputRatesOutsideOneKilohertzTo768AreCorrupt) {
    struct Row {
        std::string name;
        Bytes bytes;
        bool decodes;
    };
    std::vector<Row> rows;
    for (auto [rate, decodes] : {std::pair{1, false}, {999, false}, {1000, true}, {768000, true},
                                 {768001, false}, {100'000'000, false}})
        rows.push_back({"wav " + std::to_string(rate), makeWav(rate, 1, {std::vector<float>(4000, 0.25f)}), decodes});
    // FLAC states its rate in 20 bits, so 1 Hz is a well-formed header there; ffmpeg writes one.
    const Bytes flac = ffmpeg("1hz.flac", "-f lavfi -i \"aevalsrc=0.5*sin(0.3*n):s=1:d=4000\" -c:a flac");
    if (!flac.empty())
        rows.push_back({"flac 1", flac, false});
    else if (::tembrel::testing::runningInCi())
        ADD_FAILURE() << "needed in CI: ffmpeg to write a FLAC at 1 Hz";
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const long before = peakResidentKiB();
        if (r.decodes) {
            EXPECT_GT(decodeAudio(r.bytes, 44100).frames(), 0u);
            continue;
        }
        try {
            decodeAudio(r.bytes, 44100);
            ADD_FAILURE() << "decoded";
        } catch (const DecodeLimitError&) {
            ADD_FAILURE() << "a limit, not damage";
        } catch (const DecodeError&) {
        }
        EXPECT_LT(peakResidentKiB() - before, 16 * 1024) << "KiB more at peak";
    }
}

// FFmpeg allocates and zeroes what a WAV's LIST INFO entry says it holds
// before reading it: this 8 KB file asks for 1.5 GB. The audio before it
// still decodes.
TEST_F(DecodeTest, HeaderLengthFieldsDoNotDriveMemory) {
    Bytes wav = makeWav(8000, 1, {sine(440, 0.5, 8000, 0.5)});
    const Bytes list = {'L', 'I', 'S', 'T', 0xf0, 0xff, 0xff, 0x7f, 'I', 'N', 'F', 'O',
                        'I', 'S', 'F', 'T', 0x00, 0x00, 0x00, 0x60, 'x', 'x', 'x', 'x'};
    wav.insert(wav.end(), list.begin(), list.end());
    const std::uint32_t riff = std::uint32_t(wav.size() - 8);
    for (int i = 0; i < 4; ++i) wav[std::size_t(4 + i)] = std::uint8_t(riff >> (8 * i));
    const long before = peakResidentKiB();
    EXPECT_NEAR(decodeAudio(wav, 44100).duration(), 0.5, 0.001);
    EXPECT_LT(peakResidentKiB() - before, 16 * 1024) << "KiB more at peak";
}

// An hour of 8 kHz mono 8-bit PCM: 29 MB in, 635 MB of floats out at 44.1 kHz
// if it were decoded whole.
Bytes longQuietWav() {
    constexpr std::uint32_t RATE = 8000, FRAMES = 3600 * RATE;
    Bytes b;
    b.reserve(44 + FRAMES);
    auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i))); };
    auto u16 = [&](std::uint16_t v) { b.push_back(std::uint8_t(v)); b.push_back(std::uint8_t(v >> 8)); };
    auto tag = [&](const char* s) { for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(s[i])); };
    tag("RIFF"); u32(36 + FRAMES); tag("WAVE");
    tag("fmt "); u32(16); u16(1); u16(1); u32(RATE); u32(RATE); u16(1); u16(8);
    tag("data"); u32(FRAMES);
    for (std::uint32_t i = 0; i < FRAMES; ++i) b.push_back(std::uint8_t(128 + (i % 16) - 8));
    return b;
}

long peakResidentKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A long input stops at the limit: the error says which limit, and the
// process never held more than a sliver of what decoding it whole would take.
TEST_F(DecodeTest, LongInputStopsEarlyAtEachLimit) {
    const Bytes wav = longQuietWav();
    struct Row {
        const char* name;
        DecodeLimits limits;
        DecodeLimitError::Limit kind;
    };
    const Row rows[] = {
        {"duration", {.maxSeconds = 1.0}, DecodeLimitError::Limit::DURATION},
        {"size", {.maxBytes = 44100 * 4}, DecodeLimitError::Limit::SIZE},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const long before = peakResidentKiB();
        try {
            decodeAudio(wav, 44100, r.limits);
            ADD_FAILURE() << "decoded an hour past the limit";
        } catch (const DecodeLimitError& e) {
            EXPECT_EQ(e.limit(), r.kind);
        }
        EXPECT_LT(peakResidentKiB() - before, 64 * 1024) << "KiB more at peak: the input was decoded whole";
    }
}

}  // namespace
}  // namespace tembrel::audio
