#pragma once
// The four dialogs and the toast.

#include <QLabel>
#include <functional>
#include <string>
#include <string_view>

#include "composer/util/timers.h"
#include "ui/dialogs/modal.h"

class QCheckBox;
class QComboBox;
class QSpinBox;

namespace tembrel::ui {

// A key cap: 11 px text, #393939 fill, #5b5b5b border 2 px at the bottom.
// translate: the text is a message key.
QLabel* keyCap(QWidget* parent, std::string_view text, bool translate);

// `help-dialog`.
class HelpDialog : public Modal {
    Q_OBJECT
public:
    explicit HelpDialog(QWidget* page);
};

// `export-dialog`: its controls, driven by the exporter through the
// export adapter.
class ExportDialogWidget : public Modal {
    Q_OBJECT
public:
    explicit ExportDialogWidget(QWidget* page);
    QComboBox* source() const { return source_; }    // export-source: "pattern", "song"
    QSpinBox* repeat() const { return repeat_; }     // export-repeat 1..16
    QCheckBox* tail() const { return tail_; }        // export-tail
    QLabel* estimate() const { return estimate_; }   // export-estimate
    QLabel* status() const { return status_; }       // export-status
    QPushButton* render() const { return render_; }  // export-render

private:
    QComboBox* source_;
    QSpinBox* repeat_;
    QCheckBox* tail_;
    QLabel* estimate_;
    QLabel* status_;
    QPushButton* render_;
};

// `confirm-dialog` and confirmAction: one pending callback; a newer
// question replaces an unanswered one; only "Lanjutkan" runs it.
class ConfirmDialog : public Modal {
    Q_OBJECT
public:
    explicit ConfirmDialog(QWidget* page);
    void ask(const std::string& title, const std::string& message, std::function<void()> onContinue);
    bool pending() const { return static_cast<bool>(callback_); }
    QPushButton* continueButton() const { return continue_; }  // confirm-action

private:
    std::function<void()> callback_;
    QPushButton* continue_;
};

// `sample-dialog`.
class SampleDialog : public Modal {
    Q_OBJECT
public:
    explicit SampleDialog(QWidget* page);
    QComboBox* mode() const { return mode_; }          // sample-mode: "drum", "melodic"
    QWidget* rootField() const { return rootField_; }  // sample-root-field
    QComboBox* root() const { return root_; }          // sample-root
    QLabel* status() const { return status_; }         // sample-status
    QPushButton* choose() const { return choose_; }    // choose-audio

private:
    QComboBox* mode_;
    QWidget* rootField_;
    QComboBox* root_;
    QLabel* status_;
    QPushButton* choose_;
};

// `toast`: the one transient notice, above everything, never taking input.
class Toast : public QLabel {
    Q_OBJECT
public:
    static constexpr double SHOW_MS = 3200;
    Toast(QWidget* page, Timers& timers);
    // Shows text (already translated, plain) for 3200 ms from this call.
    void show(const QString& text);
    bool shown() const { return shown_; }
    // Distance from the bottom edge (48 px; 35 at 600 px and below).
    void setBottomOffset(int px);

    // 0 hidden .. 1 fully shown: fades in over 0.2 s while rising the
    // last 12 px into place, and out the same way (at once with reduced motion).
    double level() const { return level_; }
    static constexpr double FADE_MS = 200;
    static constexpr int RISE = 12;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void place();
    void fade(bool in);
    void fadeFrame();
    Timers& timers_;
    Timers::Id timer_ = 0;
    Timers::Id frame_ = 0;
    bool shown_ = false;
    int bottom_ = 48;
    double level_ = 0;
    double fadeFrom_ = 0;
    double fadeStart_ = 0;
};

}  // namespace tembrel::ui
