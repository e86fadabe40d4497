/*
 * Turns key presses into calls of the KeyActions callbacks. An event filter on the application
 * picks out the presses delivered in the page's window and hands them to handleKeyboard, which
 * tries the shortcuts one after another. A true result stops the event, so the focused widget does
 * not see it; false lets Qt deliver it as usual. Callbacks may be left empty, since each is tested
 * before it is called.
 */
#include "ui/page/keyboard.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace tembrel::ui {

namespace {

// Ctrl on Linux and Windows, Cmd on macOS (Qt maps Cmd to Control there).
bool command(const QKeyEvent* e) { return e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier); }

}  // namespace

KeyboardMap::KeyboardMap(QWidget* page, QWidget* projectName, QWidget* pianoGrid, KeyActions actions)
    : QObject(page), page_(page), projectName_(projectName), pianoGrid_(pianoGrid), actions_(std::move(actions)) {
    qApp->installEventFilter(this);
}

KeyboardMap::~KeyboardMap() { qApp->removeEventFilter(this); }

// A disabled drop-down counts as not typing. Sliders count although they take no text, because the
// arrow keys move them.
bool KeyboardMap::typingIn(const QWidget* w) {
    if (!w) return false;
    if (const auto* combo = qobject_cast<const QComboBox*>(w)) return combo->isEnabled();
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
           qobject_cast<const QAbstractSlider*>(w) || qobject_cast<const QTextEdit*>(w) ||
           qobject_cast<const QPlainTextEdit*>(w);
}

bool KeyboardMap::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !page_ || !watched->isWidgetType()) return false;
    auto* target = static_cast<QWidget*>(watched);
    QWidget* window = page_->window();
    if (target->window() != window) return false;
    // Once per key: where it is first delivered, not again as it climbs
    // to the parents.
    QWidget* focus = QApplication::focusWidget();
    // Qt sends a key to the window itself when nothing has focus, so in that case the window
    // counts as the first receiver.
    if (focus ? target != focus : target != window) return false;
    return handleKeyboard(static_cast<QKeyEvent*>(event));
}

bool KeyboardMap::handleKeyboard(QKeyEvent* e) {
    if (actions_.dialogOpen && actions_.dialogOpen()) return false;
    const int key = e->key();
    QWidget* focus = QApplication::focusWidget();

    if (command(e) && key == Qt::Key_S) {
        // Taking focus away commits a name being typed before the file is written.
        if (projectName_ && focus == projectName_) projectName_->clearFocus();
        if (actions_.save) actions_.save();
        return true;
    }
    if (typingIn(focus)) return false;

    if (command(e) && key == Qt::Key_Z) {
        if (actions_.history) actions_.history(e->modifiers() & Qt::ShiftModifier);
        return true;
    }
    if (command(e) && key == Qt::Key_Y) {
        if (actions_.history) actions_.history(true);
        return true;
    }
    if (key == Qt::Key_Space) {
        // A held Space repeats: the repeats are taken without toggling playback again, and a
        // focused button does not see them either.
        if (!e->isAutoRepeat() && actions_.playPause) actions_.playPause();
        return true;
    }
    if (key == Qt::Key_Escape) {
        if (actions_.escape) actions_.escape();
        // Not taken: a button or menu may still want it.
        return false;
    }
    if (key == Qt::Key_Delete || key == Qt::Key_Backspace)
        return actions_.removeFocusedNote && actions_.removeFocusedNote();

    const bool onGrid = pianoGrid_ && focus && (focus == pianoGrid_ || pianoGrid_->isAncestorOf(focus));
    if (onGrid && actions_.arrow) {
        std::optional<ArrowKey> arrow;
        switch (key) {
            case Qt::Key_Left: arrow = ArrowKey::Left; break;
            case Qt::Key_Right: arrow = ArrowKey::Right; break;
            case Qt::Key_Up: arrow = ArrowKey::Up; break;
            case Qt::Key_Down: arrow = ArrowKey::Down; break;
            default: break;
        }
        // An arrow that the callback refuses goes on to the checks below instead of being taken.
        if (arrow && actions_.arrow(*arrow, e->modifiers() & Qt::ShiftModifier)) return true;
    }

    // Shift is left out of this test, so a shifted character still reaches noteKey. Repeats are
    // dropped, so a held key gives one call.
    if ((e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier)) || e->isAutoRepeat())
        return false;
    const QString text = e->text();
    // Exactly one UTF-16 unit is accepted: keys that type nothing give empty text, and characters
    // outside the basic plane give two units.
    if (text.size() == 1 && actions_.noteKey) return actions_.noteKey(text.at(0).unicode());
    return false;
}

}  // namespace tembrel::ui
