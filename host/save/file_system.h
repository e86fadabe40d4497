#pragma once
// The file-system primitives of the save service, one small function each.
// Failures carry the operating system's own description of the error.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace tembrel::host {

// A native file handle; -1 is "none".
using FileHandle = int;
inline constexpr FileHandle NO_FILE = -1;

class FileSystem {
public:
    virtual ~FileSystem() = default;
    // Creates the file for writing, failing when anything of that name exists.
    virtual FileHandle createExclusive(const std::filesystem::path& path, std::string& error) = 0;
    // Writes every byte, retrying interrupted and partial writes.
    virtual std::optional<std::string> writeAll(FileHandle file, std::span<const std::byte> bytes) = 0;
    // Pushes the file's data through to the storage device.
    virtual std::optional<std::string> flush(FileHandle file) = 0;
    virtual void close(FileHandle file) = 0;
    // Moves `from` onto `to`, replacing `to` atomically when it exists.
    virtual std::optional<std::string> renameOver(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Deletes a file; failures are of no interest to any caller.
    virtual void remove(const std::filesystem::path& path) = 0;
};

// The real file system (POSIX calls).
FileSystem& nativeFileSystem();

// The operating system's description of an error number.
std::string systemMessage(int errorNumber);

}  // namespace tembrel::host
