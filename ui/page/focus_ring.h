#pragma once
// The keyboard focus ring: a 2 px accent outline 3 px outside whatever
// holds focus on the page, drawn by one overlay so that no control changes
// size or look for it. Shown as browsers show :focus-visible: while the
// keyboard was used last (a key pressed since the last press of a mouse,
// finger or pen), and on text fields however they got focus; a click on
// a button shows none.

#include <QPointer>
#include <QWidget>
#include <vector>

namespace tembrel::ui {

class FocusRing : public QWidget {
    Q_OBJECT
public:
    // Lives on `page` and follows focus among its descendants.
    explicit FocusRing(QWidget* page);
    ~FocusRing() override;
    // What the ring is around, while shown.
    QWidget* target() const { return isVisible() ? target_.data() : nullptr; }

    static constexpr int GAP = 3;
    static constexpr int WIDTH = 2;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void follow(QWidget* widget, Qt::FocusReason reason);
    void place();

    QWidget* page_;
    QPointer<QWidget> target_;
    // The target and its ancestors up to the page: any of them moving or
    // hiding moves or hides the ring.
    std::vector<QPointer<QWidget>> chain_;
    bool keyboard_ = false;
};

}  // namespace tembrel::ui
