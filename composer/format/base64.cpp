#include "composer/format/base64.h"

#include <array>
#include <bit>
#include <cstring>

#include "base/big_buffer.h"
#include "composer/i18n/i18n.h"
#include "base/error.h"

namespace tembrel {

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters per 12 input bits: one table lookup per half of a
// 3-byte group.
struct PairTable {
    std::array<char, 4096 * 2> chars{};
    constexpr PairTable() {
        for (int i = 0; i < 4096; ++i) {
            chars[2 * i] = ALPHABET[i >> 6];
            chars[2 * i + 1] = ALPHABET[i & 63];
        }
    }
};
constexpr PairTable PAIRS;

static_assert(std::endian::native == std::endian::little, "decoded groups are stored as little-endian words");

// One table per position in a 4-character group, each holding the value's
// bits already in place in the little-endian word of the 3 decoded bytes; a
// character outside the alphabet sets bit 24 and above.
struct DecodeTable {
    std::array<std::array<std::uint32_t, 256>, 4> at{};
    constexpr DecodeTable() {
        for (auto& table : at)
            for (auto& v : table) v = 0x01FFFFFF;
        for (std::uint32_t i = 0; i < 64; ++i) {
            auto c = static_cast<unsigned char>(ALPHABET[i]);
            at[0][c] = i << 2;
            at[1][c] = (i >> 4) | ((i & 0x0F) << 12);
            at[2][c] = ((i >> 2) << 8) | ((i & 0x03) << 22);
            at[3][c] = i << 16;
        }
    }
    std::uint32_t group(const unsigned char* q) const { return at[0][q[0]] | at[1][q[1]] | at[2][q[2]] | at[3][q[3]]; }
};
constexpr DecodeTable DECODE;

[[noreturn]] void invalid() { throw UserError(tr("Data audio dalam proyek tidak valid.")); }

}  // namespace

void appendBase64(std::string& out, std::span<const std::uint8_t> bytes) {
    const std::size_t n = bytes.size();
    const std::size_t start = out.size();
    out.resize(start + (n + 2) / 3 * 4);
    char* dst = out.data() + start;
    const std::uint8_t* src = bytes.data();
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        std::uint32_t v = (std::uint32_t(src[i]) << 16) | (std::uint32_t(src[i + 1]) << 8) | src[i + 2];
        const char* a = &PAIRS.chars[2 * (v >> 12)];
        const char* b = &PAIRS.chars[2 * (v & 0xFFF)];
        dst[0] = a[0];
        dst[1] = a[1];
        dst[2] = b[0];
        dst[3] = b[1];
        dst += 4;
    }
    if (std::size_t rest = n - i) {
        std::uint32_t v = std::uint32_t(src[i]) << 16;
        if (rest == 2) v |= std::uint32_t(src[i + 1]) << 8;
        dst[0] = ALPHABET[(v >> 18) & 63];
        dst[1] = ALPHABET[(v >> 12) & 63];
        dst[2] = rest == 2 ? ALPHABET[(v >> 6) & 63] : '=';
        dst[3] = '=';
    }
}

std::string bytesToBase64(std::span<const std::uint8_t> bytes) {
    std::string out;
    appendBase64(out, bytes);
    return out;
}

std::vector<std::uint8_t> base64ToBytes(std::string_view text) {
    const std::size_t n = text.size();
    if (n > MAX_BASE64_LENGTH || n % 4 != 0) invalid();
    if (n == 0) return {};
    std::size_t pad = 0;
    if (text[n - 1] == '=') pad = text[n - 2] == '=' ? 2 : 1;
    std::vector<std::uint8_t> out;
    out.reserve(n / 4 * 3 - pad);
    adviseHugePages(out.data(), out.capacity());
    out.resize(n / 4 * 3 - pad);
    const auto* src = reinterpret_cast<const unsigned char*>(text.data());
    std::uint8_t* dst = out.data();
    const std::size_t groups = n / 4 - 1;  // the last one is written bytewise
    std::uint32_t bad = 0;
    // Each group stores 4 bytes, the last one overwritten by the next group.
    for (std::size_t g = 0; g < groups; ++g) {
        std::uint32_t v = DECODE.group(src + 4 * g);
        bad |= v;
        std::memcpy(dst + 3 * g, &v, 4);
    }
    const unsigned char* q = src + n - 4;
    constexpr unsigned char ZERO = 'A';  // decodes to 0
    const unsigned char last[4] = {q[0], q[1], pad == 2 ? ZERO : q[2], pad ? ZERO : q[3]};
    std::uint32_t v = DECODE.group(last);
    bad |= v;
    // Bits above 23 mark a character outside the alphabet, "=" included.
    if (bad > 0x00FFFFFF) invalid();
    dst += 3 * groups;
    dst[0] = static_cast<std::uint8_t>(v);
    if (pad < 2) dst[1] = static_cast<std::uint8_t>(v >> 8);
    if (pad < 1) dst[2] = static_cast<std::uint8_t>(v >> 16);
    return out;
}

}  // namespace tembrel
