/*
 * Draws a piano roll and turns pointer positions into keys, notes and steps. A scroll area holds a
 * content widget, which paints the key column and contains the grid of notes, while the head row
 * sits apart in the margin above the viewport. The roll owns the data and painting reads it
 * afresh, so code that changes the data must also schedule the repaint of the areas affected.
 * Presses on keys and grid are hit-tested in the roll's coordinates and leave as signals; the
 * mouse handlers do not edit notes themselves.
 */
#include "ui/views/piano_roll.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "ui/page/localize.h"
#include "ui/views/hold_ring.h"

namespace tembrel::ui {

namespace {

constexpr int GRID_HEIGHT = theme::PIANO_ROW * theme::PIANO_ROWS;
constexpr int BLACK_STRIP = 12;

// Row 0 is the highest pitch: with a base of 48 and 25 rows the top is 72, and row 24 is the base.
int topOf(const PianoData& d) { return d.base + theme::PIANO_ROWS - 1; }
// An empty pattern counts as one step, which keeps the divisions by the step count valid.
int stepsOf(const PianoData& d) { return std::max(1, d.length); }
bool isBlack(int pitch) {
    // The second modulo handles negative pitches: -1 % 12 is -1 in C++, and adding 12 brings it to
    // 11.
    switch (((pitch % 12) + 12) % 12) {
    case 1: case 3: case 6: case 8: case 10: return true;
    default: return false;
    }
}
bool isC(int pitch) { return ((pitch % 12) + 12) % 12 == 0; }
// Column edges are rounded the same way everywhere, so lines, notes and
// the head row agree to the pixel.
int columnX(int step, int steps, int width) {
    // Each edge is computed from the left border, so rounding errors do not add up. With 16 steps
    // over 500 px, step 5 starts at 156 (156.25) and step 6 at 188 (187.5).
    return static_cast<int>(std::lround(static_cast<double>(step) * width / steps));
}

QFont sized(int px, int weight = QFont::Normal) {
    QFont f(theme::sansFamily());
    f.setPixelSize(px);
    f.setWeight(static_cast<QFont::Weight>(weight));
    return f;
}

}  // namespace

// Gives the block in grid coordinates, or an empty rectangle when there is nothing to draw. A note
// running past the end is cut there: step 14 with length 4, of 16 steps over 500 px, spans 2 steps
// from x 438 to 500 and is 60 px wide after the gap. The caller checks the pitch range.
QRect pianoNoteBlock(int step, int length, int pitch, int top, int steps, int gridWidth) {
    if (steps <= 0 || step < 0 || step >= steps || length <= 0) return {};
    const int span = std::min(length, steps - step);
    const int x = columnX(step, steps, gridWidth);
    // The 2 px taken off keep a gap between notes that follow each other directly.
    const int width = columnX(step + span, steps, gridWidth) - x - 2;
    if (width <= 0) return {};
    const int y = (top - pitch) * theme::PIANO_ROW + (theme::PIANO_ROW - theme::NOTE_HEIGHT) / 2;
    return {x, y, width, theme::NOTE_HEIGHT};
}

// Maps velocity 0 to 1 onto opacity 0.5 to 1, so the quietest note stays visible; 0.8 gives 0.9.
double pianoNoteOpacity(double velocity) { return 0.5 + 0.5 * std::clamp(velocity, 0.0, 1.0); }

// The head row: a widget in the scroller's top margin that follows the
// content sideways, so it stays in view while the keys scroll under it.
class PianoHead : public QWidget {
public:
    explicit PianoHead(PianoRoll* roll) : QWidget(roll), roll_(roll) {
        setObjectName(QStringLiteral("piano-head"));
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor::fromRgb(theme::PANEL));
        const PianoData& d = roll_->data();
        // The head does not scroll with the content, so the offset is applied by hand: scrolled
        // 120 px right, everything here is drawn 120 px further left.
        const int shift = -roll_->horizontalScrollBar()->value();
        const int gridWidth = roll_->grid()->width();
        const int n = stepsOf(d);
        const QColor line = QColor::fromRgb(theme::LINE);

