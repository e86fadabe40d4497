#pragma once
// The look of a touch or pen hold on a note or a clip: over the hold's
// 0.55 s it grows linearly into an inset 3 px ring and a brighter body,
// then stays; with reduced motion it is a steady 2 px accent outline.
// A child laid over the held thing, so neither view repaints for it.

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

namespace tembrel::ui {

inline constexpr int HOLD_MS = 550;

class HoldRing : public QWidget {
    Q_OBJECT
public:
    // Over `area` of `parent` (its coordinates), rounded by `radius`;
    // shown at once, the animation starting now.
    HoldRing(QWidget* parent, QRect area, double radius);
    // 0 at the start, 1 from HOLD_MS on (at once under reduced motion).
    double level() const;
    bool steady() const { return steady_; }
    // The held thing's rectangle in the parent, as given.
    QRect area() const { return area_; }
    // Follows the held thing when its view is laid out again.
    void setArea(QRect area);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect area_;
    double radius_;
    bool steady_;
    QElapsedTimer clock_;
    QTimer tick_;
};

}  // namespace tembrel::ui
