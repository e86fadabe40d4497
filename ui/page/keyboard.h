#pragma once
// The page's keyboard map, one handler for the whole window, tried in a
// fixed order: an open dialog keeps its keys; Ctrl/Cmd+S saves even from a
// field; a focused field keeps its keys; then undo and redo, Space, Escape,
// Delete/Backspace on the focused note, the arrows on the focused note
// while the piano grid has focus, and the note keys by character.

#include <QObject>
#include <QPointer>
#include <functional>

#include "composer/ops/composer.h"

class QKeyEvent;
class QWidget;

namespace tembrel::ui {

struct KeyActions {
    std::function<bool()> dialogOpen;
    std::function<void()> save;
    std::function<void(bool redo)> history;
    std::function<void()> playPause;
    std::function<void()> escape;
    // False when no note is focused: the key then goes on.
    std::function<bool()> removeFocusedNote;
    std::function<bool(ArrowKey key, bool shift)> arrow;
    std::function<bool(char32_t key)> noteKey;
};

class KeyboardMap : public QObject {
    Q_OBJECT
public:
    // Listens to key presses meant for the window that holds `page`;
    // `projectName` loses focus before a save so its edit is committed;
    // arrows move notes only while focus is on or in `pianoGrid`.
    KeyboardMap(QWidget* page, QWidget* projectName, QWidget* pianoGrid, KeyActions actions);
    ~KeyboardMap() override;

    // True when the key was taken (its default suppressed).
    bool handleKeyboard(QKeyEvent* event);
    // Whether the focus is in a control that takes typed keys itself.
    static bool typingIn(const QWidget* focus);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> page_, projectName_, pianoGrid_;
    KeyActions actions_;
};

}  // namespace tembrel::ui
