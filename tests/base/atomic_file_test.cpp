// The atomic writer: what it replaces, what it refuses, and that a failure
// or a kill at any one of its steps leaves the old file or the new one.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/atomic_file.h"

namespace tembrel {
namespace {

namespace fs = std::filesystem;

// A scratch directory with a unique name, made on construction and removed with its contents on
// destruction, so no test or table row sees files from another.
class Folder {
public:
    Folder() {
        // mkdtemp writes the chosen name over the X's in place, so it needs a mutable string.
        std::string pattern = (fs::temp_directory_path() / "tembrel-atomic-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~Folder() {
        // The overload taking an error code reports a failed removal there instead of throwing out
        // of a destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    const fs::path& path() const { return path_; }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename());
        // Directory iteration has no specified order; sorting lets the tests compare with a fixed
        // list.
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    fs::path path_;
};

// The temporary stream is closed at the end of the statement, so the bytes have left its buffer
// before put returns.
void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string get(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The span points into text and owns nothing. A temporary string passed here lives only until the
// end of the calling statement, which is long enough for a direct write call.
std::span<const std::byte> bytesOf(const std::string& text) { return std::as_bytes(std::span(text)); }

TEST(AtomicFile, ReplacesTheFileAtTheEndOfTheDestination) {
    struct Row {
        const char* name;
        // Makes the destination in the folder; answers the file that must
        // end up holding the new bytes.
        std::string (*make)(const Folder&);
    };
    const Row rows[] = {
        {"a new file", [](const Folder&) { return std::string("out.wav"); }},
        {"an existing file", [](const Folder& f) { put(f / "out.wav", "old"); return std::string("out.wav"); }},
        {"a symlink to a file",
         [](const Folder& f) {
             put(f / "real.wav", "old");
             fs::create_symlink("real.wav", f / "out.wav");
             return std::string("real.wav");
         }},
        {"a chain of links into another folder",
         [](const Folder& f) {
             fs::create_directory(f / "store");
             put(f / "store" / "real.wav", "old");
             // A relative link target is resolved from the folder that holds the link. out.wav
             // leads to store/hop, whose target real.wav therefore means store/real.wav; resolving
             // it from the outer folder would put the new bytes in the wrong place.
             fs::create_symlink("store/hop", f / "out.wav");
             fs::create_symlink("real.wav", f / "store" / "hop");
             return std::string("store/real.wav");
         }},
        {"a dangling symlink", [](const Folder& f) {
             // The target does not exist yet, so the write has to create later.wav and leave the
             // link pointing to it.
             fs::create_symlink("later.wav", f / "out.wav");
             return std::string("later.wav");
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Folder folder;
        const std::string holder = r.make(folder);
        // Asked before the write, and of the name itself: is_symlink does not follow the link, so
        // a dangling one counts too.
        const bool wasLink = fs::is_symlink(folder / "out.wav");

        ASSERT_EQ(writeFileAtomically(folder / "out.wav", bytesOf("new bytes")), std::nullopt);
        EXPECT_EQ(get(folder / holder), "new bytes");
        EXPECT_EQ(fs::is_symlink(folder / "out.wav"), wasLink) << "a link stays a link";
        EXPECT_EQ(get(folder / "out.wav"), "new bytes");
        // The search goes into subfolders because the chain row's real file lives in store, where
        // a temporary could also be left.
        for (const auto& e : fs::recursive_directory_iterator(folder.path()))
            EXPECT_FALSE(e.path().filename().string().starts_with(".tembrel-")) << "left behind: " << e.path();
    }
}

TEST(AtomicFile, AReplacedFileKeepsItsPermissions) {
    Folder folder;
    put(folder / "song.tbq", "old");
    // Mode 0640 differs both from the 0600 common for temporary files and from the 0644 a new file
    // gets under the usual umask, so neither default can pass for kept permissions.
    fs::permissions(folder / "song.tbq", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_EQ(writeFileAtomically(folder / "song.tbq", bytesOf("new")), std::nullopt);
    EXPECT_EQ(fs::status(folder / "song.tbq").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(AtomicFile, RefusesWhatIsNotARegularFileNamingIt) {
    Folder folder;
    fs::create_directory(folder / "folder.wav");
    put(folder / "folder.wav" / "inside", "kept");
    // Opening a pipe for writing blocks until a reader appears, so a writer that simply opened
    // this destination would hang the test.
    ASSERT_EQ(::mkfifo((folder / "pipe.wav").c_str(), 0600), 0);
    fs::create_symlink("folder.wav", folder / "link-to-folder.wav");
    // The link names itself, so following it can never end and the system reports a loop.
    fs::create_symlink("loop.wav", folder / "loop.wav");
    struct Row {
        fs::path destination;
        std::string reason;
    };
    const Row rows[] = {
        {folder / "folder.wav", "Is a directory"},
        {folder / "pipe.wav", "not a regular file (a named pipe)"},
        {"/dev/null", "not a regular file (a character device)"},
        {folder / "link-to-folder.wav", "Is a directory"},
        {folder / "loop.wav", "Too many levels of symbolic links"},
        {folder / "missing" / "out.wav", "No such file or directory"},
    };
    // Compared once after all rows, so a leftover temporary or a replaced entry from any of them
    // shows up.
    const auto before = folder.entries();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.destination);
        auto error = writeFileAtomically(r.destination, bytesOf("new"));
        ASSERT_TRUE(error);
        // The message starts with the destination as the caller gave it, not as resolved: the row
        // through link-to-folder.wav names the link, not folder.wav.
        EXPECT_EQ(error->message(), r.destination.string() + ": " + r.reason);
    }
    EXPECT_EQ(folder.entries(), before);
    EXPECT_EQ(get(folder / "folder.wav" / "inside"), "kept");
}

// What a signal handler removes: the temporary files open at that moment,
// by their full path whatever the current folder has become; not the files
// committed or discarded before, whose slots went back to the table.
TEST(AtomicFile, RemovingTheTemporaryFilesTakesOnlyThoseStillOpen) {
    Folder folder;
    put(folder / "kept.wav", "old");
    // The work runs in a child because it changes the current folder and must end without
    // destructors. Its failures reach the parent only through the exit status, since a test
    // assertion in the child would be recorded in the child's copy of the framework.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // More writes than the table has slots: each gives its slot back.
        for (int i = 0; i < 40; ++i)
            if (writeFileAtomically(folder / "done.wav", bytesOf("done " + std::to_string(i)))) ::_exit(1);
        AtomicFile dropped;
        if (dropped.begin(folder / "dropped.wav") || dropped.write(bytesOf("dropped"))) ::_exit(1);
        dropped.discard();
        AtomicFile half, relative;
        if (half.begin(folder / "kept.wav") || half.write(bytesOf("half"))) ::_exit(1);
        // relative begins under a bare name while the scratch folder is current, then the current
        // folder moves to the root. Removing its temporary by a relative path would now look in
        // the wrong place.
        if (::chdir(folder.path().c_str()) != 0 || relative.begin("new.wav") || ::chdir("/") != 0) ::_exit(1);
        removeTemporaryFiles();
        ::_exit(0);  // as the signal ends it: no destructor runs
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Neither dropped.wav nor new.wav was committed, so neither name may exist, and no temporary
    // may be listed. done.wav holds the text of the last of the 40 writes, number 39.
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"done.wav", "kept.wav"}));
    EXPECT_EQ(get(folder / "done.wav"), "done 39");
    EXPECT_EQ(get(folder / "kept.wav"), "old");
}

// The real steps, except that the `failAt`th fails with `error`.
class FailingSteps : public FileSteps {
public:
    FailingSteps(int failAt, int error) : failAt_(failAt), error_(error) {}
    int createExclusive(const fs::path& path, mode_t mode, int& fd) override {
        // A failing step returns its error without calling the real one, so that step changes
        // nothing on disk.
        return step() ? error_ : FileSteps::createExclusive(path, mode, fd);
    }
    int write(int fd, std::span<const std::byte> bytes, std::size_t& accepted) override {
        // Short writes, so one save takes several.
        return step() ? error_ : FileSteps::write(fd, bytes.first(std::min<std::size_t>(bytes.size(), 3)), accepted);
    }
    int flush(int fd) override { return step() ? error_ : FileSteps::flush(fd); }
    int rename(const fs::path& from, const fs::path& to) override {
        return step() ? error_ : FileSteps::rename(from, to);
    }
    int steps = 0;

private:
    // One counter, starting at 1, covers creation, writes, flush and rename together. Only the one
    // matching call fails; later calls go through to the real steps. The folder's flush is not
    // overridden here and so is not counted.
    bool step() { return ++steps == failAt_; }
    int failAt_, error_;
};

TEST(AtomicFile, AFailedStepLeavesTheOldFileAndNoTemporary) {
    // create, 4 short writes of "new bytes!", flush, rename
    const struct {
        int step;
        int error;
    } rows[] = {{1, EACCES}, {2, ENOSPC}, {5, EDQUOT}, {6, EIO}, {7, EXDEV}};
    // Ten bytes at three a time make writes of 3, 3, 3 and 1, which are steps 2 to 5. The row for
    // step 5 thus fails with nine bytes already in the temporary file, step 6 is the flush and
    // step 7 the rename.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.step);
        Folder folder;
        put(folder / "song.tbq", "old project");
        FailingSteps steps(r.step, r.error);
        auto error = writeFileAtomically(folder / "song.tbq", bytesOf("new bytes!"), steps);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message(), (folder / "song.tbq").string() + ": " + systemMessage(r.error));
        EXPECT_EQ(get(folder / "song.tbq"), "old project");
        // The process survives these failures, so the writer must also have removed its temporary
        // file.
        EXPECT_EQ(folder.entries(), std::vector<std::string>{"song.tbq"});
    }
}

// The real steps; the process kills itself on reaching step `killAt`.
class KillingSteps : public FileSteps {
public:
    explicit KillingSteps(int killAt) : killAt_(killAt) {}
    int createExclusive(const fs::path& path, mode_t mode, int& fd) override {
        // The count comes before the real call, here and in the other overrides, so a kill at step
        // n leaves exactly n - 1 steps done.
        step();
        return FileSteps::createExclusive(path, mode, fd);
    }
    int write(int fd, std::span<const std::byte> bytes, std::size_t& accepted) override {
        step();
        return FileSteps::write(fd, bytes.first(std::min<std::size_t>(bytes.size(), 4096)), accepted);
    }
    int flush(int fd) override {
        step();
        return FileSteps::flush(fd);
    }
    int rename(const fs::path& from, const fs::path& to) override {
        step();
        return FileSteps::rename(from, to);
    }
    int flushFolder(const fs::path& folder) override {
        step();
        return FileSteps::flushFolder(folder);
    }

private:
    void step() {
        // SIGKILL cannot be caught, so neither destructors nor signal handlers get to tidy up, as
        // in a real sudden death.
        if (++steps_ == killAt_) ::raise(SIGKILL);
    }
    int steps_ = 0, killAt_;
};

// A kill before any step, from the creation to the folder's flush, and after
// the last: the name holds the old bytes or the new, whole.
TEST(AtomicFileKill, EveryStepLeavesTheOldOrTheNewFile) {
    // The two contents differ in both letter and length, so a truncated or mixed file equals
    // neither.
    const std::string oldBytes(10000, 'o'), newBytes(20000, 'n');
    // create, 5 writes of 4096 bytes, flush, rename, folder flush
    constexpr int LAST_STEP = 9, RENAME = 8;
    int points = 0;
    for (bool throughLink : {false, true}) {
        // Of 20000 bytes, four writes take 16384 and a fifth the remaining 3616: steps 2 to 6. The
        // extra round, killAt 10, is never reached, so that child finishes normally.
        for (int killAt = 1; killAt <= LAST_STEP + 1; ++killAt) {
            SCOPED_TRACE(std::string(throughLink ? "through a link, " : "") + "kill at step " + std::to_string(killAt));
            Folder folder;
            put(folder / "song.wav", oldBytes);
            if (throughLink) fs::create_symlink("song.wav", folder / "link.wav");
            const fs::path destination = folder / (throughLink ? "link.wav" : "song.wav");
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                KillingSteps steps(killAt);
                ::_exit(writeFileAtomically(destination, bytesOf(newBytes), steps) ? 1 : 0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
            // This also pins the number of steps: with one more, the round for 10 would be killed,
            // and with one fewer, the round for 9 would exit normally.
            EXPECT_EQ(killed, killAt <= LAST_STEP);
            if (!killed) {
                EXPECT_EQ(WEXITSTATUS(status), 0);
            }
            // A kill at step 8 strikes before the rename is made, so the old bytes remain; at 9
            // the rename is done and only the folder's flush is missing.
            EXPECT_EQ(get(folder / "song.wav"), killAt <= RENAME ? oldBytes : newBytes);
            if (throughLink) {
                EXPECT_TRUE(fs::is_symlink(folder / "link.wav"));
            }
            ++points;
        }
    }
    RecordProperty("kill_points", points);
    std::printf("[atomic writer] %d kill points, each left the old or the new file\n", points);
}

}  // namespace
}  // namespace tembrel