        p.setFont(sized(10));
        p.setPen(QColor::fromRgb(theme::RULER_TEXT));
        const QRect corner(shift, 0, theme::KEY_COLUMN, height());
        p.drawText(corner, Qt::AlignCenter, QStringLiteral("1/16"));
        for (int s = 0; s < n; ++s) {
            if (s % 4 != 0) continue;
            const int x0 = shift + theme::KEY_COLUMN + columnX(s, n, gridWidth);
            // This may lie past the last step: with 6 steps, the label at step 4 gets a rectangle
            // that ends where step 8 would be.
            const int x1 = shift + theme::KEY_COLUMN + columnX(s + 4, n, gridWidth);
            const bool bar = s % 16 == 0;
            p.setPen(bar ? QColor::fromRgb(theme::ACCENT) : QColor::fromRgb(theme::RULER_BEAT));
            p.setFont(sized(10, bar ? QFont::DemiBold : QFont::Normal));
            // Bar and beat, both counted from 1: step 20 is 20 / 16 + 1 = 2 and (20 % 16) / 4 + 1
            // = 2, so "2.2".
            const QString text = QString::number(s / 16 + 1) + QLatin1Char('.') + QString::number((s % 16) / 4 + 1);
            p.drawText(QRect(x0 + 4, 0, std::max(0, x1 - x0 - 4), height()), Qt::AlignLeft | Qt::AlignVCenter, text);
        }
        p.fillRect(QRect(0, height() - 1, width(), 1), line);
        p.fillRect(QRect(shift + theme::KEY_COLUMN - 1, 0, 1, height()), line);
    }

private:
    PianoRoll* roll_;
};

// ---- PianoRoll ----

