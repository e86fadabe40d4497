// Where composers listen for agents and which of them are still there.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "composer/mcp/agent_socket.h"

namespace tembrel {
namespace {

namespace fs = std::filesystem;

class AgentSocket : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tembrel-socket-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir_ = tmpl;
    }
    void TearDown() override {
        for (int fd : fds_) close(fd);
        fs::remove_all(dir_);
    }
    // A listening socket file, as a composer leaves one.
    void listenAt(const fs::path& path) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        fds_.push_back(fd);
    }
    static pid_t endedProcess() {
        const pid_t child = fork();
        if (child == 0) _exit(0);
        waitpid(child, nullptr, 0);
        return child;
    }
    fs::path dir_;
    std::vector<int> fds_;
};

TEST_F(AgentSocket, TheFolderIsTheRuntimeOneElseUnderTheDataFolder) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = runtime ? runtime : "";
    setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    EXPECT_EQ(agentSocketFolder(), "/run/user/1000/tembrel");
    // A relative value is no runtime folder.
    setenv("XDG_RUNTIME_DIR", "run", 1);
    setenv("XDG_DATA_HOME", "/data", 1);
    EXPECT_EQ(agentSocketFolder(), "/data/dostavel.tembrel/run");
    unsetenv("XDG_DATA_HOME");
    if (runtime) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(AgentSocket, RunningComposersNewestFirstAndWhatEndedOnesLeftIsCleared) {
    const fs::path older = dir_ / agentSocketName(getppid()), newer = dir_ / agentSocketName(getpid()),
                   ended = dir_ / agentSocketName(endedProcess()), notASocket = dir_ / agentSocketName(1),
                   other = dir_ / "notes.sock";
    listenAt(older);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    listenAt(newer);
    listenAt(ended);
    listenAt(other);
    std::ofstream(notASocket) << "x";

    EXPECT_EQ(runningComposerSockets(dir_), (std::vector<fs::path>{newer, older}));
    EXPECT_FALSE(fs::exists(ended));
    EXPECT_TRUE(fs::exists(notASocket) && fs::exists(other)) << "only our own sockets are touched";
}

TEST_F(AgentSocket, PreparingMakesThePrivateFolderOrRefusesOneThatIsNot) {
    const fs::path folder = dir_ / "a" / "tembrel";
    prepareAgentSocketFolder(folder);
    struct stat st {};
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    chmod(folder.c_str(), 0755);
    prepareAgentSocketFolder(folder);
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "others' bits are taken away";

    std::ofstream(dir_ / "file") << "x";
    EXPECT_THROW(prepareAgentSocketFolder(dir_ / "file"), std::runtime_error);
    fs::create_symlink(folder, dir_ / "link");
    EXPECT_THROW(prepareAgentSocketFolder(dir_ / "link"), std::runtime_error);
}

}  // namespace
}  // namespace tembrel
