#pragma once
// The save dialog of the desktop: QFileDialog, opened window-modal without
// blocking the event loop.

#include <QPointer>
#include <QWidget>

#include "host/save/save_dialog.h"

namespace tembrel::app {

class QtSaveDialog final : public host::SaveDialog {
public:
    // The dialog is modal to `window` once it is set.
    void setWindow(QWidget* window) { window_ = window; }
    void show(const host::SaveDialogRequest& request, std::function<void(host::DialogOutcome)> done) override;

private:
    QPointer<QWidget> window_;
};

}  // namespace tembrel::app
