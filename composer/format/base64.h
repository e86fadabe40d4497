#pragma once
// The base64 form of sample audio inside project files: RFC 4648 standard
// alphabet, padded with "=", no line breaks.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tembrel {

// The longest `data` text accepted: the base64 length of 20 MiB.
inline constexpr std::size_t MAX_BASE64_LENGTH = 27'962'028;

std::string bytesToBase64(std::span<const std::uint8_t> bytes);
// Appends to `out`, so the file writer encodes straight into the file text.
void appendBase64(std::string& out, std::span<const std::uint8_t> bytes);

// Decodes `text`; throws UserError "Data audio dalam proyek tidak valid."
// (translated) when it is too long, not a multiple of 4 characters long, or
// not the alphabet followed by at most two "=".
std::vector<std::uint8_t> base64ToBytes(std::string_view text);

}  // namespace tembrel
