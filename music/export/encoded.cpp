/*
 * Runs rendering and compression side by side. renderEncoded starts a BatchEncoder, whose worker
 * waits on a condition variable; the render's batch callback tells it through offer() how many
 * frames are final, and run() encodes the stretch since its last position. finish() joins the
 * worker before reading its outcome: the file's bytes, the encoder's error, or nothing when a
 * batch was too loud. In that last case renderEncoded encodes the completed buffer afresh with one
 * gain for the whole render.
 */
#include "music/export/encoded.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "music/export/plan.h"
#include "music/export/wav.h"

namespace tembrel::music {

namespace {

// Encodes the frames the render hands over, at unit gain, on its own thread;
// gives up as soon as a batch peaks over EXPORT_PEAK.
class BatchEncoder {
public:
    BatchEncoder(audio::EncodeFormat format, std::size_t expectedFrames)
        : encoder_(format, 2, EXPORT_RATE, 1.0, expectedFrames), thread_([this] { run(); }) {}

    // Matters when the render throws before finish() is called: the worker is told to quit without
    // encoding what is left, and is joined before the members it uses go away. After finish() the
    // thread is no longer joinable, so the join is skipped.
    ~BatchEncoder() {
        {
            std::lock_guard lock(mutex_);
            done_ = cancelled_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

    BatchEncoder(const BatchEncoder&) = delete;
    BatchEncoder& operator=(const BatchEncoder&) = delete;

    // Frames [0, to) of `buffer` are final.
    void offer(const audio::AudioBufferPtr& buffer, std::size_t to) {
        {
            // Offers may merge: if 4096 and then 8192 are offered while the worker is busy, it
            // next sees 8192 and encodes both stretches as one batch.
            std::lock_guard lock(mutex_);
            buffer_ = buffer;
            ready_ = to;
        }
        wake_.notify_one();
    }

    // Waits for the last batch; the file, or nothing when the render was too
    // loud for unit gain.
    std::optional<std::vector<std::uint8_t>> finish() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        // The join is what makes reading error_ and tooLoud_ below legal without the mutex.
        thread_.join();
        if (error_) std::rethrow_exception(error_);
        if (tooLoud_) return std::nullopt;
        return encoder_.finish();
    }

private:
    void run() {
        std::size_t at = 0;
        for (;;) {
            audio::AudioBufferPtr buffer;
            std::size_t to = 0;
            bool done = false;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return ready_ > at || done_; });
                if (cancelled_) return;
                buffer = buffer_;
                // Copied together with done_ under one lock, so frames offered before finish() are
                // still encoded in the pass that sees done, before the loop exits.
                to = ready_;
                done = done_;
            }
            if (to > at && !tooLoud_ && !error_) {
                const std::span<const float> left = buffer->getChannelData(0).subspan(at, to - at);
                const std::span<const float> right = buffer->getChannelData(1).subspan(at, to - at);
                if (static_cast<double>(std::max(peakOf(left), peakOf(right))) > EXPORT_PEAK) {
                    tooLoud_ = true;
                } else {
                    try {
                        const std::span<const float> channels[] = {left, right};
                        encoder_.append(channels);
                    } catch (...) {
                        error_ = std::current_exception();
                    }
                }
            }
            // Advances even when the batch was skipped after a loud peak or an error; otherwise
            // ready_ > at would stay true and the loop would spin instead of waiting.
            at = std::max(at, to);
            if (done) return;
        }
    }

    audio::AudioEncoder encoder_;
    std::mutex mutex_;
    std::condition_variable wake_;
    audio::AudioBufferPtr buffer_;  // guarded by mutex_, as are the next three
    std::size_t ready_ = 0;
    bool done_ = false;
    bool cancelled_ = false;
    // The encoding thread's own until it is joined.
    bool tooLoud_ = false;
    std::exception_ptr error_;
    std::thread thread_;  // last: starts once the rest is in place
};

}  // namespace

EncodedExport renderEncoded(const Project& project, const ExportPlan& plan, double duration,
                            audio::EncodeFormat format, const ExportProgress& progress, const SampleLookup& samples) {
    BatchEncoder batches(format, static_cast<std::size_t>(exportFrames(duration)));
    EncodedExport result;
    result.buffer = renderExportAudio(project, plan, duration, progress, samples, {},
                                      [&](const audio::AudioBufferPtr& buffer, std::size_t, std::size_t to) {
                                          batches.offer(buffer, to);
                                      });
    if (auto bytes = batches.finish()) {
        result.bytes = std::move(*bytes);
    } else {
        // The batches already encoded at unit gain are dropped, since the gain has to be the same
        // from the first frame to the last.
        const std::span<const float> channels[] = {result.buffer->getChannelData(0), result.buffer->getChannelData(1)};
        result.bytes = audio::encodeAudio(format, channels, EXPORT_RATE, exportGain(channels[0], channels[1]));
    }
    return result;
}

}  // namespace tembrel::music
