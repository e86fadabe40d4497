#pragma once
// Audio files made by the tests: WAV by writing its bytes, other formats by
// the ffmpeg command where its encoder exists.

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tembrel::testing {

// A PCM WAV file: a 440 Hz tone of `frames` frames, 16-bit (or 8-bit, or
// 32-bit float with bits 32).
inline std::vector<std::uint8_t> wavBytes(std::uint32_t frames, std::uint32_t rate = 44100, std::uint16_t channels = 1,
                                          std::uint16_t bits = 16) {
    const std::uint16_t format = bits == 32 ? 3 : 1;
    const std::uint32_t block = channels * (bits / 8u);
    const std::uint32_t dataBytes = frames * block;
    std::vector<std::uint8_t> out;
    out.reserve(44 + dataBytes);
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto u16 = [&](std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto tag = [&](const char* t) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(t[i]));
    };
    tag("RIFF");
    u32(36 + dataBytes);
    tag("WAVE");
    tag("fmt ");
    u32(16);
    u16(format);
    u16(channels);
    u32(rate);
    u32(rate * block);
    u16(static_cast<std::uint16_t>(block));
    u16(bits);
    tag("data");
    u32(dataBytes);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double v = 0.5 * std::sin(2 * M_PI * 440.0 * i / rate);
        for (std::uint16_t ch = 0; ch < channels; ++ch) {
            if (bits == 16) {
                u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(v * 32767)));
            } else if (bits == 8) {
                out.push_back(static_cast<std::uint8_t>(128 + v * 127));
            } else {
                float f = static_cast<float>(v);
                std::uint32_t raw;
                std::memcpy(&raw, &f, 4);
                u32(raw);
            }
        }
    }
    return out;
}

inline void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// True when ffmpeg has this encoder (e.g. "flac", "libmp3lame", "libvorbis").
inline bool hasEncoder(const std::string& encoder) {
    const std::string cmd = "ffmpeg -hide_banner -encoders 2>/dev/null | grep -qw " + encoder;
    return std::system(cmd.c_str()) == 0;
}

// Encodes a 440 Hz tone of `seconds` into `path` with ffmpeg; false on failure.
inline bool encodeTone(const std::filesystem::path& path, const std::string& encoder, double seconds) {
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=" +
                            std::to_string(seconds) + " -c:a " + encoder + " '" + path.string() + "' </dev/null";
    return std::system(cmd.c_str()) == 0;
}

// A fresh folder for one test, removed with it.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tembrel-test-XXXXXX").string();
        path = mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

}  // namespace tembrel::testing
