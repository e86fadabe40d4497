#pragma once
// The composer's file save, for the command line: through the program's one
// atomic writer, or to standard output when the path is "-".

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "base/atomic_file.h"
#include "composer/i18n/i18n.h"
#include "composer/ops/composer_ports.h"

namespace tembrel::cli {

// "-" names standard output, as pipelines expect.
inline std::optional<FileError> writeOut(const std::filesystem::path& out, std::span<const std::byte> bytes) {
    if (out == "-") return writeAllTo(STDOUT_FILENO, bytes, "standard output");
    return writeFileAtomically(out, bytes);
}

// Writing over an input would lose it: the message that refuses an output
// that is one of the inputs (the same file, by any name: through symbolic or
// hard links), to be given before anything is written, in the command's
// language. For "-" that is the file standard output goes to (a shell's >>
// onto the input). A file that does not exist yet, a pipe or a terminal is
// never an input.
inline std::optional<std::string> outputIsAnInput(const std::filesystem::path& out,
                                                  std::span<const std::string> inputs) {
    const bool standard = out == "-";
    struct stat written {};
    if ((standard ? ::fstat(STDOUT_FILENO, &written) : ::stat(out.c_str(), &written)) != 0 ||
        !S_ISREG(written.st_mode))
        return std::nullopt;
    for (const std::string& input : inputs) {
        struct stat read {};
        if (::stat(input.c_str(), &read) == 0 && read.st_dev == written.st_dev && read.st_ino == written.st_ino)
            return tr("{output}: file yang sama dengan masukan {input}; pilih keluaran lain",
                      {{"output", standard ? tr("keluaran standar") : out.string()}, {"input", input}});
    }
    return std::nullopt;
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
