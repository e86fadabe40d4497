// What a killed process, a full disk, a read-only folder and a finish that
// cannot flush or rename do to a save. The first three run in a child
// process: one is killed on purpose, the others mount a small file system
// that only the child can see.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/save/save_state.h"
#include "tests/host/support/temp_folder.h"
#include "tests/support/ci_skip.h"
#include "tests/support/private_tmpfs.h"

namespace tembrel::host {
namespace {

using testing::TempFolder;
using testing::inPrivateTmpfs;
using testing::asBytes;
using testing::readFile;
using testing::writeFile;

void writeText(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

TEST(SaveCrash, KilledMidWriteLeavesTheDestinationIntact) {
    TempFolder folder;
    auto destination = folder / "song.tbq";
    writeFile(destination, "the saved project");

    int ready[2], hold[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(hold), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SaveState state;
        const std::string chunk(256 * 1024, 'n');
        bool ok = state.enterChoosing().ok() &&
                  state.completeChoice(DialogOutcome::chosen(destination), "tbq", 4 * chunk.size()).ok() &&
                  state.append(asBytes(chunk)).ok() && state.append(asBytes(chunk)).ok();
        writeText(ready[1], ok ? "w" : "f");
        char never;
        (void)::read(hold[0], &never, 1);  // wait here until killed
        ::_exit(0);
    }
    char written = 0;
    ASSERT_EQ(::read(ready[0], &written, 1), 1);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (int fd : {ready[0], ready[1], hold[0], hold[1]}) ::close(fd);

    EXPECT_EQ(written, 'w');
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(readFile(destination), "the saved project");
    // The killed writer's half-written temporary file is all that remains of it.
    auto entries = folder.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].rfind(".tembrel-", 0), 0u);
    EXPECT_EQ(std::filesystem::file_size(folder / entries[0]), 512u * 1024);
}

TEST(SaveDiskFaults, FullDiskReportsTheSystemMessageAndKeepsTheDestination) {
    TempFolder folder;
    auto destination = folder / "song.wav";
    std::string report = inPrivateTmpfs(folder.path(), 1, [&] {
        writeFile(destination, "old audio");
        SaveState state;
        const std::string chunk(256 * 1024, 'a');
        std::string out;
        if (!state.enterChoosing().ok()) return std::string("enter failed");
        auto begun = state.completeChoice(DialogOutcome::chosen(destination), "wav", 8 * chunk.size());
        if (!begun.ok()) return "begin failed: " + *begun.error;
        std::optional<std::string> failure;
        for (int i = 0; i < 8 && !failure; ++i) failure = state.append(asBytes(chunk)).error;
        out += "append=" + failure.value_or("none") + "\n";
        out += "open=" + std::to_string(state.slot() == SaveState::Slot::Open) + "\n";
        out += "cancel=" + std::string(state.cancel().ok() ? "ok" : "failed") + "\n";
        out += "destination=" + readFile(destination) + "\n";
        out += "entries=" + std::to_string(TempFolder::countEntries(folder.path())) + "\n";
        return out;
    });
    if (report.rfind("SKIP", 0) == 0) TEMBREL_SKIP(report);
    EXPECT_EQ(report,
              "append=No space left on device\n"
              "open=1\n"
              "cancel=ok\n"
              "destination=old audio\n"
              "entries=1\n");
}

TEST(SaveDiskFaults, ReadOnlyFolderReportsTheSystemMessageAndKeepsTheDestination) {
    TempFolder folder;
    auto destination = folder / "song.tbq";
    std::string report = inPrivateTmpfs(folder.path(), 1, [&] {
        writeFile(destination, "old project");
        if (::mount(nullptr, folder.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return "SKIP: cannot remount read-only: " + std::string(std::strerror(errno));
        SaveState state;
        std::string out;
        if (!state.enterChoosing().ok()) return std::string("enter failed");
        auto begun = state.completeChoice(DialogOutcome::chosen(destination), "tbq", 10);
        out += "begin=" + begun.error.value_or("ok") + "\n";
        out += "idle=" + std::to_string(state.slot() == SaveState::Slot::Idle) + "\n";
        out += "destination=" + readFile(destination) + "\n";
        out += "entries=" + std::to_string(TempFolder::countEntries(folder.path())) + "\n";
        return out;
    });
    if (report.rfind("SKIP", 0) == 0) TEMBREL_SKIP(report);
    EXPECT_EQ(report,
              "begin=Read-only file system\n"
              "idle=1\n"
              "destination=old project\n"
              "entries=1\n");
}

// The real file steps, except that flush fails as a dying disk's does; counts
// what the save opens and closes.
class FlushFailingSteps final : public FileSteps {
public:
    int createExclusive(const std::filesystem::path& path, mode_t mode, int& fd) override {
        const int error = FileSteps::createExclusive(path, mode, fd);
        if (error == 0) ++opened;
        return error;
    }
    int flush(int) override { return EIO; }
    void close(int fd) override {
        ++closed;
        FileSteps::close(fd);
    }

    int opened = 0, closed = 0;
};

// A finish that fails at either step reports the system's message, leaves
// the destination as it was and takes the temporary file away.
TEST(SaveFinishFaults, FlushOrRenameFailureKeepsTheDestination) {
    struct Row {
        const char* name;
        bool failFlush;
        bool destinationIsFolder;  // rename(2) cannot replace a non-empty folder with a file
        const char* error;
    };
    const Row rows[] = {
        {"flush", true, false, "Input/output error"},
        // rename(2) cannot replace a folder with a file; the folder is made
        // after the save began, where the writer's own refusal cannot see it.
        {"rename onto a non-empty folder", false, true, "Is a directory"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TempFolder folder;
        const auto destination = folder / "song.tbq";
        if (!r.destinationIsFolder) writeFile(destination, "old project");
        FlushFailingSteps failing;
        SaveState state(r.failFlush ? static_cast<FileSteps&>(failing) : nativeFileSteps());
        ASSERT_TRUE(state.enterChoosing().ok());
        ASSERT_TRUE(state.completeChoice(DialogOutcome::chosen(destination), "tbq", 11).ok());
        if (r.destinationIsFolder) {
            std::filesystem::create_directory(destination);
            writeFile(destination / "inside", "kept");
        }
        ASSERT_TRUE(state.append(asBytes("new project")).ok());
        ASSERT_EQ(folder.entries().size(), 2u) << "the temporary file is written";

        EXPECT_EQ(state.finish().error, r.error);
        EXPECT_EQ(state.slot(), SaveState::Slot::Idle);
        EXPECT_FALSE(state.unusable());
        EXPECT_EQ(folder.entries(), std::vector<std::string>{"song.tbq"});
        if (r.destinationIsFolder) {
            EXPECT_EQ(readFile(destination / "inside"), "kept");
        } else {
            EXPECT_EQ(readFile(destination), "old project");
        }
        if (r.failFlush) {
            EXPECT_EQ(failing.opened, 1);
            EXPECT_EQ(failing.closed, 1) << "the file is closed once";
        }
        // The slot is free for the next save.
        EXPECT_TRUE(state.enterChoosing().ok());
        EXPECT_TRUE(state.cancel().ok());
    }
}

}  // namespace
}  // namespace tembrel::host
