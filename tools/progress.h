#pragma once
// A progress bar on standard error for the commands that take a while. It
// draws only on a terminal, so logs and pipes never fill with redraws.

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

namespace tembrel::cli {

// One line of the bar, without the carriage return: the label, the bar, the
// percentage and the time left as estimated from the time taken so far
// ("--:--" until there is enough to go on), e.g.
// "song.tbq [##########..........]  50%  0:07 left". At most 79 columns.
std::string progressLine(std::string_view label, double fraction, double elapsedSeconds);

class ProgressBar {
public:
    // Draws on `fd` when `enabled` and the descriptor is a terminal.
    explicit ProgressBar(std::string label, bool enabled = true, int fd = STDERR_FILENO);
    ~ProgressBar() { clear(); }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    bool drawing() const { return drawing_; }
    // Redraws in place, at most ten times a second. Any thread.
    void update(double fraction);
    // Erases the bar, so the next line starts on a clean one.
    void clear();

private:
    using Clock = std::chrono::steady_clock;
    void write(std::string_view text) const;

    std::string label_;
    int fd_;
    bool drawing_;
    bool shown_ = false;
    Clock::time_point started_ = Clock::now();
    Clock::time_point lastDrawn_{};
    std::mutex mutex_;
};

}  // namespace tembrel::cli
