#pragma once
// The composer's side of the save service: streams a finished file to the
// host in chunks once the user has confirmed a destination.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/save/host_bridge.h"

namespace tembrel::platform {

inline constexpr std::size_t SAVE_CHUNK_BYTES = 262144;

// A finished file: its bytes and media type. Copies share the bytes.
struct Blob {
    std::shared_ptr<const std::vector<std::byte>> bytes;
    std::string type;

    std::uint64_t size() const { return bytes ? bytes->size() : 0; }
    static Blob of(std::vector<std::byte> data, std::string mediaType) {
        return {std::make_shared<const std::vector<std::byte>>(std::move(data)), std::move(mediaType)};
    }
};

// Turns a message key into the text to show.
using Translate = std::function<std::string(std::string_view)>;
// Called once when a save has ended: no value on success, otherwise the
// translated message of the failure.
using SaveDone = std::function<void(std::optional<std::string> error)>;

class TembrelDesktop {
public:
    // `bridge` may be null (no host); it must outlive every save. Without
    // `translate`, messages go through tr in the current language.
    explicit TembrelDesktop(host::HostBridge* bridge, Translate translate = {});

    bool isDesktop() const { return bridge_ != nullptr; }
    // One save at a time. A refusal before anything starts (no host, a save
    // already running) is answered before saveBlob returns; everything else
    // is answered later on the UI thread.
    void saveBlob(const Blob& blob, const std::string& name, SaveDone done);
    bool saving() const { return saving_; }

private:
    struct Job;
    void sendNext(std::shared_ptr<Job> job);
    void end(std::shared_ptr<Job> job, std::optional<std::string> error);

    host::HostBridge* bridge_;
    Translate translate_;
    bool saving_ = false;
};

}  // namespace tembrel::platform
