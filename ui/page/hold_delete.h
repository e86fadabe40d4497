#pragma once
// Hold-to-delete for touch and pen: a finger or pen held 550 ms on a note
// block or a song clip deletes it. It sees pointer events before every
// other handler of the page. Moving more than 8 px, lifting, scrolling, the
// window losing focus or hiding, a new press or a language change cancels
// it; when the timer fires it checks again that nothing it held on has
// changed (the project record, the selection, the note itself, the
// element). The click that ends a deleting hold is swallowed (800 ms).

#include <QObject>
#include <QPoint>
#include <QEvent>
#include <QPointer>
#include <QPointF>
#include <QWidget>
#include <optional>
#include <string>

#include "composer/util/timers.h"

namespace tembrel {
class Composer;
}

namespace tembrel::ui {

class Page;
class PageViews;

inline constexpr double HOLD_DELETE_MS = 550;
inline constexpr double HOLD_MOVE_TOLERANCE = 8;
inline constexpr double HOLD_SUPPRESS_MS = 800;

class HoldDelete : public QObject {
    Q_OBJECT
public:
    HoldDelete(Page& page, PageViews& views, Composer& composer, Timers& timers);
    ~HoldDelete() override;

    // Ends a pending hold without deleting, taking its mark off.
    void cancelHoldDelete();
    bool pending() const { return hold_.has_value(); }
    // A context menu now must not delete: a hold is pending or a deleting
    // hold has just ended.
    bool isTouchContextMenu() const;

signals:
    // A note hold deleted: the note gesture its press began is abandoned.
    void noteGestureAbandoned();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Hold {
        QPoint start;  // screen
        std::uint64_t generation = 0;
        std::string patternId, trackId;
        std::string noteId;  // empty for a clip
        int clip = -1;
        int step = 0, pitch = 0, length = 0;  // the note at the start
        Timers::Id timer = 0;
    };
    bool press(QWidget* target, QPoint local, QPoint screen);
    bool climbing(QObject* watched, QEvent* event);
    void fire();

    Page& page_;
    PageViews& views_;
    Composer& composer_;
    Timers& timers_;
    std::optional<Hold> hold_;
    double suppressClickUntil_ = 0;
    QPointer<QWidget> pressTarget_;
    QPointF pressAt_;
    QEvent::Type pressType_ = QEvent::None;
};

}  // namespace tembrel::ui
