#pragma once
// The piano roll of a melodic track: a head row of bar and beat numbers
// that stays at the top, 25 keys of 18 px, and the grid `piano-grid` with
// its notes and the play-head, painted (up to 512 notes), each key and
// note an accessible child. The only view state of the page lives here:
// the vertical scroll, which a redraw keeps.

#include <QScrollArea>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "ui/theme/theme.h"

class QMouseEvent;

namespace tembrel::ui {

struct PianoNote {
    std::string id;       // data-note
    int step = 0;
    int pitch = 60;
    int length = 1;
    double velocity = 0.7;
    QString label;        // the pitch name, drawn in the block
    QString tooltip;      // "C4 · 2 step · 70%"
    QString accessibleName;
    bool operator==(const PianoNote&) const = default;
};

struct PianoData {
    int length = 32;   // steps: --steps
    int base = 48;     // lowest pitch shown; top = base + 24
    QColor colour;     // --color of the track
    QString gridName;  // accessible name of piano-grid, translated
    std::vector<QString> keyNames;        // 25, top first: pitch names
    std::vector<QString> keyAccessible;   // 25, top first: "Mainkan C5"
    std::vector<PianoNote> notes;         // in list order, all within base..base+24
    std::optional<std::string> focusedNote;
    bool operator==(const PianoData&) const = default;
};

struct PianoHit {
    enum class Kind { None, Head, Key, Note, NoteEdge, Grid };
    Kind kind = Kind::None;
    int pitch = 0;       // Key, Note, NoteEdge, Grid
    int step = 0;        // Note, NoteEdge, Grid: the column under the point
    int row = 0;         // Grid: 0 is the top row
    std::string noteId;  // Note, NoteEdge
};

class HoldRing;
class PianoContent;
class PianoGrid;
class PianoHead;

// Where a note's block lies in the grid of `steps` columns over
// gridWidth px: x at step/steps of the width, 2 px below its row's top,
// min(length, steps - step)/steps of the width less 2 px wide, 14 px
// high. Empty when nothing of it falls inside the pattern.
QRect pianoNoteBlock(int step, int length, int pitch, int top, int steps, int gridWidth);
// 0.5 + 0.5 x velocity: a quiet note stays visible.
double pianoNoteOpacity(double velocity);

// `piano-scroll` holding `piano-content`.
class PianoRoll : public QScrollArea {
    Q_OBJECT
public:
    explicit PianoRoll(QWidget* parent = nullptr);

    void setData(PianoData data);
    const PianoData& data() const;
    // Left edge in percent of the grid's width; negative hides it. Repaints
    // only the strip the play-head leaves and enters.
    void setPlayhead(double percent);
    double playhead() const;

    // In this widget's coordinates.
    PianoHit hitTest(QPoint point) const;
    QRect noteRect(const std::string& noteId) const;
    QRect keyRect(int pitch) const;
    PianoGrid* grid() const;  // objectName piano-grid; takes keyboard focus
    PianoContent* content() const;
    // The scroller's height below the head row (252 px unless the caller
    // sets another).
    void setViewportHeight(int px);
    // hold-pending on a note held by touch or pen; an empty id, or a
    // redraw, takes it off. The ring, while shown, else null.
    void setHoldPending(const std::string& noteId);
    HoldRing* holdRing() const { return holdRing_; }
    void placeHoldRing();
    // Redraws one note in place (a drag): repaints where it was and where
    // it is now, nothing else. False when that note is not drawn.
    bool updateNote(const PianoNote& note);
    // A main-button press on the key column or the grid, as `pressed`;
    // false (nothing done) for other buttons.
    bool reportPress(QWidget* from, QMouseEvent* event);
    // Moves the focus-note mark without drawing the roll again.
    void setFocusedNote(const std::optional<std::string>& noteId);

signals:
    // A main-button press on the key column or the grid (with what lies
    // under it), the pointer's moves while it is held, and its release, in
    // screen coordinates; the grid keeps the pointer until the release.
    void pressed(const PianoHit& hit, QPointF screen);
    void dragged(QPointF screen);
    void released();
    // A context menu from the mouse over a note.
    void noteMenu(const std::string& noteId);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void placeHead();

    PianoData data_;
    double playhead_ = -1;
    PianoContent* content_ = nullptr;
    PianoGrid* grid_ = nullptr;
    PianoHead* head_ = nullptr;
    HoldRing* holdRing_ = nullptr;
    std::string holdNote_;
    bool centred_ = false;  // the first look lands mid-range, once
};

// `piano-content`: the key column, painted, and the grid beside it.
class PianoContent : public QWidget {
    Q_OBJECT
public:
    explicit PianoContent(PianoRoll* roll);
    PianoRoll* roll() const { return roll_; }
    // Row 0 is the top pitch; in this widget's coordinates.
    QRect keyRect(int row) const;
    // The key row under a point, or -1.
    int keyRowAt(QPoint point) const;
    void relayout();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    PianoRoll* roll_;
};

// `piano-grid`: lines, beat shading, notes and the play-head.
class PianoGrid : public QWidget {
    Q_OBJECT
public:
    PianoGrid(PianoRoll* roll, QWidget* parent);
    const PianoData& data() const { return roll_->data(); }
    PianoRoll* roll() const { return roll_; }
    // In this widget's coordinates; empty when the note is not drawn.
    QRect noteBlock(std::size_t index) const;
    // The topmost note under a point (the last one in list order), or -1.
    int noteAt(QPoint point) const;
    int stepAt(int x) const;
    QWidget* playheadWidget() const { return playhead_; }
    int hoveredNote() const { return hovered_; }
    // Bumped by each setData, so cached accessible children know they are stale.
    int generation() const { return generation_; }

    void dataChanged();
    void placePlayhead();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void setHovered(int index);
    void updateCursor(QPoint point);

    PianoRoll* roll_;
    QWidget* playhead_;
    int hovered_ = -1;
    int generation_ = 0;
};

// Registers the accessible interfaces of the key column and the grid
// (idempotent).
void installPianoAccessibility();

}  // namespace tembrel::ui
