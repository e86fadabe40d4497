/*
 * Turns bytes into padded base64 text and back, using lookup tables built at compile time.
 * Encoding appends to a string the caller already has, four characters for each three bytes begun.
 * Decoding checks the length first, then translates all full groups without branching on bad
 * characters, and throws a UserError afterwards if one turned up. A padded last group is decoded
 * on its own.
 */
#include "composer/file/base64.h"

#include <array>

#include "composer/i18n/i18n.h"
#include "composer/util/error.h"

namespace tembrel {

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters per 12 input bits: one table lookup per half of a
// 3-byte group.
struct PairTable {
    std::array<char, 4096 * 2> chars{};
    constexpr PairTable() {
        for (int i = 0; i < 4096; ++i) {
            // The upper six bits pick the first character, the lower six the second: i = 65 gives
            // 1 and 1, so "BB".
            chars[2 * i] = ALPHABET[i >> 6];
            chars[2 * i + 1] = ALPHABET[i & 63];
        }
    }
};
constexpr PairTable PAIRS;

struct DecodeTable {
    std::array<std::uint8_t, 256> value{};
    constexpr DecodeTable() {
        // Alphabet values stop at 63, so bit 7 is set only for characters outside the alphabet.
        // The decoder's 0x80 tests rest on that.
        for (auto& v : value) v = 0xFF;
        for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(ALPHABET[i])] = static_cast<std::uint8_t>(i);
    }
};
constexpr DecodeTable DECODE;

[[noreturn]] void invalid() { throw UserError(tr("Data audio dalam proyek tidak valid.")); }

}  // namespace

void appendBase64(std::string& out, std::span<const std::uint8_t> bytes) {
    const std::size_t n = bytes.size();
    const std::size_t start = out.size();
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters. The resize must come
    // before `dst` is taken, as it may move the string's storage.
    out.resize(start + (n + 2) / 3 * 4);
    char* dst = out.data() + start;
    const std::uint8_t* src = bytes.data();
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        // The bytes 4D 61 6E make v = 0x4D616E; its halves 0x4D6 and 0x16E look up "TW" and "Fu".
        std::uint32_t v = (std::uint32_t(src[i]) << 16) | (std::uint32_t(src[i + 1]) << 8) | src[i + 2];
        const char* a = &PAIRS.chars[2 * (v >> 12)];
        const char* b = &PAIRS.chars[2 * (v & 0xFFF)];
        dst[0] = a[0];
        dst[1] = a[1];
        dst[2] = b[0];
        dst[3] = b[1];
        dst += 4;
    }
    // One or two bytes remain, and the missing ones count as zero bits. The single byte 4D becomes
    // "TQ==".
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
    // A multiple of four that is not empty has at least four characters, which the look at the
    // last two below depends on.
    if (n > MAX_BASE64_LENGTH || n % 4 != 0) invalid();
    if (n == 0) return {};
    std::size_t pad = 0;
    if (text[n - 1] == '=') pad = text[n - 2] == '=' ? 2 : 1;
    std::vector<std::uint8_t> out(n / 4 * 3 - pad);
    const auto* src = reinterpret_cast<const unsigned char*>(text.data());
    std::uint8_t* dst = out.data();
    // A padded group is kept out of the loop, since "=" decodes to 0xFF. An "=" anywhere earlier
    // is therefore rejected.
    const std::size_t full = pad ? n - 4 : n;
    // Gathers the bits of every looked-up value, so one test after the loop covers all groups.
    // Bytes written from bad input are dropped with `out` when invalid() throws.
    std::uint32_t bad = 0;
    for (std::size_t i = 0; i < full; i += 4) {
        std::uint32_t a = DECODE.value[src[i]], b = DECODE.value[src[i + 1]];
        std::uint32_t c = DECODE.value[src[i + 2]], d = DECODE.value[src[i + 3]];
        bad |= a | b | c | d;
        std::uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
        dst[0] = static_cast<std::uint8_t>(v >> 16);
        dst[1] = static_cast<std::uint8_t>(v >> 8);
        dst[2] = static_cast<std::uint8_t>(v);
        dst += 3;
    }
    // 0xFF marks a character outside the alphabet, "=" included.
    if (bad & 0x80) invalid();
    if (pad) {
        const unsigned char* q = src + n - 4;
        std::uint32_t a = DECODE.value[q[0]], b = DECODE.value[q[1]];
        // With two "=" the third character counts as zero. For "TQ==" a = 19 and b = 16, so v >>
        // 16 is 0x4D, the single byte.
        std::uint32_t c = pad == 2 ? 0 : DECODE.value[q[2]];
        if ((a | b | c) & 0x80) invalid();
        std::uint32_t v = (a << 18) | (b << 12) | (c << 6);
        dst[0] = static_cast<std::uint8_t>(v >> 16);
        if (pad == 1) dst[1] = static_cast<std::uint8_t>(v >> 8);
    }
    return out;
}

}  // namespace tembrel
