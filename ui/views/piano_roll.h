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
};

struct PianoHit {
    enum class Kind { None, Head, Key, Note, NoteEdge, Grid };
    Kind kind = Kind::None;
    int pitch = 0;       // Key, Note, NoteEdge, Grid
    int step = 0;        // Note, NoteEdge, Grid: the column under the point
    int row = 0;         // Grid: 0 is the top row
    std::string noteId;  // Note, NoteEdge
};

class PianoContent;
class PianoGrid;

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
};

}  // namespace tembrel::ui
