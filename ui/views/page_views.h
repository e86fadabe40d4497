#pragma once
// The views: each draws its part of the page from the current project,
// the editor state and the transport's marks. Nothing here holds state of
// its own (the piano roll keeps its vertical scroll); widgets are reused
// between drawings and only their content changes, and the drawn controls
// carry their data keys as properties (dataPattern, dataClip, dataTrack…).

#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "composer/model/instruments.h"
#include "composer/ops/composer.h"

class QLabel;
class QPushButton;
class QSlider;
class QComboBox;
class QWidget;

namespace tembrel::ui {

class Page;
class ChannelMeter;
class HoldRing;

// What the transport shows: read at each drawing.
struct PlaybackMarks {
    std::function<bool()> playing;
    std::function<int()> currentStep;  // -1 when stopped
    std::function<int()> currentClip;
};

// The text of a pan value: "Tengah" near zero, else "20 L" / "16 R".
std::string panLabel(double pan);
// "{count} bagian · {seconds}s" of a song at a tempo.
std::string songDurationText(const Project& project);
// The clip's short name: the first "Pattern " becomes "Ptn ".
std::string clipName(const std::string& patternName);
// The instruments the library shows for a query, by group, in table order.
struct LibraryGroup {
    std::string group;  // message key
    std::vector<Instrument> instruments;
};
std::vector<LibraryGroup> libraryGroups(const Project& project, const std::string& query);

class PageViews : public QObject {
    Q_OBJECT
public:
    PageViews(Page& page, Composer& composer, PlaybackMarks marks);
    ~PageViews() override;

    void renderAll();
    void renderPatterns();
    void renderSequence();
    void renderSong();
    void renderSongLine();
    void renderEditor();
    void renderPiano();
    // Only the focused note's block, as a drag moves it.
    void renderFocusedNote();
    void renderInspector();
    void renderMixer();
    void renderLibrary();
    void updateHistory();
    // The model's value back into a field.
    void showTempo();
    void showProjectName();
    void showOctave();
    void showPatternLength();

    // Playback marks, without drawing anything else.
    void markClip(int clip);
    // hold-pending on a clip held by touch or pen; -1, or a redraw of the
    // song, takes it off.
    void setClipHoldPending(int clip);
    HoldRing* clipHoldRing() const { return clipHold_; }
    void setChannelMeter(const std::string& trackId, double percent);
    void resetChannelMeters();

signals:
    // A mixer strip was made (strips are reused, so once per strip).
    void faderAdded(QSlider* fader);
    void patternChosen(const std::string& id);
    void clipChosen(int index);
    // The mouse's context menu on a clip (the platform's menu never shows).
    void clipMenu(int index);
    void previewRequested(const std::string& type);
    void addRequested(const std::string& type);
    void muteToggled(const std::string& trackId);
    void soloToggled(const std::string& trackId);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Strip;
    struct LibraryRow;
    struct Inspector;
    void buildInspector();

    Page& page_;
    Composer& composer_;
    PlaybackMarks marks_;
    std::vector<QPushButton*> tabs_;
    std::vector<QPushButton*> clips_;
    HoldRing* clipHold_ = nullptr;
    std::vector<std::unique_ptr<Strip>> strips_;
    std::vector<QWidget*> libraryItems_;
    std::string librarySignature_;
    std::string sourceSignature_;
    std::unique_ptr<Inspector> inspector_;
};

}  // namespace tembrel::ui
