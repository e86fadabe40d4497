// A process killed in the middle of an autosave must leave a store that
// restores the previous or the new project, never a broken one.
//
// The EveryStep tests kill a forked child before each write, sync,
// truncation and deletion of a file in turn (through the VFS of
// kill_vfs.h), one child a kill point: the writer of one autosave, and the
// restore that puts back what a killed autosave overwrote. The last test
// kills a writer that saves projects at the model's limits and 2 MiB of
// sample audio in a loop, from outside and at a random moment: transactions
// too big for SQLite's page cache, which write pages into the database
// before the commit, with several commits behind each kill.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

#include "tests/composer/store/kill_vfs.h"
#include "tests/composer/store/store_support.h"

namespace tembrel::testing {
namespace {

namespace fs = std::filesystem;

// Audio stand-in: noise, so no page of it compresses or repeats.
Bytes noise(std::size_t size, std::uint32_t seed) {
    Bytes bytes(size);
    std::uint32_t x = 2463534242u + seed;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    return bytes;
}

// A scratch folder in memory where the system has one. A killed process
// leaves its writes in the page cache on any file system, and a disk's
// syncs would take most of the time of a test that kills a hundred times.
class MemoryDir {
public:
    MemoryDir() {
        const fs::path base = access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (base / "tembrel-kill-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~MemoryDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    MemoryDir(const MemoryDir&) = delete;
    MemoryDir& operator=(const MemoryDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::optional<Bytes> readAsset(StoreRig& rig, const std::string& key) {
    std::optional<ReadResult> result;
    rig.store.dbRead(ObjectStore::Assets, key, [&](ReadResult r) { result = std::move(r); });
    EXPECT_TRUE(rig.ui.runUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(result && result->error) << *result->error;
    return result ? result->value : std::nullopt;
}

// ---- Every step of one autosave ----

// One autosave as the sample import makes it: the new audio in one write,
// then, once that has committed, the project that names it.
struct Autosave {
    Project project;
    KeyValues assets;
};

struct Scene {
    std::string name;
    Autosave previous;  // in the store before the autosave
    Autosave next;
    Project previousContent, nextContent;  // as a restore compares them
};

// The content a restore compares: the record as reading makes it, without
// the note ids that reading deals afresh.
Project contentOf(const Project& project) {
    const ProjectCodec codec = projectCodec();
    Project read = codec.read(codec.write(project));
    for (auto& pattern : read.patterns)
        for (auto& list : pattern.notes)
            for (auto& note : list.notes) note.id.clear();
    return read;
}

Project songOf(const std::string& name, int tracks, int notesPerTrack, int variant) {
    Project p = smallProject(name);
    for (int t = 1; t < tracks; ++t) {
        p.tracks.push_back(detail::makeTrack(t));
        p.patterns[0].notes.push_back(NoteList{p.tracks.back().id, {}});
    }
    int n = variant * 10000;
    for (auto& list : p.patterns[0].notes)
        for (int k = 0; k < notesPerTrack; ++k, ++n)
            list.notes.push_back(Note{detail::noteId(n), k % 32, 24 + (n * 7) % 73, 1 + k % 4, 0.05 + (n % 19) * 0.05});
    return p;
}

// Adds sample n to the project, and its audio to the autosave's write.
void addSample(Autosave& save, int n, std::size_t size) {
    SampleInfo info;
    info.id = "sample_kill" + std::to_string(n) + "q81mz0a";
    info.name = "Take " + std::to_string(n);
    info.fileName = info.name + ".wav";
    info.mime = "audio/wav";
    info.bytes = static_cast<long long>(size);
    info.duration = 0.5;
    save.project.samples.push_back(info);
    save.assets.emplace_back(info.id, noise(size, static_cast<std::uint32_t>(n)));
}

std::vector<Scene> scenes() {
    std::vector<Scene> out(2);
    out[0].name = "project";
    out[0].previous.project = songOf("before", 2, 300, 1);
    out[0].next.project = songOf("after", 3, 400, 2);

    Scene& samples = out[1];
    samples.name = "project with samples";
    samples.previous.project = songOf("before", 1, 120, 3);
    samples.next.project = songOf("after", 1, 160, 4);
    addSample(samples.previous, 1, 9000);
    addSample(samples.previous, 2, 5000);
    samples.next.project.samples = samples.previous.project.samples;
    addSample(samples.next, 3, 30000);
    addSample(samples.next, 4, 12000);
    addSample(samples.next, 5, 3000);

    for (Scene& s : out) {
        s.previousContent = contentOf(s.previous.project);
        s.nextContent = contentOf(s.next.project);
    }
    return out;
}

// What a child reported before it ended: the autosave's steps the store
// called done, and the counts of a child that was not killed.
struct Report {
    bool assetsDone = false;
    bool projectDone = false;
    std::optional<KillVfs::Counts> counts;
};

void tell(int fd, const void* data, std::size_t size) {
    if (write(fd, data, size) != static_cast<ssize_t>(size)) _exit(4);
}

// Forks a child that runs body(report fd) with the shim installed, then
// reports the counts; waits for it. body arms the shim.
Report runChild(const std::function<void(int report)>& body, int& status) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        // The child never returns into the test framework.
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a crashed test
        close(fds[0]);
        try {
            KillVfs::install();
            body(fds[1]);
            const KillVfs::Counts counts = KillVfs::counts();
            tell(fds[1], &counts, sizeof counts);
        } catch (...) {
            _exit(5);
        }
        _exit(0);
    }
    close(fds[1]);
    std::string bytes;
    char buffer[256];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    if (waitpid(child, &status, 0) != child) throw std::runtime_error("waitpid failed");

    Report report;
    std::size_t at = 0;
    if (at < bytes.size() && bytes[at] == 'A') report.assetsDone = true, ++at;
    if (at < bytes.size() && bytes[at] == 'S') report.projectDone = true, ++at;
    if (bytes.size() - at == sizeof(KillVfs::Counts)) {
        report.counts.emplace();
        std::memcpy(&*report.counts, bytes.data() + at, sizeof(KillVfs::Counts));
    }
    return report;
}

// The autosave of save on folder, armed at killAt once the store is open.
Report runAutosave(const fs::path& folder, const Autosave& save, long killAt, int& status) {
    return runChild(
        [&](int report) {
            UiQueue ui;
            Notices notices;
            LocalStore store(folder, ui.poster(), notices.hooks(), projectCodec());
            // The store opens its file on the first request; the count is
            // the autosave's alone.
            std::optional<ReadResult> opened;
            store.dbRead(ObjectStore::State, std::string(STORAGE_KEY), [&](ReadResult r) { opened = std::move(r); });
            if (!ui.runUntil([&] { return opened.has_value(); }) || opened->error) _exit(2);

            KillVfs::arm(killAt);
            bool saved = false;
            auto saveProject = [&] { store.saveLocal(save.project, [&] { saved = true; }); };
            if (save.assets.empty()) {
                saveProject();
            } else {
                store.dbWrite(ObjectStore::Assets, save.assets, [&](WriteResult r) {
                    if (r.error) _exit(3);
                    tell(report, "A", 1);
                    saveProject();
                });
            }
            if (!ui.runUntil([&] { return saved; })) _exit(2);
            if (notices.statuses.back() != STATUS_SAVED) _exit(3);
            tell(report, "S", 1);
        },
        status);
}

// A restore on folder, armed at killAt before the store opens its file.
Report runRestore(const fs::path& folder, long killAt, int& status) {
    return runChild(
        [&](int) {
            KillVfs::arm(killAt);
            UiQueue ui;
            Notices notices;
            LocalStore store(folder, ui.poster(), notices.hooks(), projectCodec());
            std::optional<RestoreResult> result;
            store.restoreSavedProject(acceptSamples(), [&](RestoreResult r) { result = std::move(r); });
            if (!ui.runUntil([&] { return result.has_value(); })) _exit(2);
            if (result->kind != RestoreResult::Kind::Restored) _exit(3);
        },
        status);
}

// Puts save in the store on folder.
void storeAutosave(const fs::path& folder, const Autosave& save) {
    StoreRig rig(folder);
    if (!save.assets.empty()) {
        std::optional<WriteResult> written;
        rig.store.dbWrite(ObjectStore::Assets, save.assets, [&](WriteResult r) { written = r; });
        ASSERT_TRUE(rig.ui.runUntil([&] { return written.has_value(); }));
        ASSERT_FALSE(written->error);
    }
    rig.save(save.project);
}

// The files of a store folder, kept to lay out anew for every child.
class Snapshot {
public:
    explicit Snapshot(const fs::path& folder) { copy(folder, dir_.path()); }
    void copyTo(const fs::path& folder) const { copy(dir_.path(), folder); }

private:
    static void copy(const fs::path& from, const fs::path& to) {
        for (const auto& entry : fs::directory_iterator(from)) fs::copy_file(entry.path(), to / entry.path().filename());
    }
    MemoryDir dir_;
};

// The store after a writer of scene.next ended: the previous or the next
// project whole, and the audio the store promises with it. Sets isNext.
void expectPreviousOrNext(const fs::path& folder, const Scene& scene, const Report& report, bool& isNext) {
    StoreRig rig(folder);
    const auto restored = rig.restore();
    ASSERT_EQ(restored.kind, RestoreResult::Kind::Restored) << restored.error;
    const Project content = contentOf(*restored.project);
    isNext = content == scene.nextContent;
    ASSERT_TRUE(isNext || content == scene.previousContent)
        << "restored a project named \"" << restored.project->name << "\" that is neither";
    EXPECT_TRUE(isNext || !report.projectDone) << "the autosave was reported saved";

    // Audio is never removed; a write lands whole or not at all, and the
    // project naming new audio is stored only once the audio is.
    for (const auto& [key, value] : scene.previous.assets)
        EXPECT_TRUE(readAsset(rig, key) == value) << "previous audio " << key;
    std::size_t present = 0;
    for (const auto& [key, value] : scene.next.assets) {
        if (const auto stored = readAsset(rig, key)) {
            ++present;
            EXPECT_TRUE(*stored == value) << "new audio " << key;
        }
    }
    EXPECT_TRUE(present == 0 || present == scene.next.assets.size())
        << present << " of " << scene.next.assets.size() << " new samples stored";
    if (isNext || report.assetsDone) {
        EXPECT_EQ(present, scene.next.assets.size()) << "new samples missing";
    }
    // The restore's connection has rolled back any torn transaction.
    EXPECT_EQ(sqlValue(Database::fileIn(folder), "PRAGMA integrity_check"), "ok");
}

TEST(StoreKill, EveryStepOfAnAutosaveLeavesThePreviousOrTheNewProject) {
    std::string summary;
    long total = 0;
    for (const Scene& scene : scenes()) {
        SCOPED_TRACE(scene.name);
        MemoryDir first;
        ASSERT_NO_FATAL_FAILURE(storeAutosave(first.path(), scene.previous));
        const Snapshot before(first.path());

        // Uncut, the autosave counts its operations and stores the new project.
        long operations = 0;
        {
            MemoryDir dir;
            before.copyTo(dir.path());
            int status = 0;
            const Report report = runAutosave(dir.path(), scene.next, 0, status);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer ended with status " << status;
            ASSERT_TRUE(report.counts);
            // Zero would mean the store's connection went around the shim.
            ASSERT_GT(report.counts->writes, 0);
            ASSERT_GT(report.counts->syncs, 0);
            operations = report.counts->total();
            bool isNext = false;
            ASSERT_NO_FATAL_FAILURE(expectPreviousOrNext(dir.path(), scene, report, isNext));
            EXPECT_TRUE(isNext);
            const KillVfs::Counts& c = *report.counts;
            summary += " " + scene.name + ": " + std::to_string(operations) + " (" + std::to_string(c.writes) +
                       " writes, " + std::to_string(c.syncs) + " syncs, " + std::to_string(c.truncates) +
                       " truncations, " + std::to_string(c.deletes) + " deletions)";
        }

        // Once a kill leaves the new project, every later one must too.
        long firstNext = 0;
        long leftNext = 0;
        for (long killAt = 1; killAt <= operations; ++killAt) {
            SCOPED_TRACE("killed at operation " + std::to_string(killAt) + " of " + std::to_string(operations));
            MemoryDir dir;
            before.copyTo(dir.path());
            int status = 0;
            const Report report = runAutosave(dir.path(), scene.next, killAt, status);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "writer ended with status " << status;
            bool isNext = false;
            ASSERT_NO_FATAL_FAILURE(expectPreviousOrNext(dir.path(), scene, report, isNext));
            EXPECT_TRUE(isNext || !firstNext) << "an earlier kill, at " << firstNext << ", left the new project";
            if (HasFailure()) return;
            if (isNext && !firstNext) firstNext = killAt;
            leftNext += isNext;
        }
        summary += ", " + std::to_string(leftNext) + " left the new project;";
        total += operations;
    }
    RecordProperty("kill_points", static_cast<int>(total));
    std::printf("[ kill points ]%s %ld in all\n", summary.c_str(), total);
}

// The restore after a kill puts back what the torn autosave overwrote. A
// kill in the middle of that must leave the same outcome to the next one.
TEST(StoreKill, EveryStepOfTheRestoreAfterAKillLeavesTheSameProject) {
    const Scene scene = scenes()[0];
    MemoryDir first;
    ASSERT_NO_FATAL_FAILURE(storeAutosave(first.path(), scene.previous));
    const Snapshot before(first.path());
    int status = 0;
    const Report uncut = runAutosave(first.path(), scene.next, 0, status);
    ASSERT_TRUE(uncut.counts);

    // The latest kill of the autosave that leaves the restore something to
    // put back: the most written over the previous project.
    std::optional<Snapshot> torn;
    long tornAt = 0;
    KillVfs::Counts counts;
    bool tornIsNext = false;
    for (long killAt = uncut.counts->total(); killAt >= 1 && !torn; --killAt) {
        MemoryDir killed;
        before.copyTo(killed.path());
        runAutosave(killed.path(), scene.next, killAt, status);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended with status " << status;
        MemoryDir dir;
        Snapshot(killed.path()).copyTo(dir.path());
        const Report report = runRestore(dir.path(), 0, status);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "restore ended with status " << status;
        ASSERT_TRUE(report.counts);
        if (report.counts->total() == 0) continue;
        counts = *report.counts;
        ASSERT_NO_FATAL_FAILURE(expectPreviousOrNext(dir.path(), scene, Report{}, tornIsNext));
        torn.emplace(killed.path());
        tornAt = killAt;
    }
    ASSERT_TRUE(torn) << "no kill left the restore anything to write";

    const long operations = counts.total();
    for (long killAt = 1; killAt <= operations; ++killAt) {
        SCOPED_TRACE("killed at operation " + std::to_string(killAt) + " of " + std::to_string(operations));
        MemoryDir dir;
        torn->copyTo(dir.path());
        runRestore(dir.path(), killAt, status);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "restore ended with status " << status;
        bool isNext = false;
        ASSERT_NO_FATAL_FAILURE(expectPreviousOrNext(dir.path(), scene, Report{}, isNext));
        EXPECT_EQ(isNext, tornIsNext) << "an uncut restore found the " << (tornIsNext ? "new" : "previous") << " project";
        if (HasFailure()) return;
    }
    RecordProperty("kill_points", static_cast<int>(operations));
    std::printf("[ kill points ] restore after the autosave's kill at %ld of %ld: %ld (%ld writes, %ld syncs, "
                "%ld truncations, %ld deletions)\n",
                tornAt, uncut.counts->total(), operations, counts.writes, counts.syncs, counts.truncates,
                counts.deletes);
}

// ---- A random moment of a long run ----

constexpr std::size_t kAssetBytes = 2 * 1024 * 1024;

Bytes assetFor(int revision) { return noise(kAssetBytes, static_cast<std::uint32_t>(revision)); }

std::string assetKey(int revision) { return "sample_kill" + std::to_string(revision); }

// Runs in the child only: never returns into the test framework.
[[noreturn]] void writeUntilKilled(const fs::path& folder, int report, int first) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a crashed test
    UiQueue ui;
    Notices notices;
    LocalStore store(folder, ui.poster(), notices.hooks(), projectCodec());
    Project project = projectAtLimits("");
    for (int revision = first; revision < first + 100000; ++revision) {
        project.name = "rev " + std::to_string(revision);
        bool saved = false;
        store.saveLocal(project, [&] { saved = true; });
        std::optional<WriteResult> asset;
        KeyValues pairs;
        pairs.emplace_back(assetKey(revision), assetFor(revision));
        store.dbWrite(ObjectStore::Assets, std::move(pairs), [&](WriteResult r) { asset = r; });
        if (!ui.runUntil([&] { return saved && asset; })) _exit(2);
        if (notices.statuses.back() != STATUS_SAVED || asset->error) _exit(3);
        if (write(report, &revision, sizeof revision) != sizeof revision) _exit(4);
    }
    _exit(0);
}

TEST(StoreKill, KilledAtARandomMomentLeavesThePreviousOrTheNewProject) {
    ScratchDir dir;
    std::random_device seedSource;
    const unsigned seed = seedSource();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);

    int stored = -1;  // revision the store is known to hold
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        const int first = stored + 1;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipeFds[0]);
            writeUntilKilled(dir.path(), pipeFds[1], first);
        }
        close(pipeFds[1]);

