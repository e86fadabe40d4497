#pragma once
// A private PulseAudio server with a null sink, and a recorder on its
// monitor: a sound path without hardware, for live tests and benchmarks.

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace tembrel::music::test {

inline int runQuiet(const std::string& command) { return std::system(("(" + command + ") >/dev/null 2>&1").c_str()); }

class PulseNullSink {
public:
    static constexpr const char* SINK = "tembrel_null";

    PulseNullSink() {
        if (runQuiet("command -v pulseaudio && command -v pactl && command -v parec") != 0) {
            reason_ = "pulseaudio, pactl or parec is not installed";
            return;
        }
        char tmpl[] = "/tmp/tembrel-pulse-XXXXXX";
        if (!mkdtemp(tmpl)) {
            reason_ = "no temporary folder";
            return;
        }
        dir_ = tmpl;
        // RtAudio's PulseAudio back end finds the server through this.
        setenv("PULSE_RUNTIME_PATH", dir_.c_str(), 1);
        const std::string env = "PULSE_RUNTIME_PATH=" + dir_ + " ";
        if (runQuiet(env + "pulseaudio -D --exit-idle-time=-1 --disallow-exit --log-target=stderr") != 0) {
            reason_ = "the PulseAudio daemon did not start";
            return;
        }
        std::ifstream pidFile(dir_ + "/pid");
        pidFile >> pid_;
        if (runQuiet(env + "pactl load-module module-null-sink sink_name=" + SINK) != 0 ||
            runQuiet(env + "pactl set-default-sink " + SINK) != 0) {
            reason_ = "the null sink could not be made";
            return;
        }
        ok_ = true;
    }
    ~PulseNullSink() {
        stopRecording();
        if (pid_ > 0 && kill(pid_, SIGTERM) == 0) {
            // The daemon is not our child: poll until it is gone, so its
            // folder is not written again after it was removed.
            for (int i = 0; i < 150 && kill(pid_, 0) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }
    PulseNullSink(const PulseNullSink&) = delete;
    PulseNullSink& operator=(const PulseNullSink&) = delete;

    bool ok() const { return ok_; }
    const std::string& reason() const { return reason_; }
    // The daemon's process, to stop and continue it.
    pid_t pid() const { return pid_; }

    // Records the sink's monitor as 16-bit stereo at 44.1 kHz. The idle
    // null sink works in 2-second blocks: play only once waitForRecorder()
    // has seen the first one arrive.
    bool startRecording() {
        recording_ = dir_ + "/monitor.raw";
        recorder_ = fork();
        if (recorder_ < 0) return false;
        if (recorder_ == 0) {
            std::freopen(recording_.c_str(), "wb", stdout);
            const std::string device = std::string(SINK) + ".monitor";
            execlp("parec", "parec", "-d", device.c_str(), "--latency-msec=10", "--raw", "--format=s16le",
                   "--rate=44100", "--channels=2", static_cast<char*>(nullptr));
            _exit(127);
        }
        return true;
    }
    // Bytes the recorder has written so far.
    std::uintmax_t recordedBytes() const {
        std::error_code ec;
        const auto n = std::filesystem::file_size(recording_, ec);
        return ec ? 0 : n;
    }
    // Waits (bounded) until the recorder receives data.
    bool waitForRecorder(std::chrono::milliseconds limit = std::chrono::seconds(6)) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (recordedBytes() == 0) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    // The left channel recorded so far, the recorder still running.
    std::vector<float> recordedSoFar() const {
        std::vector<float> left;
        std::ifstream in(recording_, std::ios::binary);
        std::int16_t frame[2];
        while (in.read(reinterpret_cast<char*>(frame), sizeof frame)) left.push_back(frame[0] / 32768.f);
        return left;
    }
    // Stops the recorder and returns left and right as floats.
    std::vector<float> stopRecording(std::vector<float>* right = nullptr) {
        std::vector<float> left;
        if (recorder_ <= 0) return left;
        kill(recorder_, SIGTERM);
        int status = 0;
        waitpid(recorder_, &status, 0);
        recorder_ = -1;
        std::ifstream in(recording_, std::ios::binary);
        std::int16_t frame[2];
        while (in.read(reinterpret_cast<char*>(frame), sizeof frame)) {
            left.push_back(frame[0] / 32768.f);
            if (right) right->push_back(frame[1] / 32768.f);
        }
        return left;
    }

private:
    bool ok_ = false;
    std::string reason_;
    std::string dir_;
    pid_t pid_ = -1;
    pid_t recorder_ = -1;
    std::string recording_;
};

}  // namespace tembrel::music::test