PianoRoll::PianoRoll(QWidget* parent) : QScrollArea(parent) {
    // Done before the child widgets exist, so the factory is in place by the time an interface is
    // asked for.
    installPianoAccessibility();
    setObjectName(QStringLiteral("piano-scroll"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setViewportMargins(0, theme::PIANO_HEAD, 0, 0);
    content_ = new PianoContent(this);
    // The content's constructor has already made the grid as its child; this pointer only borrows
    // it.
    grid_ = content_->findChild<PianoGrid*>();
    setWidget(content_);
    // A child of the roll and not of the viewport, so scrolling does not move it.
    head_ = new PianoHead(this);
    setViewportHeight(theme::Metrics{}.pianoScroll);
    content_->relayout();
}

// px is the height of the scrolled area alone; the head row and the frame are added to it.
void PianoRoll::setViewportHeight(int px) { setFixedHeight(px + theme::PIANO_HEAD + 2 * frameWidth()); }

void PianoRoll::setData(PianoData data) {
    // A redraw that changes nothing in the roll (a step toggled on another
    // track) leaves its 512 notes unpainted.
    if (data == data_ && !holdRing_) return;
    data_ = std::move(data);
    // A redraw that gets this far ends a pending hold. That is why the check above lets equal data
    // through while a ring is showing.
    setHoldPending({});
    grid_->setAccessibleName(data_.gridName);
    // The layout comes before dataChanged(), which places the playhead and looks for the note
    // under the pointer using the grid's current size.
    content_->relayout();
    grid_->dataChanged();
    content_->update();
    head_->update();
}

const PianoData& PianoRoll::data() const { return data_; }

// Removes the present ring and makes a new one, even for the same note. An empty id only takes the
// ring off.
void PianoRoll::setHoldPending(const std::string& noteId) {
    delete holdRing_;
    holdRing_ = nullptr;
    holdNote_ = noteId;
    placeHoldRing();
}

// Shared by the key column and the grid. The position is mapped from the sending widget into the
// roll's coordinates for hitTest(). False means the event was not a left press and the caller
// should hand it to QWidget.
bool PianoRoll::reportPress(QWidget* from, QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return false;
    event->accept();
    emit pressed(hitTest(from->mapTo(this, event->position().toPoint())), event->globalPosition());
    return true;
}

// Replaces one note in place and repaints only its old and new blocks. The generation stays the
// same, so accessible items remain valid. Returns false, with the data untouched, if the id is
// unknown or the new pitch is outside the rows shown.
bool PianoRoll::updateNote(const PianoNote& note) {
    for (std::size_t i = 0; i < data_.notes.size(); ++i) {
        if (data_.notes[i].id != note.id) continue;
        if (note.pitch < data_.base || note.pitch > data_.base + theme::PIANO_ROWS - 1) return false;
        // Must be read before the assignment, because noteBlock() works from the stored note.
        const QRect before = grid_->noteBlock(i);
        data_.notes[i] = note;
        const QRect after = grid_->noteBlock(i);
        // The focus ring and the hover glow reach 2 px outside a block.
        grid_->update(before.adjusted(-2, -2, 2, 2));
        grid_->update(after.adjusted(-2, -2, 2, 2));
        return true;
    }
    return false;
}

void PianoRoll::setFocusedNote(const std::optional<std::string>& noteId) {
    if (data_.focusedNote == noteId) return;
    // Repaints the block that loses the focus and the one that gains it. update() only schedules
    // the painting, so the new id may be stored after the loop.
    for (std::size_t i = 0; i < data_.notes.size(); ++i)
        if ((data_.focusedNote && data_.notes[i].id == *data_.focusedNote) || (noteId && data_.notes[i].id == *noteId))
            grid_->update(grid_->noteBlock(i).adjusted(-2, -2, 2, 2));
    data_.focusedNote = noteId;
}

// Moves the existing ring to the note's block or makes one; the grid also calls this when it is
// resized. If the note is gone or has no block, the ring is deleted but holdNote_ is kept, so a
// later call can bring it back.
void PianoRoll::placeHoldRing() {
    if (holdNote_.empty()) return;
    for (std::size_t i = 0; i < data_.notes.size(); ++i) {
        if (data_.notes[i].id != holdNote_) continue;
        const QRect block = grid_->noteBlock(i);
        if (block.isEmpty()) break;
        if (holdRing_)
            holdRing_->setArea(block);
        else
            holdRing_ = new HoldRing(grid_, block, 3);
        return;
    }
    delete holdRing_;
    holdRing_ = nullptr;
}

void PianoRoll::setPlayhead(double percent) {
    playhead_ = percent;
    grid_->placePlayhead();
}

double PianoRoll::playhead() const { return playhead_; }

PianoGrid* PianoRoll::grid() const { return grid_; }
PianoContent* PianoRoll::content() const { return content_; }

void PianoRoll::placeHead() {
    const QRect vp = viewport()->geometry();
    // The viewport's geometry is in the roll's coordinates, so the head lands exactly in the
    // margin reserved above it.
    head_->setGeometry(vp.x(), vp.y() - theme::PIANO_HEAD, vp.width(), theme::PIANO_HEAD);
    head_->raise();
}

void PianoRoll::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    placeHead();
    head_->update();
    // Land on the middle of the range the first time there is a range.
    QScrollBar* bar = verticalScrollBar();
    // The maximum stays 0 until the content is taller than the viewport, so this is tried at each
    // resize until it succeeds once. Later resizes leave the user's scroll position alone.
    if (!centred_ && bar->maximum() > 0) {
        centred_ = true;
        bar->setValue(bar->maximum() / 2);
    }
}

void PianoRoll::scrollContentsBy(int dx, int dy) {
    QScrollArea::scrollContentsBy(dx, dy);
    // The head shows only horizontal positions, so vertical scrolling needs no repaint of it.
    if (dx != 0) head_->update();
}

// Takes a point in the roll's coordinates and tests head, keys, notes and empty grid in that
// order. A point elsewhere, such as on a scroll bar, returns the default hit.
PianoHit PianoRoll::hitTest(QPoint point) const {
    PianoHit hit;
    const QRect vp = viewport()->geometry();
    if (point.x() < vp.left() || point.x() > vp.right()) return hit;
    // The head lies in the margin outside the viewport, so it must be tested before the viewport
    // check rejects the point.
    if (point.y() >= vp.top() - theme::PIANO_HEAD && point.y() < vp.top()) {
        hit.kind = PianoHit::Kind::Head;
        return hit;
    }
    if (!vp.contains(point)) return hit;
    const int top = topOf(data_);
    const QPoint inContent = content_->mapFrom(this, point);
    if (const int row = content_->keyRowAt(inContent); row >= 0) {
        hit.kind = PianoHit::Kind::Key;
        hit.pitch = top - row;
        return hit;
    }
    const QPoint inGrid = grid_->mapFrom(this, point);
    if (!grid_->rect().contains(inGrid)) return hit;
    // The step under the pointer, also when a note is hit; it can differ from the step where that
    // note starts.
    hit.step = grid_->stepAt(inGrid.x());
    if (const int index = grid_->noteAt(inGrid); index >= 0) {
        const PianoNote& note = data_.notes[static_cast<std::size_t>(index)];
        const QRect block = grid_->noteBlock(static_cast<std::size_t>(index));
        // The last NOTE_HANDLE pixels of a block count as its edge. With a handle of 8 and right()
        // at 100, that is x 93 to 100; a block no wider than the handle is all edge.
        hit.kind = inGrid.x() > block.right() - theme::NOTE_HANDLE ? PianoHit::Kind::NoteEdge : PianoHit::Kind::Note;
        hit.pitch = note.pitch;
        hit.noteId = note.id;
        return hit;
    }
    hit.kind = PianoHit::Kind::Grid;
    // Needs no clamping, since the point is inside the grid and the grid is exactly PIANO_ROWS
    // rows high.
    hit.row = inGrid.y() / theme::PIANO_ROW;
    hit.pitch = top - hit.row;
    return hit;
}

// In the roll's coordinates. Empty if the note is unknown, has no block or is scrolled out of
// view; a partly visible note gives its whole rectangle, not the visible part.
QRect PianoRoll::noteRect(const std::string& noteId) const {
    for (std::size_t i = 0; i < data_.notes.size(); ++i) {
        if (data_.notes[i].id != noteId) continue;
        const QRect block = grid_->noteBlock(i);
        if (block.isEmpty()) return {};
        const QRect mapped(grid_->mapTo(this, block.topLeft()), block.size());
        return mapped.intersects(viewport()->geometry()) ? mapped : QRect();
    }
    return {};
}

// The same rule for a key, looked up by pitch: with a top of 72, pitch 69 is row 3.
QRect PianoRoll::keyRect(int pitch) const {
    const int row = topOf(data_) - pitch;
    if (row < 0 || row >= theme::PIANO_ROWS) return {};
    const QRect key = content_->keyRect(row);
    const QRect mapped(content_->mapTo(this, key.topLeft()), key.size());
    return mapped.intersects(viewport()->geometry()) ? mapped : QRect();
}

// ---- PianoContent ----

PianoContent::PianoContent(PianoRoll* roll) : QWidget(nullptr), roll_(roll) {
    setObjectName(QStringLiteral("piano-content"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Not leaked: the grid is owned through its Qt parent and found again with findChild().
    new PianoGrid(roll, this);
}

void PianoContent::relayout() {
    // The minimum keeps each step at least PIANO_STEP_MIN wide on average. A narrower viewport
    // then scrolls sideways, while a wider one stretches the grid.
    setMinimumWidth(theme::KEY_COLUMN + stepsOf(roll_->data()) * theme::PIANO_STEP_MIN);
    setFixedHeight(GRID_HEIGHT);
    // Set here as well as in resizeEvent(), which does not run when the content's size stays the
    // same.
    if (auto* grid = findChild<PianoGrid*>()) grid->setGeometry(theme::KEY_COLUMN, 0, width() - theme::KEY_COLUMN, GRID_HEIGHT);
}

void PianoContent::resizeEvent(QResizeEvent*) {
    if (auto* grid = findChild<PianoGrid*>()) grid->setGeometry(theme::KEY_COLUMN, 0, width() - theme::KEY_COLUMN, GRID_HEIGHT);
}

void PianoContent::mousePressEvent(QMouseEvent* event) {
    // The key column: presses on keys reach the page as presses on the roll.
    if (!roll_->reportPress(this, event)) QWidget::mousePressEvent(event);
}

QRect PianoContent::keyRect(int row) const {
    if (row < 0 || row >= theme::PIANO_ROWS) return {};
    return {0, row * theme::PIANO_ROW, theme::KEY_COLUMN, theme::PIANO_ROW};
}

// Gives -1 outside the key column. The upper bounds are exclusive, matching the rectangles from
// keyRect().
int PianoContent::keyRowAt(QPoint point) const {
    if (point.x() < 0 || point.x() >= theme::KEY_COLUMN || point.y() < 0 || point.y() >= GRID_HEIGHT) return -1;
    return point.y() / theme::PIANO_ROW;
}

void PianoContent::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.fillRect(event->rect(), QColor::fromRgb(theme::BOX_BG));
    const PianoData& d = roll_->data();
    const int top = topOf(d);
    const QColor white = QColor::fromRgb(theme::WHITE_KEY);
    const QColor divider = QColor::fromRgb(theme::BOX_BG);
    for (int row = 0; row < theme::PIANO_ROWS; ++row) {
        const QRect key = keyRect(row);
        if (!key.intersects(event->rect())) continue;
        const int pitch = top - row;
        if (isBlack(pitch)) {
            p.fillRect(key, QColor::fromRgb(theme::BLACK_KEY));
            // A black key leaves a white strip at its right end. right() is the last pixel inside
            // the rectangle, hence the + 1.
            p.fillRect(QRect(key.right() - BLACK_STRIP + 1, key.top(), BLACK_STRIP, key.height()), white);
        } else {
            p.fillRect(key, white);
        }
        p.fillRect(QRect(key.left(), key.bottom(), key.width(), 1), divider);
        const auto i = static_cast<std::size_t>(row);
        // Names are listed by row from the top down; a list that is too short leaves the remaining
        // keys without a label.
        if (i < d.keyNames.size()) {
            const bool c = isC(pitch);
            p.setFont(sized(10, c ? 600 : QFont::Normal));
            p.setPen(c ? QColor::fromRgb(theme::ACCENT) : isBlack(pitch) ? QColor::fromRgb(theme::MUTED)
                                                                         : QColor::fromRgb(theme::TEXT));
            p.drawText(key.adjusted(6, 0, -BLACK_STRIP, 0), Qt::AlignLeft | Qt::AlignVCenter, d.keyNames[i]);
        }
    }
    p.fillRect(QRect(theme::KEY_COLUMN - 1, 0, 1, GRID_HEIGHT), QColor::fromRgb(theme::LINE));
}

// ---- PianoGrid ----

PianoGrid::PianoGrid(PianoRoll* roll, QWidget* parent) : QWidget(parent), roll_(roll) {
    setObjectName(QStringLiteral("piano-grid"));
    setFocusPolicy(Qt::StrongFocus);
    // Drawn inside its frame: an outline outside would fall over the keys.
    setProperty("ownFocusRing", true);
    // Without tracking, moves arrive only while a button is down, and the hover glow and cursor
    // would not follow the pointer.
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::CrossCursor);
    playhead_ = new QWidget(this);
    playhead_->setObjectName(QStringLiteral("piano-playhead"));
    // Lets presses and moves on the playhead reach the grid under it.
    playhead_->setAttribute(Qt::WA_TransparentForMouseEvents);
    playhead_->setAutoFillBackground(true);
    QPalette pal = playhead_->palette();
    pal.setColor(QPalette::Window, QColor::fromRgb(theme::PLAYHEAD));
    playhead_->setPalette(pal);
    playhead_->hide();
}

// Maps an x position to a step and clamps it to the pattern: with 16 steps over 500 px, x 200
// gives 6, a negative x gives 0 and x 500 gives 15. The product is widened so that it cannot
// overflow an int.
int PianoGrid::stepAt(int x) const {
    const int n = stepsOf(data());
    if (width() <= 0) return 0;
    return std::clamp(static_cast<int>(static_cast<long long>(x) * n / width()), 0, n - 1);
}

// An index past the list or a pitch outside the rows gives an empty rectangle, which contains no
// point, so such notes cannot be hit or hovered.
QRect PianoGrid::noteBlock(std::size_t index) const {
    const PianoData& d = data();
    if (index >= d.notes.size()) return {};
    const PianoNote& note = d.notes[index];
    const int top = topOf(d);
    if (note.pitch > top || note.pitch < d.base) return {};
    return pianoNoteBlock(note.step, note.length, note.pitch, top, stepsOf(d), width());
}

// Searches backwards because painting goes forwards: where blocks overlap, the later note lies on
// top and should be the one hit.
int PianoGrid::noteAt(QPoint point) const {
    for (std::size_t i = data().notes.size(); i-- > 0;)
        if (noteBlock(i).contains(point)) return static_cast<int>(i);
    return -1;
}

void PianoGrid::dataChanged() {
    // Raised before the accessibility events go out, so items of the old list are already invalid
    // when a client reacts.
    ++generation_;
    hovered_ = -1;
    placePlayhead();
    // The notes can change under a resting pointer without any mouse move, so hover and cursor are
    // worked out again here.
    if (underMouse()) {
        const QPoint at = mapFromGlobal(QCursor::pos());
        hovered_ = noteAt(at);
        updateCursor(at);
    }
    update();
    if (QAccessible::isActive()) {
        QAccessibleEvent reorder(this, QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&reorder);
        // Child indexes may have shifted with the new list, so the focused note is announced again
        // after the reorder.
        if (hasFocus()) {
            const PianoData& d = data();
            for (std::size_t i = 0; i < d.notes.size(); ++i) {
                if (d.focusedNote && d.notes[i].id == *d.focusedNote) {
                    QAccessibleEvent focus(this, QAccessible::Focus);
                    focus.setChild(static_cast<int>(i));
                    QAccessible::updateAccessibility(&focus);
                }
            }
        }
    }
}

void PianoGrid::placePlayhead() {
    const double percent = roll_->playhead();
    // A negative percentage means there is no playhead to show.
    if (percent < 0) {
        playhead_->hide();
        return;
    }
    // The percentage is of the grid's whole width: 25 on a grid 800 px wide gives x 200.
    const int x = static_cast<int>(std::lround(percent / 100.0 * width()));
    // Moving a child repaints just the strip it leaves and the one it enters.
    playhead_->setGeometry(x, 0, 2, height());
    playhead_->show();
}

void PianoGrid::resizeEvent(QResizeEvent*) {
    placePlayhead();
    // Blocks change width with the grid, so a ring being shown must be fitted to its note again.
    roll_->placeHoldRing();
}

void PianoGrid::setHovered(int index) {
    if (index == hovered_) return;
    if (hovered_ >= 0) update(noteBlock(static_cast<std::size_t>(hovered_)).adjusted(-2, -2, 2, 2));
    hovered_ = index;
    if (hovered_ >= 0) update(noteBlock(static_cast<std::size_t>(hovered_)).adjusted(-2, -2, 2, 2));
}

// Uses the same edge test as PianoRoll::hitTest(); the two must agree, or the resize cursor would
// show where a press does not report an edge.
void PianoGrid::updateCursor(QPoint point) {
    const int index = noteAt(point);
    if (index < 0) {
        setCursor(Qt::CrossCursor);
    } else if (point.x() > noteBlock(static_cast<std::size_t>(index)).right() - theme::NOTE_HANDLE) {
        setCursor(Qt::SizeHorCursor);
    } else {
        setCursor(Qt::OpenHandCursor);
    }
}

void PianoGrid::mousePressEvent(QMouseEvent* event) {
    if (!roll_->reportPress(this, event)) QWidget::mousePressEvent(event);
}

void PianoGrid::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    // During a drag, hover and cursor stay as they were. The position is global because Qt keeps
    // sending moves to the pressed widget even when the pointer leaves it.
    if (event->buttons() & Qt::LeftButton) {
        emit roll_->dragged(event->globalPosition());
        return;
    }
    setHovered(noteAt(at));
    updateCursor(at);
    QWidget::mouseMoveEvent(event);
}

