#pragma once
// tembrel-cli run as a process in a scratch folder: exit code, stdout and
// stderr.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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

    std::filesystem::path dir_;
};

}  // namespace tembrel::testing
