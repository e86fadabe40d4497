/*
 * Shows a short notice near the bottom of the page and fades it in and out. show() writes the
 * text, starts the fade and sets the timeout that later starts the fade out. Each fade step
 * derives level_ from the clock, and level_ drives both the painted opacity and the position.
 * shown_ holds the direction of the fade, so it must be set before fade() is called.
 */
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPointer>
#include <algorithm>
#include <cmath>

#include "ui/dialogs/dialogs.h"
#include "ui/theme/theme.h"

namespace tembrel::ui {

namespace {

constexpr int SIDE_MARGIN = 32;  // the toast keeps 16 px from each side

}  // namespace

Toast::Toast(QWidget* page, Timers& timers) : QLabel(page), timers_(timers) {
    setObjectName(QStringLiteral("toast"));
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setContentsMargins(16, 10, 16, 10);
    // Painted here, so the fade reaches the fill, the text and the shadow
    // (which the effect takes from what is painted).
    setStyleSheet(QStringLiteral("QLabel#toast { font-size: 13px; }"));
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 6);
    shadow->setColor(QColor(0, 0, 0, 90));
    setGraphicsEffect(shadow);
    setAccessibleDescription(QStringLiteral("status"));
    page->installEventFilter(this);
    QLabel::hide();
}

void Toast::show(const QString& text) {
    setText(text);
    setAccessibleName(text);
    shown_ = true;
    // Qualified because show(const QString&) hides the base class's show().
    QLabel::show();
    fade(true);
    raise();
    // An open dialog and its backdrop still cover the notice.
    for (auto* modal : parentWidget()->findChildren<Modal*>(Qt::FindDirectChildrenOnly))
        if (modal->isOpen()) modal->raise();

    // A new notice cancels the old timeout, which would otherwise cut it short: a second call at
    // 2000 ms keeps the toast up until 5200 ms.
    timers_.clear(timer_);
    timer_ = timers_.setTimeout(SHOW_MS, [self = QPointer<Toast>(this)] {
        if (!self) return;
        self->timer_ = 0;
        self->shown_ = false;
        self->fade(false);
    });
}

void Toast::fade(bool in) {
    if (frame_) timers_.clear(frame_);
    frame_ = 0;
    // Starts from the current level, so a fade out interrupted at 0.4 rises from 0.4 without a
    // jump.
    fadeFrom_ = level_;
    fadeStart_ = timers_.now();
    if (theme::reducedMotion()) {
        fadeFrom_ = in ? 1 : 0;
        // Moves the start back by a full fade, so the first step already reaches the end.
        fadeStart_ -= FADE_MS;
    }
    fadeFrame();
}

// After 50 of 200 ms, t is 0.25 and a fade in from 0 stands at level 0.25. Frames are requested
// until t reaches 1; only then is a toast on its way out hidden.
void Toast::fadeFrame() {
    frame_ = 0;
    const double t = std::clamp((timers_.now() - fadeStart_) / FADE_MS, 0.0, 1.0);
    const double target = shown_ ? 1 : 0;
    level_ = fadeFrom_ + (target - fadeFrom_) * t;
    place();
    update();
    if (t < 1) {
        frame_ = timers_.requestFrame([self = QPointer<Toast>(this)](double) {
            if (self) self->fadeFrame();
        });
    } else if (!shown_) {
        QLabel::hide();
    }
}

void Toast::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(level_);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgb(theme::TOAST_BG));
    p.drawRoundedRect(QRectF(rect()), 8, 8);
    p.setPen(QColor::fromRgb(theme::TOAST_TEXT));
    p.setFont(font());
    // Uses the same wrap flag that place() set while measuring, so the text fits the box.
    p.drawText(contentsRect(), static_cast<int>(alignment()) | (wordWrap() ? Qt::TextWordWrap : 0), text());
}

void Toast::setBottomOffset(int px) {
    bottom_ = px;
    place();
}

bool Toast::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) place();
    return QLabel::eventFilter(watched, event);
}

void Toast::place() {
    QWidget* page = parentWidget();
    const int widest = std::max(0, page->width() - SIDE_MARGIN);
    // One line when it fits; wrapped at the widest width otherwise.
    setWordWrap(false);
    // Measured with wrapping off, to get the width of the single line. On a page 600 wide, up to
    // 568 fits.
    QSize size = sizeHint();
    if (size.width() > widest) {
        setWordWrap(true);
        size = QSize(widest, heightForWidth(widest));
    }
    // At level 0.25 the toast sits 9 px below its final place, at level 1 exactly on it.
    const int sunk = static_cast<int>(std::lround(RISE * (1 - level_)));
    setGeometry((page->width() - size.width()) / 2, page->height() - bottom_ - size.height() + sunk, size.width(),
                size.height());
}

}  // namespace tembrel::ui