void PianoGrid::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) emit roll_->released();
    QWidget::mouseReleaseEvent(event);
}

void PianoGrid::contextMenuEvent(QContextMenuEvent* event) {
    // The platform's menu never shows on the grid.
    event->accept();
    // Menu requests from the keyboard or other sources are swallowed without a signal.
    if (event->reason() != QContextMenuEvent::Mouse) return;
    const int index = noteAt(event->pos());
    if (index >= 0) emit roll_->noteMenu(data().notes[static_cast<std::size_t>(index)].id);
}

void PianoGrid::leaveEvent(QEvent* event) {
    setHovered(-1);
    QWidget::leaveEvent(event);
}

void PianoGrid::focusInEvent(QFocusEvent* event) {
    // The focus frame is painted by paintEvent(), so gaining or losing focus needs a repaint.
    update();
    QWidget::focusInEvent(event);
}

void PianoGrid::focusOutEvent(QFocusEvent* event) {
    update();
    QWidget::focusOutEvent(event);
}

bool PianoGrid::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int index = noteAt(help->pos());
        if (index >= 0) {
            const auto i = static_cast<std::size_t>(index);
            // Passing the block's rectangle makes Qt hide the tip once the pointer leaves that
            // note.
            QToolTip::showText(help->globalPos(), plainTooltip(data().notes[i].tooltip), this, noteBlock(i));
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    return QWidget::event(event);
}

