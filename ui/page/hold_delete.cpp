#include "ui/page/hold_delete.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QPushButton>
#include <QTabletEvent>
#include <cmath>

#include "composer/i18n/i18n.h"
#include "composer/ops/composer.h"
#include "ui/dialogs/dialogs.h"
#include "ui/page/page.h"
#include "ui/views/page_views.h"
#include "ui/views/piano_roll.h"

namespace tembrel::ui {

namespace {

bool touchOrPen(const QPointerEvent* e) {
    const auto type = e->pointingDevice() ? e->pointingDevice()->type() : QInputDevice::DeviceType::Mouse;
    return type == QInputDevice::DeviceType::TouchScreen || type == QInputDevice::DeviceType::Stylus ||
           type == QInputDevice::DeviceType::Airbrush;
}

const Note* findNote(const Composer& c, const std::string& patternId, const std::string& trackId, const std::string& id) {
    const Pattern* p = c.project().findPattern(patternId);
    const auto* list = p ? p->find(trackId) : nullptr;
    if (!list) return nullptr;
    for (const Note& n : *list)
        if (n.id == id) return &n;
    return nullptr;
}

}  // namespace

HoldDelete::HoldDelete(Page& page, PageViews& views, Composer& composer, Timers& timers)
    : QObject(&page), page_(page), views_(views), composer_(composer), timers_(timers) {
    qApp->installEventFilter(this);
}

HoldDelete::~HoldDelete() {
    qApp->removeEventFilter(this);
    if (hold_) timers_.clear(hold_->timer);
}

bool HoldDelete::isTouchContextMenu() const { return hold_ || timers_.now() < suppressClickUntil_; }

void HoldDelete::cancelHoldDelete() {
    if (!hold_) return;
    timers_.clear(hold_->timer);
    if (hold_->noteId.empty())
        views_.setClipHoldPending(-1);
    else
        page_.piano->setHoldPending({});
    hold_.reset();
}

bool HoldDelete::climbing(QObject* watched, QEvent* event) {
    // A press nobody took is offered to each parent in turn: act on it once,
    // where it first landed. A pen's press climbs as fresh copies with no
    // time stamp, so the same press is told by its kind and place: a new
    // press lands on the deepest widget first, never on a parent.
    auto* w = static_cast<QWidget*>(watched);
    const QPointF at = static_cast<QSinglePointEvent*>(event)->globalPosition();
    if (event->type() == pressType_ && at == pressAt_ && pressTarget_ && w != pressTarget_ &&
        w->isAncestorOf(pressTarget_))
        return true;
    pressType_ = event->type();
    pressAt_ = at;
    pressTarget_ = w;
    return false;
}

bool HoldDelete::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::TabletPress: {
            // A pen reaches widgets as tablet events first; when nothing
            // takes them, Qt repeats them as mouse events from the same pen,
            // which start the same hold again.
            auto* e = static_cast<QSinglePointEvent*>(event);
            if (!watched->isWidgetType() || static_cast<QWidget*>(watched)->window() != page_.window()) break;
            if (climbing(watched, event)) break;
            // The click that ends a deleting hold stops here.
            if (timers_.now() < suppressClickUntil_) return true;
            cancelHoldDelete();
            suppressClickUntil_ = 0;
            if (e->button() == Qt::LeftButton && touchOrPen(e))
                press(static_cast<QWidget*>(watched), e->position().toPoint(), e->globalPosition().toPoint());
            break;
        }
        case QEvent::MouseMove:
        case QEvent::TabletMove:
            if (hold_) {
                const QPointF d = static_cast<QSinglePointEvent*>(event)->globalPosition() - QPointF(hold_->start);
                if (std::hypot(d.x(), d.y()) > HOLD_MOVE_TOLERANCE) cancelHoldDelete();
            }
            break;
        case QEvent::TabletRelease:
        case QEvent::MouseButtonRelease:
            if (suppressClickUntil_ > 0 && timers_.now() < suppressClickUntil_) {
                // A pen's lift comes again as a mouse release: that one ends it.
                if (event->type() == QEvent::MouseButtonRelease) suppressClickUntil_ = 0;
                // The pressed button (a clip drawn anew in the deleted one's
                // place) must not stay drawn down without its release.
                if (auto* button = qobject_cast<QAbstractButton*>(pressTarget_.data())) button->setDown(false);
                return true;
            }
            cancelHoldDelete();
            break;
        case QEvent::TouchCancel:
        case QEvent::Wheel:
        case QEvent::WindowDeactivate:
        case QEvent::Hide:
            if (hold_ && (event->type() != QEvent::Hide || watched == page_.window())) cancelHoldDelete();
            break;
        default: break;
    }
    return false;
}

bool HoldDelete::press(QWidget* target, QPoint local, QPoint screen) {
    Hold hold;
    hold.start = screen;
    hold.generation = composer_.projectGeneration();
    hold.patternId = composer_.editor().selectedPattern;
    hold.trackId = composer_.editor().selectedTrack;
    PianoRoll* roll = page_.piano;
    if (target == roll->grid()) {
        const PianoHit hit = roll->hitTest(target->mapTo(roll, local));
        // Not on the resize handle: that press is a resize.
        if (hit.kind != PianoHit::Kind::Note) return false;
        const Note* n = findNote(composer_, hold.patternId, hold.trackId, hit.noteId);
        if (!n) return false;
        hold.noteId = hit.noteId;
        hold.step = n->step, hold.pitch = n->pitch, hold.length = n->length;
    } else if (auto* b = qobject_cast<QPushButton*>(target); b && b->property("cls").toString() == "clip") {
        hold.clip = b->property("dataClip").toInt();
    } else {
        return false;
    }
    hold.timer = timers_.setTimeout(HOLD_DELETE_MS, [this] { fire(); });
    hold_ = std::move(hold);
    if (hold_->noteId.empty())
        views_.setClipHoldPending(hold_->clip);
    else
        roll->setHoldPending(hold_->noteId);
    return true;
}

void HoldDelete::fire() {
    if (!hold_) return;
    hold_->timer = 0;
    const Hold hold = *hold_;
    // The hold's mark: gone with a redraw, or to be taken off now.
    const bool marked = hold.noteId.empty() ? views_.clipHoldRing() != nullptr : page_.piano->holdRing() != nullptr;
    cancelHoldDelete();
    if (!marked || composer_.projectGeneration() != hold.generation) return;
    if (hold.noteId.empty()) {
        if (hold.clip < 0 || static_cast<std::size_t>(hold.clip) >= composer_.project().song.size()) return;
    } else {
        if (composer_.editor().selectedPattern != hold.patternId || composer_.editor().selectedTrack != hold.trackId)
            return;
        const Note* n = findNote(composer_, hold.patternId, hold.trackId, hold.noteId);
        if (!n || n->step != hold.step || n->pitch != hold.pitch || n->length != hold.length) return;
    }
    suppressClickUntil_ = timers_.now() + HOLD_SUPPRESS_MS;
    if (hold.noteId.empty()) {
        if (composer_.removeSongClip(hold.clip)) page_.toast->show(QString::fromStdString(tembrel::tr("Bagian dihapus")));
    } else {
        emit noteGestureAbandoned();
        if (composer_.removeNote(hold.noteId)) page_.toast->show(QString::fromStdString(tembrel::tr("Nada dihapus")));
    }
}

}  // namespace tembrel::ui
