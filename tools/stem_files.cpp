/*
 * Writes a project's stems as a set: rendered into temporary files first, renamed into place last.
 * writeStems checks the folder and the target paths, then hands a StemFiles to the renderer, which
 * pushes interleaved 16-bit blocks into it by stem index and can have it start over. WAV blocks go
 * straight to the temporary file, while other formats collect in an encoder per stem until finish.
 * The order matters: finish must complete the files before commit renames them, and the folder
 * lock is taken between the two, so rendering does not hold it.
 */
#include "tools/stem_files.h"

#include <sys/stat.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

#include "music/export/stems.h"
#include "music/export/wav.h"
#include "base/atomic_file.h"
#include "composer/i18n/i18n.h"
#include "tools/file_lock.h"
#include "tools/path_saver.h"

namespace tembrel::cli {

namespace {

// The message says that no file was replaced, so this fits only failures before the first rename;
// commit words its own.
std::runtime_error notWritten(const std::filesystem::path& folder, const std::string& error) {
    return std::runtime_error(tr("Stem tidak dapat ditulis ke {folder}: {error}. Tidak ada file yang diganti.",
                                 {{"folder", folder.string()}, {"error", error}}));
}

// A 16-bit sample as a float that every encoder's rounding (pcm16) takes
// back to the same integer: half a step beyond it, toward larger magnitude.
float asFloat(std::int16_t v) {
    // The two signs use different divisors because the 16-bit range is lopsided. 32767 becomes
    // 32767.5 / 32767, about 1.000015, and -32768 becomes about -1.000015, so full-scale samples
    // land just outside -1..1. Zero gets no half step, which keeps silence exact.
    if (v > 0) return static_cast<float>((v + 0.5) / 32767.0);
    if (v < 0) return static_cast<float>((v - 0.5) / 32768.0);
    return 0.0f;
}

// One temporary file per stem, beside its name; a WAV streams into it, a
// compressed format is encoded in memory and written at the end.
class StemFiles : public music::StemSink {
public:
    // files_ and encoders_ are sized from the member paths_, not from the parameter, which has
    // been moved from by then. This relies on paths_ being declared before them. The temporary
    // files are opened here, so construction throws if one cannot be started.
    StemFiles(const StemsRequest& request, std::vector<std::filesystem::path> paths, std::size_t frames)
        : request_(request), paths_(std::move(paths)), frames_(frames), files_(paths_.size()),
          encoders_(paths_.size()) {
        begin();
    }

    void frames(std::size_t stem, std::span<const std::int16_t> interleaved) override {
        if (!request_.codec) {
            // WAV samples are little-endian, so on such a machine the block's memory is already
            // the file's bytes.
            if constexpr (std::endian::native == std::endian::little) {
                check(files_[stem].write(std::as_bytes(interleaved)));
                return;
            }
            bytes_.resize(interleaved.size() * 2);
            for (std::size_t i = 0; i < interleaved.size(); ++i) {
                // Going through unsigned makes the shift and mask well defined for negative
                // samples: -2 is 0xfffe and is stored as fe, ff.
                const auto v = static_cast<std::uint16_t>(interleaved[i]);
                bytes_[2 * i] = static_cast<std::uint8_t>(v & 0xff);
                bytes_[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
            }
            check(files_[stem].write(std::as_bytes(std::span(bytes_))));
            return;
        }
        // Samples alternate left and right, so a block of 6 holds n = 3 frames. The scratch
        // buffers are shared by all stems, so calls that fill them must not overlap.
        const std::size_t n = interleaved.size() / 2;
        left_.resize(n);
        right_.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            left_[i] = asFloat(interleaved[2 * i]);
            right_[i] = asFloat(interleaved[2 * i + 1]);
        }
        const std::span<const float> channels[] = {left_, right_};
        encoders_[stem]->append(channels);
    }

    void restart() override {
        // What the abandoned pass wrote is dropped, and begin makes new files, headers and
        // encoders, so the next pass has to deliver the stems from their first frame.
        for (auto& f : files_) f.discard();
        begin();
    }

    // Every stem whole in its temporary file; answers the bytes written.
    std::size_t finish() {
        std::size_t total = 0;
        for (std::size_t k = 0; k < files_.size(); ++k) {
            if (request_.codec) {
                const auto bytes = encoders_[k]->finish();
                check(files_[k].write(std::as_bytes(std::span(bytes))));
                total += bytes.size();
            } else {
                // Computed rather than measured: 2 channels of 2 bytes make 4 bytes a frame, so
                // 48000 frames count as 192000 bytes plus the header. It holds when the renderer
                // delivered exactly frames_ frames.
                total += music::WAV_HEADER_BYTES + frames_ * 4;
            }
        }
        return total;
    }

