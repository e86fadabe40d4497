#pragma once
// The composer's page: every region and control in order, each control's
// objectName its identifier, the texts as message keys (localizeDocument
// puts them into the current language), the initial values of the demo,
// and the layout of each size class. It draws nothing of the project: the
// views fill its containers.

#include <QWidget>
#include <vector>

#include "composer/util/timers.h"
#include "ui/theme/theme.h"

class QBoxLayout;
class QCheckBox;
class QComboBox;
class QFrame;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSlider;
class QSpinBox;
class QStackedWidget;
class QVBoxLayout;

namespace tembrel::ui {

class ConfirmDialog;
class FlowLayout;
class ExportDialogWidget;
class FocusRing;
class HelpDialog;
class MeterCells;
class PianoRoll;
class SampleDialog;
class SequenceView;
class Toast;

// Sets a visual state (a dynamic property the style sheet reads) and
// re-polishes when it changed.
void setMark(QWidget* widget, const char* state, bool on);
bool hasMark(const QWidget* widget, const char* state);
// `hidden` wins over everything else that shows a region.
void setRegionHidden(QWidget* widget, bool hidden);

class Page : public QWidget {
    Q_OBJECT
public:
    Page(Timers& timers, QWidget* parent = nullptr);
    ~Page() override;

    // Header
    QLineEdit* projectName;
    QLabel* saveStatus;
    QPushButton *newProject, *openProject, *saveProject, *exportOpen;
    // Transport
    QWidget* transport;
    QPushButton *play, *stop, *loop, *metronome, *bpmDown, *bpmUp;
    QSpinBox* bpm;
    QLabel *position, *positionCaption;
    MeterCells* beatLights;
    QPushButton *modePattern, *modeSong;
    QSlider *swing, *master;
    QLabel* swingValue;
    MeterCells* masterMeter;
    // Library
    QWidget* library;
    QLabel* instrumentCount;
    QLineEdit* instrumentSearch;
    QPushButton* importAudio;
    QWidget* instrumentList;
    QVBoxLayout* instrumentListLayout;
    // Step sequencer
    QPushButton *libraryToggle, *importAudioMobile, *undo, *redo, *helpOpen;
    QWidget* patternTabs;
    QHBoxLayout* patternTabsLayout;
    QPushButton *addPattern, *duplicatePattern, *clearPattern;
    QComboBox* patternLength;
    SequenceView* sequence;
    QLabel* trackCount;
    QPushButton* addTrack;
    // Song
    QLabel* songDuration;
    QWidget* songClips;
    QHBoxLayout* songClipsLayout;
    QScrollArea* songScroll;
    QPushButton* addClip;
    QLabel* songHint;
    // Editor
    QPushButton *tabPiano, *tabMixer;
    QWidget* editorTrack;
    QLabel *editorTrackSwatch, *editorTrackName;
    QWidget* editorControls;
    QComboBox *octave, *noteLength, *velocity;
    QWidget* velocityField;
    QWidget* pianoPanel;
    QStackedWidget* pianoStack;  // the roll, or the drum message
    PianoRoll* piano;
    QWidget* drumMessage;
    QLabel *drumName;
    QPushButton* drumPreview;
    QLabel *editorHint, *editorHintCount;
    QWidget* inspector;
    QWidget* mixerPanel;
    QHBoxLayout* mixerLayout;
    QScrollArea* mixerScroll;
    // Footer
    QWidget* audioStatus;
    QLabel* audioStatusText;
    QWidget* tips;
    QLabel* projectStats;
    QPushButton *adPrivacyOptions, *demoLoad;
    // Overlays
    Toast* toast;
    HelpDialog* helpDialog;
    ExportDialogWidget* exportDialog;
    ConfirmDialog* confirmDialog;
    SampleDialog* sampleDialog;
    FocusRing* focusRing;

    // The inspector's and mixer's containers, rebuilt by the views.
    QVBoxLayout* inspectorLayout;

    const theme::SizeClass& sizeClass() const { return sizeClass_; }
    const theme::Metrics& metrics() const { return metrics_; }
    // The library drawer (only at 900 px and below).
    void setDrawerOpen(bool open);
    bool drawerOpen() const { return drawerOpen_; }
    // Scrolls the page by the least amount that shows `widget`.
    void ensureShown(QWidget* widget);
    // Inert: no pointer or keyboard input and no focus.
    void setInert(bool inert);
    bool inert() const { return inert_; }
    // Any of the four dialogs open.
    bool dialogOpen() const;
    // Applies the size class of a page size now (resizing does it too).
    void applyLayout(QSize size);

signals:
    // The size class changed: metric-dependent views must be drawn again.
    void layoutChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildTransport();
    QWidget* buildLibrary();
    QWidget* buildSequencer();
    QWidget* buildSong();
    QWidget* buildEditor();
    QWidget* buildFooter();
    void placeDrawer();

    Timers& timers_;
    QScrollArea* scroll_;
    QWidget* document_;
    QWidget* header_;
    QWidget* workspace_;
    QHBoxLayout* workspaceLayout_;
    QWidget* main_;
    QWidget* editorBody_;
    QBoxLayout* editorBodyLayout_;
    QWidget* drawerShade_;
    std::vector<QWidget*> dividers_;
    std::vector<QWidget*> compactLabels_;  // header button labels
    QLabel* brandName_;
    QLabel* brandMark_;
    QLabel* helpLabel_;
    QWidget* sequenceLegend_;
    QWidget* sequenceInstruction_;
    QWidget* transportSpacer_;
    QWidget* masterPush_;
    QWidget* swingGroup_;
    QWidget* masterGroup_;
    QWidget* timeGroup_;
    QWidget* modeGroup_;
    FlowLayout* transportLayout_;
    theme::SizeClass sizeClass_;
    theme::Metrics metrics_;
    bool layoutApplied_ = false;
    bool drawerOpen_ = false;
    bool inert_ = false;
};

// A row of small cells, some lit: the beat lights (4) and the master meter
// (10, the last lit in the drum colour). Repaints itself only.
class MeterCells : public QWidget {
    Q_OBJECT
public:
    MeterCells(int count, QSize cell, int gap, QRgb idle, QRgb lit, QRgb lastLit, QWidget* parent = nullptr);
    // Cells below `count` are lit (meter); or the one cell `index` (lights).
    void setLit(int count);
    void setOnly(int index);
    // The master meter's cells are made at start-up.
    void setCount(int count);
    bool lit(int index) const;
    int count() const { return static_cast<int>(cells_.size()); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<bool> cells_;
    QSize cell_;
    int gap_;
    QRgb idle_, lit_, lastLit_;
};

}  // namespace tembrel::ui
