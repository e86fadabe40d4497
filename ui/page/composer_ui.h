#pragma once
// The page wired to the core: the Qt side of every port the composer, the
// transport, the live audio and the exporter talk through, the start-up in
// its fixed order, and what hiding, closing and a language change do.
//
// Made before the core (the core needs its ports), then attached to it.
// UI thread only.

#include <QObject>
#include <QPointF>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "composer/ops/composer.h"
#include "composer/ops/composer_ports.h"
#include "composer/store/local_store.h"
#include "music/export/exporter.h"
#include "music/mixer/live_audio.h"
#include "music/transport/playback.h"
#include "music/transport/transport_ports.h"
#include "ui/platform/platform.h"

namespace tembrel::ui {

// How long a start may wait for the output before the play button shows the
// pending look; a working device answers well within it.
inline constexpr double PLAY_PENDING_MARK_MS = 150;

class Page;
class HoldDelete;
class KeyboardMap;
class PageViews;

// The composer's playback port before the playback exists.
class PlaybackProxy final : public PlaybackPort {
public:
    void attach(PlaybackPort* target) { target_ = target; }
    bool isPlaying() const override { return target_ && target_->isPlaying(); }
    void stopPlayback() override {
        if (target_) target_->stopPlayback();
    }
    void previewInstrument(std::string_view type, int pitch, const Track* track) override {
        if (target_) target_->previewInstrument(type, pitch, track);
    }
    void updateGraph() override {
        if (target_) target_->updateGraph();
    }
    void setSongClip(int index) override {
        if (target_) target_->setSongClip(index);
    }

private:
    PlaybackPort* target_ = nullptr;
};

class ComposerUi final : public QObject,
                         public ComposerView,
                         public FileSaver,
                         public music::TransportSession,
                         public music::TransportView,
                         public music::LiveAudioView,
                         public music::ExportDialog,
                         public music::ExportSaver {
    Q_OBJECT
public:
    ComposerUi(Timers& timers, platform::Platform* platform, QObject* parent = nullptr);
    ~ComposerUi() override;
    void composerGone() override;

    Page* page() const { return page_; }
    PageViews* views() const { return views_.get(); }
    KeyboardMap* keyboard() const { return keyboard_; }
    HoldDelete* holdDelete() const { return holdDelete_; }
    PlaybackProxy& playbackProxy() { return proxy_; }

    struct Core {
        Composer* composer = nullptr;
        music::Playback* playback = nullptr;
        music::Exporter* exporter = nullptr;
        LocalStore* store = nullptr;  // null: the store could not be made
        std::string storeFailure;     // why, when store is null
        // Offers the agent tools, once the controls are bound and before
        // the page takes input.
        std::function<void()> registerAgentTools;
    };
    void attach(Core core);

    // Start-up: inert; localised; the stored project restored; the meter
    // made; every view drawn; the bindings; the agent tools' registration
    // point; usable; the platform integrations. `ready` runs once usable.
    void init(std::function<void()> ready = {});
    bool started() const { return started_; }

    // The window: minimised (hidden true) or shown again.
    void pageHidden(bool hidden);
    // The window is closing: playback stops and the autosave is written;
    // done runs once it has ended, or after 2 s at most. Before start-up
    // has finished nothing is saved and done runs at once.
    //
    // ask is given for the person's own close only (a signal or the session
    // cannot answer). When the project then holds changes stored nowhere,
    // ask(true) brings the window back and the person is asked: Continue
    // runs done; Cancel, or any other way out of the question, runs
    // ask(false) and the window stays. A close without ask while the
    // question is up takes it away and ends as above.
    void pageClosing(std::function<void()> done, std::function<void(bool asking)> ask = {});
    // The platform's language changed.
    void languageChanged();

    // ComposerView
    void toast(const std::string& text) override;
    void confirmAction(const std::string& title, const std::string& message,
                       std::function<void()> onContinue) override;
    void render(View part) override;
    void showField(Field field) override;
    void updateHistory(bool canUndo, bool canRedo) override;
    void setSaveStatus(const std::string& text) override;
    void setSampleStatus(const std::string& text) override;
    void setImportRunning(bool running) override;
    void showImportedSamples() override;
    // FileSaver
    void downloadBlob(std::shared_ptr<const std::string> bytes, const std::string& mime, const std::string& fileName,
                      DoneFn done) override;
    // TransportSession
    const Project& project() const override;
    const EditorState& editor() const override;
    void followPattern(const std::string& patternId) override;
    // TransportView
    void setPlayButton(bool playing, const std::string& label) override;
    void setPlayPending(bool pending) override;
    void setPosition(const std::string& text) override;
    void markStep(int step) override;
    void lightBeat(int beat) override;
    void markClip(int clip) override;
    void setPlayhead(double percent) override;
    void setMasterMeter(int cells) override;
    void setChannelMeter(const std::string& trackId, double percent) override;
    void resetMeters() override;
    void notice(const std::string& text) override;
    // LiveAudioView
    void setAudioReady(const std::string& text) override;
    // ExportDialog
    music::ExportSource source() const override;
    void setSource(music::ExportSource source) override;
    std::string repeatText() const override;
    bool includeTail() const override;
    void setEstimate(const std::string& text) override;
    void setStatus(const std::string& text) override;
    void setRenderButton(bool enabled, const std::string& label, bool busy) override;
    void setControlsEnabled(bool enabled) override;
    // ExportSaver
    void save(std::shared_ptr<const std::vector<std::uint8_t>> bytes, const std::string& fileName,
              const std::string& mime, music::ExportProgress progress,
              std::function<void(std::exception_ptr)> done) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void bindEvents();
    // The roll's press, drag, release and note menu, to the note gesture.
    void bindPianoRoll();
    // Every other control of the page to its operation.
    void bindControls();
    // Audio files dropped run the import with the sample dialog's mode; one
    // project file dropped opens it; anything else only says so.
    void dropFiles(const QList<QUrl>& urls);
    // The sample dialog's mode and root pitch, for an import.
    ImportOptions importOptions() const;
    void afterRestore();
    // The question of a close that would lose the latest changes.
    void askBeforeClosing(std::function<void()> close, std::function<void(bool asking)> ask);
    // The close's question is gone (answered, closed or replaced).
    void endCloseQuestion();

    Timers& timers_;
    platform::Platform* platform_;
    Page* page_;
    std::unique_ptr<PageViews> views_;
    KeyboardMap* keyboard_ = nullptr;  // owned by the page
    HoldDelete* holdDelete_ = nullptr;  // owned by the page
    PlaybackProxy proxy_;
    // The running note gesture's press point (screen) and step width.
    struct Drag {
        QPointF start;
        double unit = 0;
    };
    std::optional<Drag> drag_;
    Core core_;
    bool started_ = false;
    bool playing_ = false;
    bool playPending_ = false;
    Timers::Id pendingMarkId_ = 0;
    std::function<void()> ready_;
    // Counts the closes asked for: an interactive close that a later one
    // has overtaken asks nothing.
    unsigned closes_ = 0;
    // Set while the close's question is up.
    std::function<void(bool asking)> closeAsk_;
    std::function<void()> privacyClick_;
};

}  // namespace tembrel::ui
