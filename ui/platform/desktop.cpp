/*
 * Sends a blob to the host as a chain of commands: begin_save, an append_save for each chunk,
 * finish_save, and at the end cancel_save. Each reply starts the next step, and a shared Job
 * carries the bytes, the offset and the callback along. A failed or cancelled step jumps straight
 * to the end, and a second save is refused until the chain has ended.
 */
#include "ui/platform/desktop.h"

#include <algorithm>

#include "composer/i18n/i18n.h"

namespace tembrel::platform {

// The pending reply callbacks share ownership, so the bytes live on after saveBlob has returned.
struct TembrelDesktop::Job {
    Blob blob;
    std::uint64_t offset = 0;
    SaveDone done;
};

TembrelDesktop::TembrelDesktop(host::HostBridge* bridge, Translate translate)
    : bridge_(bridge), translate_(std::move(translate)) {
    if (!translate_) translate_ = [](std::string_view key) { return tr(key); };
}

void TembrelDesktop::saveBlob(const Blob& blob, const std::string& name, SaveDone done) {
    if (!isDesktop()) return done("Desktop bridge unavailable.");
    if (saving_) return done(translate_("Selesaikan penyimpanan sebelumnya."));
    saving_ = true;
    auto job = std::make_shared<Job>(Job{blob, 0, std::move(done)});
    host::ArgRecord args{{"name", name}, {"size", static_cast<std::int64_t>(blob.size())}};
    bridge_->invoke("begin_save", std::move(args), [this, job](host::CommandReply reply) {
        if (reply.error) return end(job, reply.error);
        auto cancelled = reply.result.find("cancelled");
        if (cancelled != reply.result.end() && cancelled->second == host::ArgValue(true))
            return end(job, std::string("Penyimpanan dibatalkan."));
        sendNext(job);
    });
}

void TembrelDesktop::sendNext(std::shared_ptr<Job> job) {
    const std::uint64_t size = job->blob.size();
    // An empty blob gets here at once and is finished without any chunk.
    if (job->offset >= size) {
        bridge_->invoke("finish_save", {}, [this, job](host::CommandReply reply) { end(job, reply.error); });
        return;
    }
    // For example, 600000 bytes go out as 262144, 262144 and 75712.
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(SAVE_CHUNK_BYTES, size - job->offset));
    host::ArgBytes chunk(job->blob.bytes->data() + job->offset, length);
    // The next chunk goes only after the host has answered this one.
    bridge_->invoke("append_save", chunk, [this, job, length](host::CommandReply reply) {
        if (reply.error) return end(job, reply.error);
        job->offset += length;
        sendNext(job);
    });
}

void TembrelDesktop::end(std::shared_ptr<Job> job, std::optional<std::string> error) {
    // Always close whatever the host still holds open, then report.
    bridge_->invoke("cancel_save", {}, [this, job, error](host::CommandReply) {
        // Cleared before the callback runs, so the callback may start another save.
        saving_ = false;
        SaveDone done = std::move(job->done);
        done(error ? std::optional<std::string>(translate_(*error)) : std::nullopt);
    });
}

}  // namespace tembrel::platform