    // Renames each into place. A failure here leaves the stems renamed
    // before it new and the rest as they were.
    void commit() {
        // k is also the number of stems already replaced: a failure on the third of five reports 2
        // of 5.
        for (std::size_t k = 0; k < files_.size(); ++k)
            if (auto error = files_[k].commit())
                throw std::runtime_error(tr("Stem tidak dapat ditulis ke {folder}: {error}. {done} dari {total} stem sudah diganti.",
                                            {{"folder", request_.folder.string()},
                                             {"error", error->message()},
                                             {"done", std::to_string(k)},
                                             {"total", std::to_string(files_.size())}}));
    }

private:
    void begin() {
        // The length is known before rendering, so the header is written first with its final
        // sizes and is not patched afterwards.
        const auto header = music::wavHeader(frames_, music::EXPORT_RATE);
        for (std::size_t k = 0; k < files_.size(); ++k) {
            check(files_[k].begin(paths_[k]));
            if (request_.codec)
                encoders_[k] = std::make_unique<audio::AudioEncoder>(*request_.codec, 2, music::EXPORT_RATE, 1.0, frames_);
            else
                check(files_[k].write(std::as_bytes(std::span(header))));
        }
    }

    void check(const std::optional<FileError>& error) const {
        if (error) throw notWritten(request_.folder, error->message());
    }

    // Held by reference, so the request must outlive this object.
    const StemsRequest& request_;
    std::vector<std::filesystem::path> paths_;
    std::size_t frames_;
    std::vector<AtomicFile> files_;
    std::vector<std::unique_ptr<audio::AudioEncoder>> encoders_;
    std::vector<std::uint8_t> bytes_;
    std::vector<float> left_, right_;
};

}  // namespace

std::string writeStems(const Project& project, const music::ExportPlan& plan, double duration,
                       const music::SampleLookup& samples, const StemsRequest& request,
                       const music::ExportProgress& progress, std::set<std::filesystem::path>& taken) {
    const std::filesystem::path& folder = request.folder;
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        // A missing folder gets its own message; other failures, such as a denied permission,
        // carry the system's text.
        if (errno == ENOENT) throw std::runtime_error(tr("Folder {folder} tidak ada.", {{"folder", folder.string()}}));
        throw notWritten(folder, systemMessage(errno));
    }
    if (!S_ISDIR(st.st_mode))
        throw std::runtime_error(tr("{folder} bukan folder; --stems memerlukan folder.", {{"folder", folder.string()}}));

    const auto sources = music::stemSources(project);
    std::vector<std::filesystem::path> paths;
    for (const auto& source : sources) {
        const auto path = folder / (music::stemFileName(project, source) + "." + request.extension);
        // Makes different spellings of a path compare equal, so out/a.wav and ./out/a.wav match in
        // taken. It works on the text alone and does not resolve symbolic links.
        const auto where = std::filesystem::absolute(path).lexically_normal();
        if (taken.contains(where)) 
            throw std::runtime_error(tr("{path}: sudah ditulis oleh proses ini", {{"path", path.string()}}));
        if (auto refused = outputIsAnInput(path, request.inputs)) throw std::runtime_error(*refused);
        paths.push_back(path);
    }

    const auto frames = static_cast<std::size_t>(music::exportFrames(duration));
    const auto started = std::chrono::steady_clock::now();
    StemFiles files(request, paths, frames);
    const music::StemRender rendered = music::renderStems(project, plan, duration, sources, progress, samples, files);
    const std::size_t bytes = files.finish();
    // Measured before the lock, so the time covers rendering, encoding and writing the temporary
    // files, but not waiting for another writer.
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();

    // One set at a time in a folder: two stem renders into it cannot leave
    // stems of each.
    WriterLock lock;
    // If the lock is not obtained, this throws before the first rename and the old stems stay.
    if (auto failed = lock.acquireFolder(folder, WRITER_WAIT))
        throw std::runtime_error(lockFailureMessage(language(), folder.string(), *failed));
    files.commit();
    // Must use the same normal form as the lookup above, or a later call would miss these paths.
    for (const auto& path : paths) taken.insert(std::filesystem::absolute(path).lexically_normal());

    const double seconds = static_cast<double>(frames) / music::EXPORT_RATE;
    char line[200];
    // The speed is audio time over render time: 180 s rendered in 6000 ms gives 180 * 1000 / 6000
    // = 30.0x.
    std::snprintf(line, sizeof line, "%zu stems, %zu frames each, %zu bytes, %.3f s, %.0f ms render%s, %.1fx real time\n",
                  sources.size(), frames, bytes, seconds, ms, rendered.passes > 1 ? " (two passes: a loud mix)" : "",
                  seconds * 1000 / ms);
    return line;
}

}  // namespace tembrel::cli
