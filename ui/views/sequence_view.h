#pragma once
// The step sequencer's box: the ruler and one row per track, painted as
// one widget (up to 16 x 64 cells), with the track labels as ordinary
// widgets that stay at the left edge while the grid scrolls sideways.
// Drawn from a SequenceData the sequence view builds from the project;
// playback only moves the current step, repainting the two columns that
// changed. Each cell is an accessible child ("Kick 808, bar 1, step 1",
// pressed when on).

#include <QHash>
#include <QPixmap>
#include <QScrollArea>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "ui/theme/theme.h"

class QLabel;
class QPushButton;
class QAccessibleInterface;

namespace tembrel::ui {

struct SequenceTrack {
    std::string id;
    QString name;        // user data, drawn as plain text
    QColor colour;       // --color
    QString icon;        // instrument icon name: drum, piano, violin, wave
    bool drum = false;   // kind line: "Drum sequencer" or "Piano roll"
    bool selected = false;
    bool audible = true;  // is-muted when false
    bool muted = false;
    bool soloed = false;
    std::vector<bool> on;  // one per step of the pattern: a note starts there
};

struct SequenceData {
    int length = 32;  // 16, 32 or 64
    std::vector<SequenceTrack> tracks;
    int currentStep = -1;
};

// data-step + data-track of a cell.
struct StepKey {
    std::string trackId;
    int step = 0;
    bool operator==(const StepKey&) const = default;
};

// The ruler's text of step s: "1.1", "1.2", ... on every fourth step,
// a middle dot elsewhere.
QString rulerText(int step);
enum class RulerMark { None, Beat, Bar };
RulerMark rulerMark(int step);

class TrackLabel;

// `sequence-content`: paints the ruler and the step cells; the ruler's
// label cell and the track labels are child widgets kept at the left edge
// of the visible part.
class SequenceContent : public QWidget {
    Q_OBJECT
public:
    explicit SequenceContent(QWidget* parent = nullptr);

    const SequenceData& data() const { return data_; }
    const theme::Metrics& metrics() const { return metrics_; }
    // Bumped by every setData: cached accessible cells of an older
    // generation are stale.
    int generation() const { return generation_; }

    // In this widget's coordinates, unclipped.
    QRect cellRect(int track, int step) const;
    // The cell under a point, if any; none under the labels and the ruler.
    std::optional<std::pair<int, int>> cellAt(QPoint point) const;
    // The part of the grid not covered by the labels (the visible part
    // only when inside a scroll area).
    QRect visibleGrid() const;
    // "Kick 808, bar 2, step 3".
    QString cellName(int track, int step) const;

    QWidget* rulerLabel() const { return rulerLabel_; }
    QLabel* trackCount() const { return trackCount_; }
    // One per track, in order: objectName "track-label", property dataTrack.
    const std::vector<TrackLabel*>& labels() const { return labels_; }
    QWidget* label(int track) const;

    // The width the pattern asks for: label + max(length, 16) * step + 20.
    int naturalWidth() const;
    int naturalHeight() const;

    // Number of paint events so far, and the region of the last one (tests).
    int paintCount() const { return paintCount_; }
    QRegion lastPaintRegion() const { return lastPaint_; }

signals:
    void selectTrack(const std::string& trackId);
    void toggleMute(const std::string& trackId);
    void toggleSolo(const std::string& trackId);
    // A click on a cell, or an assistive technology's press.
    void cellActivated(const StepKey& key);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    friend class SequenceView;
    void setData(SequenceData data, const theme::Metrics& metrics);
    void setCurrentStep(int step);
    void setScrollX(int x);
    void placeLabels();
    void setHover(std::optional<std::pair<int, int>> cell);
    QRect columnRect(int step) const;
    void paintCell(QPainter& p, int track, int step) const;

    SequenceData data_;
    theme::Metrics metrics_;
    int generation_ = 0;
    int scrollX_ = 0;
    std::optional<std::pair<int, int>> hover_;
    std::optional<std::pair<int, int>> pressed_;  // a click is a press and release on one cell
    QWidget* rulerLabel_ = nullptr;
    QLabel* trackCount_ = nullptr;
    std::vector<TrackLabel*> labels_;
    int paintCount_ = 0;
    mutable QHash<QString, QPixmap> cellCache_;
    QRegion lastPaint_;
};

// The accessible of a SequenceContent (sequence_accessible.cpp): one
// child per cell plus the label widgets. Installed once by the content.
void installSequenceAccessibleFactory();

// `sequence-scroll`: scrolls `sequence-content` sideways only.
class SequenceView : public QScrollArea {
    Q_OBJECT
public:
    explicit SequenceView(QWidget* parent = nullptr);

    // Rebuilds rows and repaints; keeps the horizontal scroll.
    void setData(SequenceData data, const theme::Metrics& metrics);
    const SequenceData& data() const;
    // `current` moves to this step (-1: none). Repaints only what changed.
    void setCurrentStep(int step);
    // " / 06": the ruler's track count after "Channel rack".
    void setTrackCount(const QString& text);

    // The cell under a point of this widget, if any.
    std::optional<StepKey> stepAt(QPoint point) const;
    // Where a cell is drawn, in this widget's coordinates (for tests and
    // the input issue's gestures); empty when not visible.
    QRect cellRect(const StepKey& key) const;
    SequenceContent* content() const;

signals:
    // An assistive technology pressed a cell (the mouse goes through stepAt).
    void cellActivated(const StepKey& key);
    void selectTrack(const std::string& trackId);   // data-select
    void toggleMute(const std::string& trackId);    // data-mute
    void toggleSolo(const std::string& trackId);    // data-solo

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit();
    SequenceContent* content_ = nullptr;
};

}  // namespace tembrel::ui
