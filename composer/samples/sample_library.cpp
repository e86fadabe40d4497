/*
 * Decodes and vets single samples, keeps their audio by id, and guesses media types from file
 * names. decodeSample turns most decoder failures into messages for the user, while
 * CountingDecoder wraps another decoder to report progress.
 */
#include "composer/samples/sample_library.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "base/error.h"
#include "composer/i18n/i18n.h"
#include "composer/i18n/message_keys.h"

namespace tembrel {

SharedBuffer decodeSample(std::span<const std::uint8_t> bytes, AudioDecoder& decoder) {
    SharedBuffer buffer;
    try {
        buffer = decoder.decode(bytes);
    } catch (const DecodedTooLarge&) {
        throw;
    } catch (const DecodedTooLong&) {
        throw UserError("Maksimal 30 detik per sampel. Potong rekaman terlebih dahulu.");
    } catch (const DecodingUnavailable& e) {
        // Not the file's fault: say so rather than call it corrupt.
        throw UserError(tr(DECODING_UNAVAILABLE, {{"cause", e.what()}}));
    } catch (const std::exception&) {
        buffer = nullptr;
    }
    if (!buffer) throw UserError(std::string(AUDIO_CORRUPT));
    const double duration = buffer->duration();
    // Written as a negation so that NaN is refused along with zero; exactly 30 s passes.
    if (!(duration > 0) || duration > SAMPLE_LIMITS.duration)
        throw UserError("Maksimal 30 detik per sampel. Potong rekaman terlebih dahulu.");
    return buffer;
}

SharedBytes SampleLibrary::asset(std::string_view id) const {
    auto it = assets_.find(std::string(id));
    return it == assets_.end() ? nullptr : it->second;
}

SharedBuffer SampleLibrary::buffer(std::string_view id) const {
    auto it = buffers_.find(std::string(id));
    return it == buffers_.end() ? nullptr : it->second;
}

void SampleLibrary::put(const std::string& id, SharedBytes bytes, SharedBuffer buffer) {
    // Each half is stored separately, so a null one leaves its slot free for a later put.
    if (bytes) assets_.try_emplace(id, std::move(bytes));
    if (buffer) buffers_.try_emplace(id, std::move(buffer));
}

std::string mimeForFileName(std::string_view fileName) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> TYPES{{
        {"wav", "audio/wav"}, {"wave", "audio/wav"}, {"mp3", "audio/mpeg"}, {"ogg", "audio/ogg"},
        {"oga", "audio/ogg"}, {"opus", "audio/opus"}, {"flac", "audio/flac"}, {"m4a", "audio/mp4"},
        {"aac", "audio/aac"}, {"aif", "audio/aiff"}, {"aiff", "audio/aiff"}, {"webm", "audio/webm"},
    }};
    const auto dot = fileName.rfind('.');
    if (dot == std::string_view::npos) return {};
    // "Kick.v2.WAV" gives "wav" after lowering; "kick." gives an empty extension, which matches
    // nothing.
    std::string ext(fileName.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& [e, type] : TYPES)
        if (e == ext) return std::string(type);
    return {};
}

SharedBuffer CountingDecoder::decode(std::span<const std::uint8_t> bytes) {
    SharedBuffer decoded = inner_.decode(bytes);
    // Reached only if the inner decode did not throw, so failures do not count. With a total of 4,
    // the second success reports 0.5, and the cap keeps extra decodes at 1. progress_ runs on the
    // decoding thread.
    done_ = std::min(done_ + 1, total_);
    if (progress_) progress_(static_cast<double>(done_) / static_cast<double>(total_));
    return decoded;
}

}  // namespace tembrel
