#pragma once
// The step sequencer's box: the ruler and one row per track, painted as
// one widget (up to 16 x 64 cells), with the track labels as ordinary
// widgets that stay at the left edge while the grid scrolls sideways.
// Drawn from a SequenceData the sequence view builds from the project;
// playback only moves the current step, repainting the two columns that
// changed. Each cell is an accessible child ("Kick 808, bar 1, step 1",
// pressed when on).

#include <QScrollArea>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "ui/theme/theme.h"

class QLabel;
class QPushButton;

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

class SequenceContent;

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
    void selectTrack(const std::string& trackId);   // data-select
    void toggleMute(const std::string& trackId);    // data-mute
    void toggleSolo(const std::string& trackId);    // data-solo
};

}  // namespace tembrel::ui
