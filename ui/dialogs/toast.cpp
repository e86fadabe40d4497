#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QPointer>
#include <algorithm>

#include "ui/dialogs/dialogs.h"
#include "ui/theme/theme.h"

namespace tembrel::ui {

namespace {

constexpr int SIDE_MARGIN = 32;  // the toast keeps 16 px from each side

QString hex(QRgb rgb) { return QColor::fromRgba(rgb).name(QColor::HexRgb); }

}  // namespace

Toast::Toast(QWidget* page, Timers& timers) : QLabel(page), timers_(timers) {
    setObjectName(QStringLiteral("toast"));
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setContentsMargins(16, 10, 16, 10);
    setStyleSheet(QStringLiteral("QLabel#toast { font-size: 13px; color: %1; background: %2; border-radius: 8px; }")
                      .arg(hex(theme::TOAST_TEXT), hex(theme::TOAST_BG)));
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
    QLabel::show();
    place();
    raise();
    // An open dialog and its backdrop still cover the notice.
    for (auto* modal : parentWidget()->findChildren<Modal*>(Qt::FindDirectChildrenOnly))
        if (modal->isOpen()) modal->raise();

    timers_.clear(timer_);
    timer_ = timers_.setTimeout(SHOW_MS, [self = QPointer<Toast>(this)] {
        if (!self) return;
        self->timer_ = 0;
        self->shown_ = false;
        self->QLabel::hide();
    });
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
    QSize size = sizeHint();
    if (size.width() > widest) {
        setWordWrap(true);
        size = QSize(widest, heightForWidth(widest));
    }
    setGeometry((page->width() - size.width()) / 2, page->height() - bottom_ - size.height(), size.width(),
                size.height());
}

}  // namespace tembrel::ui
