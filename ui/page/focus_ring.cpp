/*
 * Draws one focus ring over the page, moved to whichever widget should show it. An
 * application-wide event filter notes whether the last input was a key or a press, and passes
 * focus changes to follow(), which picks the target; place() then fits the ring around it. The
 * filter returns false throughout, so it observes events without consuming them.
 */
#include "ui/page/focus_ring.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <algorithm>

#include "ui/theme/theme.h"

namespace tembrel::ui {

namespace {

// Fields that take typing are ringed even when focused by a click; a read-only spin box or a fixed
// combo box is not.
bool isTextField(const QWidget* w) {
    if (qobject_cast<const QLineEdit*>(w)) return true;
    if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(w)) return !spin->isReadOnly();
    if (const auto* combo = qobject_cast<const QComboBox*>(w)) return combo->isEditable();
    return false;
}

bool fromKeyboard(Qt::FocusReason reason) {
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

}  // namespace

FocusRing::FocusRing(QWidget* page) : QWidget(page), page_(page) {
    setObjectName("focus-ring");
    // The ring lies over the page's widgets, so clicks must pass through it, and it must not take
    // focus itself.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
    qApp->installEventFilter(this);
}

FocusRing::~FocusRing() { qApp->removeEventFilter(this); }

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // A modifier alone does not count as keyboard use, so holding Ctrl for a click leaves the
        // flag as it was.
        if (key != Qt::Key_Shift && key != Qt::Key_Control && key != Qt::Key_Alt && key != Qt::Key_Meta)
            keyboard_ = true;
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin:
    case QEvent::TabletPress:
        keyboard_ = false;
        break;
    case QEvent::FocusIn:
        // Window objects that are not widgets can receive FocusIn too, so the type is checked
        // before the cast.
        if (watched->isWidgetType()) follow(static_cast<QWidget*>(watched), static_cast<QFocusEvent*>(event)->reason());
        break;
    case QEvent::FocusOut:
        if (watched == target_) {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            // A popup such as a menu borrows the focus for a while; target and ring stay as they
            // are.
            if (reason == Qt::PopupFocusReason) break;
            // Leaving the window keeps the target, to ring it again on return.
            if (reason != Qt::ActiveWindowFocusReason) target_ = nullptr;
            hide();
        }
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        // A widget gets no Move event when its parent moves, so its ancestors below the page are
        // watched as well.
        if (target_ && watched != this &&
            std::any_of(chain_.begin(), chain_.end(), [watched](const auto& w) { return w == watched; }))
            place();
        break;
    default:
        break;
    }
    return false;
}

void FocusRing::follow(QWidget* widget, Qt::FocusReason reason) {
    // A painted view that draws its own focus inside its frame keeps it.
    const bool ours = widget != page_ && page_->isAncestorOf(widget) && !widget->property("ownFocusRing").toBool();
    const bool visible = ours && (keyboard_ || fromKeyboard(reason) || isTextField(widget) ||
                                  // Focus coming back to the window returns the ring it had.
                                  (reason == Qt::ActiveWindowFocusReason && widget == target_));
    chain_.clear();
    if (!visible) {
        target_ = nullptr;
        hide();
        return;
    }
    target_ = widget;
    for (QWidget* w = widget; w && w != page_; w = w->parentWidget()) chain_.emplace_back(w);
    place();
}

void FocusRing::place() {
    if (!target_ || !target_->isVisible()) {
        hide();
        return;
    }
    const int out = GAP + WIDTH;
    // The target may be nested deeply, so its corner is mapped to page coordinates, the ring's own
    // parent space.
    const QRect area(target_->mapTo(page_, QPoint(0, 0)), target_->size());
    setGeometry(area.adjusted(-out, -out, out, out));
    raise();
    show();
    update();
}

void FocusRing::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgb(theme::ACCENT), WIDTH));
    p.setBrush(Qt::NoBrush);
    // The pen is centred on its path; insetting by half its width keeps the stroke inside the
    // widget, so a width of 2 would inset by 1.
    const double half = WIDTH / 2.0;
    p.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), 9, 9);
}

}  // namespace tembrel::ui
