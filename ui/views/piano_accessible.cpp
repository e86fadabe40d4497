// The keys and notes are painted, so assistive technology sees them
// through interfaces made here: the key column and the grid each list
// their items as children, the way item views expose their cells.

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>
#include <QWindow>

#include "ui/views/piano_roll.h"

namespace tembrel::ui {

namespace {

// A key (child of the key column) or a note (child of the grid). It reads
// its data live; a note item stops being valid once the grid is redrawn.
class PianoItem : public QAccessibleInterface {
public:
    // The kind also fixes the owner's type: a Key belongs to a PianoContent and a Note to a
    // PianoGrid. The methods below cast owner_ with static_cast on that basis, so the two must be
    // paired correctly at construction.
    enum class Kind { Key, Note };

    PianoItem(QWidget* owner, Kind kind, int index, int generation)
        : owner_(owner), kind_(kind), index_(index), generation_(generation) {}

    Kind kind() const { return kind_; }
    int index() const { return index_; }
    QWidget* owner() const { return owner_; }

    // A key depends on its row alone. A note must also match the grid's generation: an item made
    // at generation 4 for index 2 turns invalid at generation 5, even if the new list still has a
    // third note.
    bool isValid() const override {
        if (!owner_ || index_ < 0) return false;
        if (kind_ == Kind::Key) return index_ < theme::PIANO_ROWS;
        auto* grid = static_cast<PianoGrid*>(owner_.data());
        return grid->generation() == generation_ && index_ < static_cast<int>(grid->data().notes.size());
    }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return owner_ ? owner_->window()->windowHandle() : nullptr; }

    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(owner_); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    // Only the name has text. Key names need their own bounds check, because isValid() compares a
    // key with PIANO_ROWS and not with the length of keyAccessible.
    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name || !isValid()) return {};
        const auto i = static_cast<std::size_t>(index_);
        if (kind_ == Kind::Key) {
            const PianoData& d = static_cast<PianoContent*>(owner_.data())->roll()->data();
            return i < d.keyAccessible.size() ? d.keyAccessible[i] : QString();
        }
        return static_cast<PianoGrid*>(owner_.data())->data().notes[i].accessibleName;
    }
    void setText(QAccessible::Text, const QString&) override {}

    // In the owner's coordinates. Empty for an invalid item, and also for a valid note whose pitch
    // lies outside the range shown.
    QRect localRect() const {
        if (!isValid()) return {};
        if (kind_ == Kind::Key) return static_cast<PianoContent*>(owner_.data())->keyRect(index_);
        return static_cast<PianoGrid*>(owner_.data())->noteBlock(static_cast<std::size_t>(index_));
    }
    // In screen coordinates. The empty check comes first, so owner_ is not dereferenced once the
    // widget is gone.
    QRect rect() const override {
        const QRect local = localRect();
        if (local.isEmpty()) return {};
        return {owner_->mapToGlobal(local.topLeft()), local.size()};
    }

    QAccessible::Role role() const override {
        return kind_ == Kind::Key ? QAccessible::Button : QAccessible::ListItem;
    }

    QAccessible::State state() const override {
        QAccessible::State s;
        // This has to come first: the code below dereferences owner_ and indexes the notes without
        // checking again.
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        const QRect local = localRect();
        // visibleRegion() leaves out what the scroll area clips, so an item scrolled out of view
        // counts as offscreen although it still has a rectangle.
        if (local.isEmpty() || !owner_->isVisible() || !owner_->visibleRegion().intersects(local)) s.offscreen = true;
        if (kind_ == Kind::Note) {
            auto* grid = static_cast<PianoGrid*>(owner_.data());
            const PianoData& d = grid->data();
            s.selectable = true;
            s.focusable = true;
            // Selection and focus both follow the focused note in the data, whether or not the
            // grid has keyboard focus.
            if (d.focusedNote && *d.focusedNote == d.notes[static_cast<std::size_t>(index_)].id) {
                s.selected = true;
                s.focused = true;
            }
        }
        return s;
    }

private:
    // Becomes null when the widget is destroyed, which makes an item still held by a client report
    // itself invalid.
    QPointer<QWidget> owner_;
    Kind kind_;
    int index_;
    int generation_;
};

// Item interfaces live in the accessibility cache under an id, so a client
// can hold on to them; a container keeps the ids it made and drops them
// when its items change.
class ItemCache {
public:
    ~ItemCache() { clear(); }
    void clear() {
        for (QAccessible::Id id : std::as_const(ids_)) QAccessible::deleteAccessibleInterface(id);
        ids_.clear();
    }
    // Returns the item already registered for this index, or makes one if there is none or its id
    // no longer resolves. The index is the only key, so a caller whose items depend on the
    // generation must clear the cache before asking with a new one.
    QAccessibleInterface* get(QWidget* owner, PianoItem::Kind kind, int index, int generation) {
        if (auto found = ids_.constFind(index); found != ids_.constEnd())
            if (QAccessibleInterface* item = QAccessible::accessibleInterface(*found)) return item;
        auto* item = new PianoItem(owner, kind, index, generation);
        ids_.insert(index, QAccessible::registerAccessibleInterface(item));
        return item;
    }

private:
    QHash<int, QAccessible::Id> ids_;
};

