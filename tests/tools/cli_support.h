#pragma once
// tembrel-cli run as a process in a scratch folder: exit code, stdout and
// stderr.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace tembrel::testing {

struct Outcome {
    int status;
    std::string out, err;
};

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::path(::testing::TempDir()) / ("tembrel-cli-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path path(const std::string& name) const { return dir_ / name; }

    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    static std::string read(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Runs the tool in the scratch folder with a clean locale environment
    // plus `env` (NAME=value ...).
    // `shell` runs first in the same shell (a ulimit, say).
    Outcome run(const std::string& args, const std::string& env = "", const std::string& shell = "") const {
        const std::string cmd = "cd '" + dir_.string() + "' && " + (shell.empty() ? "" : shell + " && ") +
                                "env -u LANGUAGE -u LC_ALL -u LC_MESSAGES -u LANG " + env + " '" +
                                TEMBREL_CLI + "' " + args + " >out.txt 2>err.txt";
        const int raw = std::system(cmd.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read(path("out.txt")), read(path("err.txt"))};
    }

    // Whether a write left one of the atomic writer's temporaries anywhere
    // in the scratch folder.
    bool leftTemporaryFiles() const {
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir_))
            if (e.path().filename().string().starts_with(".tembrel-")) return true;
        return false;
    }

    // Starts the tool in the scratch folder as a terminal would (SIGINT and
    // SIGTERM at their defaults, nothing blocked, whatever this process
    // ignores), its output thrown away; the child's pid, for a test that
    // signals it.
    pid_t start(std::initializer_list<const char*> args) const {
        std::vector<char*> argv{const_cast<char*>(TEMBREL_CLI)};
        for (const char* a : args) argv.push_back(const_cast<char*>(a));
        argv.push_back(nullptr);
        const pid_t child = ::fork();
        if (child != 0) return child;
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (::chdir(dir_.c_str()) != 0) ::_exit(126);
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, STDOUT_FILENO);
        ::dup2(quiet, STDERR_FILENO);
        ::execv(TEMBREL_CLI, argv.data());
        ::_exit(127);
    }

    std::filesystem::path dir_;
};

}  // namespace tembrel::testing