        // Let a few saves commit, then kill at a random moment of a later one.
        // The delay only picks the moment; nothing waits on it for order.
        const int commits = std::uniform_int_distribution<int>(1, 3)(random);
        int reported = stored;
        for (int i = 0; i < commits; ++i) {
            int revision = 0;
            ASSERT_EQ(read(pipeFds[0], &revision, sizeof revision), static_cast<ssize_t>(sizeof revision))
                << "the writer died on its own";
            reported = revision;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 40000)(random)));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "writer ended with status " << status;
        int revision = 0;
        while (read(pipeFds[0], &revision, sizeof revision) == static_cast<ssize_t>(sizeof revision)) reported = revision;
        close(pipeFds[0]);
        StoreRig rig(dir.path());
        const auto restored = rig.restore();
        ASSERT_EQ(restored.kind, RestoreResult::Kind::Restored) << restored.error;
        const std::string name = restored.project->name;
        ASSERT_THAT(name, ::testing::AnyOf("rev " + std::to_string(reported), "rev " + std::to_string(reported + 1)));
        stored = std::stoi(name.substr(4));

        // Every reported asset is whole; the one under way is whole or absent.
        for (int r : {reported, reported + 1}) {
            const auto asset = readAsset(rig, assetKey(r));
            if (r == reported || asset) {
                EXPECT_TRUE(asset == assetFor(r)) << "asset of revision " << r;
            }
        }
        // The restore's connection has rolled back any torn transaction.
        EXPECT_EQ(sqlValue(Database::fileIn(dir.path()), "PRAGMA integrity_check"), "ok");
    }
}

}  // namespace
}  // namespace tembrel::testing
