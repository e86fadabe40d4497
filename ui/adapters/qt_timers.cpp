/*
 * Runs timeouts, intervals and display-frame callbacks on Qt's event loop, and posts tasks to a
 * QObject's thread. Timeouts and intervals get a QTimer apiece in timers_, while frame requests
 * share one repeating timer that is started on demand. Ids come from one counter, so clear can
 * tell which kind it was given.
 */
#include "ui/adapters/qt_timers.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>
#include <QScreen>
#include <cmath>

namespace tembrel::ui {

QtTimers::QtTimers(QObject* parent) : QObject(parent) {
    clock_.start();
    double hz = 60;
    if (QScreen* screen = QGuiApplication::primaryScreen())
        if (screen->refreshRate() >= 30) hz = screen->refreshRate();
    frameTimer_.setTimerType(Qt::PreciseTimer);
    // Without a screen, or with a reported rate below 30, 60 Hz is assumed. Rounding down gives 16
    // ms at 60 Hz and 6 ms at 144 Hz.
    frameTimer_.setInterval(static_cast<int>(std::floor(1000.0 / hz)));
    connect(&frameTimer_, &QTimer::timeout, this, &QtTimers::frame);
}

QtTimers::~QtTimers() {
    for (auto& [id, timer] : timers_) delete timer;
}

Timers::Id QtTimers::setTimeout(double ms, std::function<void()> fn) {
    const Id id = next_++;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(ms < 50 ? Qt::PreciseTimer : Qt::CoarseTimer);
    connect(timer, &QTimer::timeout, this, [this, id, fn = std::move(fn)] {
        auto it = timers_.find(id);
        if (it == timers_.end()) return;
        // The timer is still emitting its signal, so its deletion is deferred. The entry goes
        // before fn runs, so clearing this id from inside fn does nothing.
        it->second->deleteLater();
        timers_.erase(it);
        fn();
    });
    timers_[id] = timer;
    // Rounded up so that a fraction is not cut short: 16.2 becomes 17. Negative delays become 0.
    timer->start(static_cast<int>(std::max(0.0, std::ceil(ms))));
    return id;
}

Timers::Id QtTimers::setInterval(double ms, std::function<void()> fn) {
    const Id id = next_++;
    auto* timer = new QTimer(this);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, std::move(fn));
    timers_[id] = timer;
    // At least 1 ms, since a QTimer at 0 fires on every pass of the event loop.
    timer->start(static_cast<int>(std::max(1.0, std::round(ms))));
    return id;
}

Timers::Id QtTimers::requestFrame(std::function<void(double)> fn) {
    const Id id = next_++;
    frames_.emplace_back(id, std::move(fn));
    if (!frameTimer_.isActive()) frameTimer_.start();
    return id;
}

void QtTimers::clear(Id id) {
    auto it = timers_.find(id);
    if (it != timers_.end()) {
        it->second->stop();
        it->second->deleteLater();
        timers_.erase(it);
        return;
    }
    std::erase_if(frames_, [id](const auto& f) { return f.first == id; });
}

double QtTimers::now() const { return static_cast<double>(clock_.nsecsElapsed()) / 1e6; }

void QtTimers::frame() {
    // Requests made while these run wait for the next frame.
    auto due = std::move(frames_);
    // A moved-from vector has unspecified contents, so it is emptied explicitly before callbacks
    // add to it.
    frames_.clear();
    const double t = now();
    for (auto& [id, fn] : due) fn(t);
    // Callbacks that asked for another frame keep the timer running.
    if (frames_.empty()) frameTimer_.stop();
}

std::function<void(std::function<void()>)> uiPoster(QObject* context) {
    // The QPointer turns null once the context is destroyed, and later tasks are then dropped.
    return [target = QPointer<QObject>(context)](std::function<void()> task) {
        if (target) QMetaObject::invokeMethod(target.data(), std::move(task), Qt::QueuedConnection);
    };
}

}  // namespace tembrel::ui