void PianoGrid::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    const PianoData& d = data();
    const int n = stepsOf(d);
    const int w = width();
    p.fillRect(event->rect(), QColor::fromRgb(theme::BOX_BG));

    // Alternate beats, starting with the first.
    const QColor shade = theme::alpha(0xffffffff, 0.03);
    // Every second beat of 4 steps is shaded. With 10 steps the band from step 8 is cut at 10. The
    // - 1 is there because this QRect constructor includes its bottom-right point.
    for (int s = 0; s < n; s += 8)
        p.fillRect(QRect(QPoint(columnX(s, n, w), 0), QPoint(columnX(std::min(s + 4, n), n, w) - 1, height() - 1)), shade);
    const QColor line = theme::alpha(0xffffffff, 0.06);
    const QColor barLine = theme::alpha(0xffffffff, 0.12);
    // Starts at 1, so no line is drawn on the left border; steps 16, 32 and so on get the stronger
    // bar line.
    for (int s = 1; s < n; ++s) p.fillRect(QRect(columnX(s, n, w), 0, 1, height()), s % 16 == 0 ? barLine : line);
    for (int row = 1; row < theme::PIANO_ROWS; ++row) p.fillRect(QRect(0, row * theme::PIANO_ROW, w, 1), line);

    p.setRenderHint(QPainter::Antialiasing);
    const QFont label = sized(10, QFont::DemiBold);
    const QColor ink = QColor::fromRgb(theme::NOTE_TEXT);
    const QColor border = theme::alpha(0xffffffff, 0.28);
    const QColor colour = d.colour.isValid() ? d.colour : QColor::fromRgb(theme::ACCENT);
    for (std::size_t i = 0; i < d.notes.size(); ++i) {
        const PianoNote& note = d.notes[i];
        const QRect block = noteBlock(i);
        // The 2 px margin matches the one used when scheduling repaints, so a block whose ring
        // alone touches the dirty area is still drawn.
        if (block.isEmpty() || !block.adjusted(-2, -2, 2, 2).intersects(event->rect())) continue;
        const bool focused = d.focusedNote && *d.focusedNote == note.id;
        const bool hovered = static_cast<int>(i) == hovered_;
        p.setOpacity(pianoNoteOpacity(note.velocity));
        // Half a pixel inwards puts the 1 px outline on pixel centres, which keeps it sharp under
        // antialiasing.
        const QRectF body = QRectF(block).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(border, 1));
        p.setBrush(hovered ? colour.lighter(115) : colour);
        p.drawRoundedRect(body, 3, 3);
        // The grip of the resize handle: two short dark ticks.
        if (block.width() > theme::NOTE_HANDLE + 2) {
            p.setPen(QPen(theme::alpha(theme::NOTE_TEXT, 0.45), 1));
            const double gx = block.right() - theme::NOTE_HANDLE / 2.0;
            p.drawLine(QPointF(gx - 1, block.top() + 4), QPointF(gx - 1, block.bottom() - 3));
            p.drawLine(QPointF(gx + 1, block.top() + 4), QPointF(gx + 1, block.bottom() - 3));
        }
        // Leaves the handle's width free so that the label does not run under the ticks.
        const QRect text = block.adjusted(4, 0, -theme::NOTE_HANDLE, 0);
        if (text.width() > 0) {
            p.setFont(label);
            p.setPen(ink);
            p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                       p.fontMetrics().elidedText(note.label, Qt::ElideRight, text.width()));
        }
        // Velocity dims the body, ticks and label, but the focus ring is drawn at full strength.
        p.setOpacity(1.0);
        if (focused) {
            p.setPen(QPen(Qt::white, 1));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(block).adjusted(-0.5, -0.5, 0.5, 0.5), 3.5, 3.5);
        }
    }
    p.setRenderHint(QPainter::Antialiasing, false);
    if (hasFocus()) {
        p.setPen(QPen(QColor::fromRgb(theme::ACCENT), 2));
        p.setBrush(Qt::NoBrush);
        // Inset by 1 so that the 2 px pen falls wholly inside the widget.
        p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
}

}  // namespace tembrel::ui
