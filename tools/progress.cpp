/*
 * Turns a fraction and the elapsed time into one line of text and redraws it in place on a
 * terminal. The drawing calls return early when drawing is off; otherwise they take the mutex,
 * then call write, which relies on them for locking. Updates that come too soon are dropped, not
 * queued, so the last fraction may never appear.
 */
#include "tools/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tembrel::cli {

namespace {

constexpr int BAR_WIDTH = 20;
constexpr std::size_t LABEL_WIDTH = 32;
constexpr auto REDRAW_EVERY = std::chrono::milliseconds(100);

// Rounds to whole seconds: 7.4 gives "0:07", 3661 gives "1:01:01".
std::string clockText(double seconds) {
    const long s = std::lround(seconds);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

}  // namespace

std::string progressLine(std::string_view label, double fraction, double elapsedSeconds) {
    // NaN would pass through clamp, and converting it to int is undefined.
    if (!std::isfinite(fraction)) fraction = 0;
    fraction = std::clamp(fraction, 0.0, 1.0);
    std::string line;
    if (!label.empty()) {
        // The end of a long path says more than its start.
        if (label.size() > LABEL_WIDTH) {
            line = "...";
            // Three dots and the last 29 bytes make 32.
            line += label.substr(label.size() - (LABEL_WIDTH - 3));
        } else {
            line = label;
        }
        line += ' ';
    }
    const int filled = static_cast<int>(fraction * BAR_WIDTH);
    line += '[';
    line.append(static_cast<std::size_t>(filled), '#');
    line.append(static_cast<std::size_t>(BAR_WIDTH - filled), '.');
    char tail[48];
    // An estimate from the first percent or the first half second is noise.
    const bool known = fraction >= 0.01 && elapsedSeconds >= 0.5 && std::isfinite(elapsedSeconds);
    // 10 seconds at a quarter done leave 10 * 0.75 / 0.25 = 30.
    const std::string left = known ? clockText(elapsedSeconds * (1 - fraction) / fraction) : "--:--";
    std::snprintf(tail, sizeof tail, "] %3d%%  %s left", static_cast<int>(fraction * 100), left.c_str());
    line += tail;
    return line;
}

ProgressBar::ProgressBar(std::string label, bool enabled, int fd)
    : label_(std::move(label)), fd_(fd), drawing_(enabled && ::isatty(fd) == 1) {}

void ProgressBar::update(double fraction) {
    if (!drawing_) return;
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    // The first draw, also after clear, skips the wait.
    if (shown_ && now - lastDrawn_ < REDRAW_EVERY) return;
    lastDrawn_ = now;
    shown_ = true;
    // The closing escape erases what a longer previous line left behind.
    write("\r" + progressLine(label_, fraction, std::chrono::duration<double>(now - started_).count()) + "\033[K");
}

void ProgressBar::clear() {
    if (!drawing_) return;
    std::lock_guard lock(mutex_);
    if (!shown_) return;
    shown_ = false;
    write("\r\033[K");
}

void ProgressBar::write(std::string_view text) const {
    // Best effort: a bar that cannot be drawn is no reason to fail a render.
    while (!text.empty()) {
        const ssize_t n = ::write(fd_, text.data(), text.size());
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace tembrel::cli
