#pragma once
// Runs work on the thread of a Qt object through its event loop.

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include "host/save/executor.h"

namespace tembrel::app {

class QtExecutor final : public host::Executor {
public:
    explicit QtExecutor(QObject* context) : context_(context) {}
    // Safe from any thread; a task posted after the context is gone is dropped.
    void post(std::function<void()> task) override {
        QMetaObject::invokeMethod(context_.data(), std::move(task), Qt::QueuedConnection);
    }

private:
    QPointer<QObject> context_;
};

}  // namespace tembrel::app
