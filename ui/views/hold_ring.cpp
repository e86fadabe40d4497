/*
 * Paints the feedback of a press being held, either as a fixed outline or as a fill and ring that
 * grow with level(). The constructor picks one of the two for good and, for the growing one,
 * starts a timer that repaints until level() reaches 1. Each paint takes its strength from the
 * elapsed time, so late ticks do not slow the growth.
 */
#include "ui/views/hold_ring.h"

#include <QPainter>
#include <algorithm>

#include "ui/theme/theme.h"

namespace tembrel::ui {

namespace {
// The outline sits outside the held thing.
constexpr int OUTLINE = 2;
}  // namespace

HoldRing::HoldRing(QWidget* parent, QRect area, double radius)
    : QWidget(parent), area_(area), radius_(radius), steady_(theme::reducedMotion()) {
    setObjectName("hold-pending");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    // Not a repeat of area_ above: this call also places the widget, and it reads steady_ to do
    // so.
    setArea(area);
    clock_.start();
    if (!steady_) {
        tick_.setTimerType(Qt::PreciseTimer);
        tick_.setInterval(16);
        connect(&tick_, &QTimer::timeout, this, [this] {
            update();
            if (level() >= 1) tick_.stop();
        });
        tick_.start();
    }
    raise();
    show();
}

void HoldRing::setArea(QRect area) {
    area_ = area;
    setGeometry(steady_ ? area.adjusted(-OUTLINE, -OUTLINE, OUTLINE, OUTLINE) : area);
}

double HoldRing::level() const {
    if (steady_) return 1;
    return std::clamp(static_cast<double>(clock_.elapsed()) / HOLD_MS, 0.0, 1.0);
}

void HoldRing::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (steady_) {
        p.setPen(QPen(QColor::fromRgb(theme::ACCENT), OUTLINE));
        p.setBrush(Qt::NoBrush);
        const double half = OUTLINE / 2.0;
        p.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), radius_ + half, radius_ + half);
        return;
    }
    const double t = level();
    const QRectF body(rect());
    // Brighter by up to a fifth: screen a grey over what lies below.
    p.setCompositionMode(QPainter::CompositionMode_Screen);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(0.2f * static_cast<float>(t), 0.2f * static_cast<float>(t), 0.2f * static_cast<float>(t)));
    p.drawRoundedRect(body, radius_, radius_);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    QColor ring = QColor::fromRgb(theme::HOLD_RING);
    ring.setAlphaF(static_cast<float>(t));
    p.setPen(QPen(ring, 3));
    p.setBrush(Qt::NoBrush);
    // A 3 px pen straddles its path, so the 1.5 inset keeps the stroke inside the widget; a radius
    // of 1 would become -0.5 and is held at 0.
    p.drawRoundedRect(body.adjusted(1.5, 1.5, -1.5, -1.5), std::max(0.0, radius_ - 1.5), std::max(0.0, radius_ - 1.5));
}

}  // namespace tembrel::ui
