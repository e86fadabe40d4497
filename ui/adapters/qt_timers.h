#pragma once
// The composer's timers on Qt's event loop, with display frames paced at
// the screen's refresh rate. UI thread only.

#include <QObject>
#include <QElapsedTimer>
#include <QTimer>
#include <map>
#include <vector>

#include "composer/util/timers.h"

namespace tembrel::ui {

class QtTimers final : public QObject, public Timers {
public:
    explicit QtTimers(QObject* parent = nullptr);
    ~QtTimers() override;

    Id setTimeout(double ms, std::function<void()> fn) override;
    Id setInterval(double ms, std::function<void()> fn) override;
    Id requestFrame(std::function<void(double)> fn) override;
    void clear(Id id) override;
    double now() const override;

private:
    void frame();

    QElapsedTimer clock_;
    Id next_ = 1;
    std::map<Id, QTimer*> timers_;
    std::vector<std::pair<Id, std::function<void(double)>>> frames_;
    QTimer frameTimer_;
};

// Posts work to the UI thread; safe from any thread.
std::function<void(std::function<void()>)> uiPoster(QObject* context);

}  // namespace tembrel::ui
