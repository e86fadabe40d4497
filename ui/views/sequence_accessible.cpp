// The step grid is painted, so its cells exist for assistive technology
// only through these interfaces: the content's accessible lists the ruler
// label, then each track's label widget followed by that track's cells.
// Cell interfaces are cached by id like an item view's, and dropped
// whenever the content is given new data.

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>
#include <mutex>

#include "ui/views/sequence_view.h"

namespace tembrel::ui {

namespace {

// One painted cell as a checkable button. It stores only its row, its step and the generation it
// was made in, and asks the content for its name, place and state at each call, so it holds no
// copy that could age.
class SequenceCell : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    SequenceCell(SequenceContent* content, int track, int step)
        : content_(content), generation_(content->generation()), track_(track), step_(step) {}

    // The pointer turns null when the content is destroyed, and setData raises the generation, so
    // an interface still held by a client after either event reports itself invalid instead of
    // reading another track's step. Callers below test this first because on() and cellName index
    // the track list.
    bool isValid() const override {
        return content_ && content_->generation() == generation_ && track_ < static_cast<int>(content_->data().tracks.size()) &&
               step_ < content_->data().length;
    }
    // No QObject stands behind a cell. SequenceAccessible::indexOfChild relies on this null to
    // tell cells from the ruler and track labels.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return content_ ? content_->window()->windowHandle() : nullptr; }

    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(content_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    QString text(QAccessible::Text t) const override {
        if (!isValid()) return {};
        if (t == QAccessible::Name) return content_->cellName(track_, step_);
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override {
        if (!isValid()) return {};
        const QRect r = content_->cellRect(track_, step_);
        return QRect(content_->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.checkable = true;
        s.checked = on();
        if (!content_->isVisible()) s.invisible = true;
        // visibleGrid leaves out the strip under the pinned labels, so a cell scrolled beneath
        // them counts as offscreen too.
        if (!content_->cellRect(track_, step_).intersects(content_->visibleGrid())) s.offscreen = true;
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override { return {pressAction(), toggleAction()}; }
    // Press and toggle do the same: they emit the signal a mouse click emits, and the checked
    // state changes only once new data arrives. Other names are ignored.
    void doAction(const QString& name) override {
        if (!isValid() || (name != pressAction() && name != toggleAction())) return;
        emit content_->cellActivated(StepKey{content_->data().tracks[static_cast<size_t>(track_)].id, step_});
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    bool on() const {
        const auto& t = content_->data().tracks[static_cast<size_t>(track_)];
        return static_cast<size_t>(step_) < t.on.size() && t.on[static_cast<size_t>(step_)];
    }

    QPointer<SequenceContent> content_;
    int generation_;
    int track_;
    int step_;
};

class SequenceAccessible : public QAccessibleWidget {
public:
    explicit SequenceAccessible(SequenceContent* content) : QAccessibleWidget(content, QAccessible::Pane) {}
    // The registered cells sit in Qt's accessible cache, not in this object, so they have to be
    // removed from there by id.
    ~SequenceAccessible() override { drop(); }

    int childCount() const override { return 1 + rows() * (1 + steps()); }

    // Each row takes 1 + steps() places after the ruler label. With 16 steps, index 20 gives 19 /
    // 17 = row 1 and 19 % 17 = 2, which is step 1 of that row, since place 0 is the label.
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        if (index == 0) return QAccessible::queryAccessibleInterface(content()->rulerLabel());
        const int row = (index - 1) / (1 + steps());
        const int within = (index - 1) % (1 + steps());
        if (within == 0) return QAccessible::queryAccessibleInterface(content()->label(row));
        return cell(row, within - 1);
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child) return -1;
        if (QObject* object = child->object()) {
            if (object == content()->rulerLabel()) return 0;
            for (int row = 0; row < rows(); ++row)
                if (object == content()->label(row)) return 1 + row * (1 + steps());
            return -1;
        }
        // Old cells are dropped before the search, so an interface from earlier data is not found
        // under a place it no longer has.
        sync();
        const QAccessible::Id id = QAccessible::uniqueId(const_cast<QAccessibleInterface*>(child));
        // The key is row * steps + step, and this turns it back into a child index: with 16 steps,
        // key 17 is row 1, step 1, so 1 + 17 + 1 + 1 = 20, the inverse of child().
        for (auto it = cells_.cbegin(); it != cells_.cend(); ++it)
            if (it.value() == id) return 1 + (it.key() / steps()) * (1 + steps()) + 1 + it.key() % steps();
        return -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint point = content()->mapFromGlobal(QPoint(x, y));
        if (content()->rulerLabel()->geometry().contains(point))
            return QAccessible::queryAccessibleInterface(content()->rulerLabel());
        for (int row = 0; row < rows(); ++row) {
            QWidget* label = content()->label(row);
            if (label->isVisible() && label->geometry().contains(point)) return QAccessible::queryAccessibleInterface(label);
        }
        if (auto hit = content()->cellAt(point)) return cell(hit->first, hit->second);
        return nullptr;
    }

private:
    SequenceContent* content() const { return static_cast<SequenceContent*>(widget()); }
    int rows() const { return static_cast<int>(content()->data().tracks.size()); }
    // At least 1, because child() and indexOfChild divide by it and a pattern may have length 0.
    int steps() const { return std::max(content()->data().length, 1); }

    // A new generation of data makes every cached cell stale.
    void sync() const {
        if (generation_ == content()->generation()) return;
        drop();
        generation_ = content()->generation();
    }
    // Const, like sync and cell, because the lookups that trigger it are const; the cache members
    // are mutable for that reason.
    void drop() const {
        for (QAccessible::Id id : std::as_const(cells_)) QAccessible::deleteAccessibleInterface(id);
        cells_.clear();
    }

    // Cells are made on first request. Registering hands the interface to Qt, which then owns it,
    // and only the id is kept here; a repeated request for the same key returns the same
    // interface.
    QAccessibleInterface* cell(int row, int step) const {
        sync();
        const int key = row * steps() + step;
        if (auto it = cells_.constFind(key); it != cells_.cend()) return QAccessible::accessibleInterface(it.value());
        auto* iface = new SequenceCell(content(), row, step);
        const QAccessible::Id id = QAccessible::registerAccessibleInterface(iface);
        cells_.insert(key, id);
        return iface;
    }

    mutable QHash<int, QAccessible::Id> cells_;
    mutable int generation_ = -1;
};

// Qt offers each installed factory a class name and object; null for anything but the content lets
// other factories answer.
QAccessibleInterface* sequenceFactory(const QString& className, QObject* object) {
    if (className == QLatin1String(SequenceContent::staticMetaObject.className()) && object && object->isWidgetType())
        return new SequenceAccessible(static_cast<SequenceContent*>(object));
    return nullptr;
}

}  // namespace

void installSequenceAccessibleFactory() {
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(sequenceFactory); });
}

}  // namespace tembrel::ui
