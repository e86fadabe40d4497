// A process killed in the middle of an autosave must leave a store that
// restores the previous or the new project, never a broken one. The writer
// is a forked child that saves big projects and sample audio in a loop; the
// parent kills it with SIGKILL at a random moment and restores.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "tests/composer/store/store_support.h"

namespace tembrel::testing {
namespace {

constexpr std::size_t kAssetBytes = 2 * 1024 * 1024;

Bytes assetFor(int revision) {
    Bytes bytes(kAssetBytes);
    std::uint32_t x = 2463534242u + static_cast<std::uint32_t>(revision);
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    return bytes;
}

std::string assetKey(int revision) { return "sample_kill" + std::to_string(revision); }

// Runs in the child only: never returns into the test framework.
[[noreturn]] void writeUntilKilled(const std::filesystem::path& folder, int report, int first) {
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

TEST(StoreKill, KilledWriterLeavesThePreviousOrTheNewProject) {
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
            std::optional<ReadResult> asset;
            rig.store.dbRead(ObjectStore::Assets, assetKey(r), [&](ReadResult result) { asset = std::move(result); });
            ASSERT_TRUE(rig.ui.runUntil([&] { return asset.has_value(); }));
            ASSERT_FALSE(asset->error);
            if (r == reported || asset->value) {
                EXPECT_TRUE(asset->value == assetFor(r)) << "asset of revision " << r;
            }
        }
        // The restore's connection has rolled back any torn transaction.
        EXPECT_EQ(sqlValue(Database::fileIn(dir.path()), "PRAGMA integrity_check"), "ok");
    }
}

}  // namespace
}  // namespace tembrel::testing