// The grid: one child per note, in list order.
class PianoGridAccessible : public QAccessibleWidget {
public:
    // An area that takes its own keys. Not the Application role: the Linux
    // bridge reports that as the program itself, which hides the notes and
    // turns the tree into a loop.
    explicit PianoGridAccessible(PianoGrid* grid) : QAccessibleWidget(grid, QAccessible::Pane) {}

    PianoGrid* grid() const { return static_cast<PianoGrid*>(widget()); }

    int childCount() const override { return static_cast<int>(grid()->data().notes.size()); }

    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        // Items of an earlier drawing are dropped at the first request after it, not at the redraw
        // itself. In between, their generation check already makes them invalid.
        if (generation_ != grid()->generation()) {
            cache_.clear();
            generation_ = grid()->generation();
        }
        return cache_.get(grid(), PianoItem::Kind::Note, index, generation_);
    }

    // A stale note item gives -1, since its old index may now stand for a different note.
    int indexOfChild(const QAccessibleInterface* child) const override {
        auto* item = dynamic_cast<const PianoItem*>(child);
        if (!item || item->owner() != grid() || item->kind() != PianoItem::Kind::Note || !item->isValid()) return -1;
        return item->index();
    }

    // Takes screen coordinates. Where notes overlap, noteAt() gives the one painted on top.
    QAccessibleInterface* childAt(int x, int y) const override {
        const int index = grid()->noteAt(grid()->mapFromGlobal(QPoint(x, y)));
        return index >= 0 ? child(index) : nullptr;
    }

    // The grid keeps the keyboard focus itself; the focused note is found by its id and reported
    // as the child that has it.
    QAccessibleInterface* focusChild() const override {
        if (!grid()->hasFocus()) return nullptr;
        const PianoData& d = grid()->data();
        if (!d.focusedNote) return nullptr;
        for (std::size_t i = 0; i < d.notes.size(); ++i)
            if (d.notes[i].id == *d.focusedNote) return child(static_cast<int>(i));
        return nullptr;
    }

private:
    // Mutable because child() is const in Qt's interface but fills the cache as items are asked
    // for.
    mutable ItemCache cache_;
    mutable int generation_ = -1;
};

// The content: the 25 keys, then the grid.
class PianoContentAccessible : public QAccessibleWidget {
public:
    explicit PianoContentAccessible(PianoContent* content) : QAccessibleWidget(content, QAccessible::Pane) {}

    PianoContent* content() const { return static_cast<PianoContent*>(widget()); }
    PianoGrid* grid() const { return content()->roll()->grid(); }

    // Children 0 to PIANO_ROWS - 1 are the keys from the top down, and index PIANO_ROWS is the
    // grid.
    int childCount() const override { return theme::PIANO_ROWS + 1; }

    QAccessibleInterface* child(int index) const override {
        if (index == theme::PIANO_ROWS) return QAccessible::queryAccessibleInterface(grid());
        if (index < 0 || index > theme::PIANO_ROWS) return nullptr;
        // Keys use a fixed generation of 0: they look up their name by row at each call, so the
        // same items serve across redraws.
        return cache_.get(content(), PianoItem::Kind::Key, index, 0);
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child) return -1;
        // The grid is a real widget with its own interface, not a PianoItem, so it is recognised
        // by its object before the cast.
        if (child->object() == grid()) return theme::PIANO_ROWS;
        auto* item = dynamic_cast<const PianoItem*>(child);
        if (!item || item->owner() != content() || item->kind() != PianoItem::Kind::Key) return -1;
        return item->index();
    }

    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint local = content()->mapFromGlobal(QPoint(x, y));
        if (const int row = content()->keyRowAt(local); row >= 0) return child(row);
        if (grid()->geometry().contains(local)) return child(theme::PIANO_ROWS);
        return nullptr;
    }

private:
    mutable ItemCache cache_;
};

// Returning null for other objects lets Qt go on to its other factories.
QAccessibleInterface* pianoFactory(const QString&, QObject* object) {
    if (auto* grid = qobject_cast<PianoGrid*>(object)) return new PianoGridAccessible(grid);
    if (auto* content = qobject_cast<PianoContent*>(object)) return new PianoContentAccessible(content);
    return nullptr;
}

}  // namespace

void installPianoAccessibility() {
    // The static initialiser runs once, so the factory is installed a single time however many
    // rolls are built.
    static const bool installed = [] {
        QAccessible::installFactory(pianoFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace tembrel::ui
