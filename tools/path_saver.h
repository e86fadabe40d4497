#pragma once
// The composer's file save, for the command line: through the program's one
// atomic writer, or to standard output when the path is "-".

#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/atomic_file.h"
#include "composer/ops/composer_ports.h"

namespace tembrel::cli {

// "-" names standard output, as pipelines expect.
inline std::optional<FileError> writeOut(const std::filesystem::path& out, std::span<const std::byte> bytes) {
    if (out == "-") return writeAllTo(STDOUT_FILENO, bytes, "standard output");
    return writeFileAtomically(out, bytes);
}

struct PathSaver : FileSaver {
    std::filesystem::path out;
    bool written = false;
    void downloadBlob(std::shared_ptr<const std::string> bytes, const std::string&, const std::string&,
                      DoneFn done) override {
        written = false;
        if (auto error = writeOut(out, std::as_bytes(std::span(*bytes)))) return done(error->message());
        written = true;
        done(std::nullopt);
    }
};

}  // namespace tembrel::cli
