/*
 * Joins the page's widgets to the composer, the playback, the exporter and the platform, and
 * carries their answers back to the page. User actions arrive as Qt signals and mostly become
 * calls on the composer, which redraws through render() and showField(). The order is
 * construction, attach(), then init(), which restores the stored project and ends in
 * afterRestore(), where the widgets are bound. started_ turns true there and gates redraws, drops
 * and saving, so that nothing acts on a half-prepared page. Playback, store, exporter and platform
 * may each be absent and are tested before use; the composer must be there.
 */
#include "ui/page/composer_ui.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPointer>
#include <QPushButton>
#include <QKeyEvent>
#include <QSlider>
#include <QSpinBox>
#include <cmath>

#include "base/error.h"
#include "composer/i18n/message_keys.h"
#include "composer/ops/device_store.h"
#include "ui/dialogs/dialogs.h"
#include "ui/icons/icons.h"
#include "ui/page/hold_delete.h"
#include "ui/page/keyboard.h"
#include "ui/page/localize.h"
#include "ui/page/page.h"
#include "ui/views/page_views.h"
#include "ui/views/piano_roll.h"
#include "ui/views/sequence_view.h"

namespace tembrel::ui {

namespace {

// Copies the bytes into a vector of its own, so the caller's buffer may go as soon as this
// returns.
platform::Blob blobOf(const void* data, std::size_t size, const std::string& type) {
    const auto* bytes = static_cast<const std::byte*>(data);
    return platform::Blob::of(std::vector<std::byte>(bytes, bytes + size), type);
}

}  // namespace

// The page starts without a parent and belongs to this object until someone gives it one. The
// connection means that a confirm dialog that closes, however it does so, also ends a pending
// close question.
ComposerUi::ComposerUi(Timers& timers, platform::Platform* platform, QObject* parent)
    : QObject(parent), timers_(timers), platform_(platform), page_(new Page(timers)) {
    installSequenceAccessibleFactory();
    installPianoAccessibility();
    connect(page_->confirmDialog, &Modal::closed, this, [this] { endCloseQuestion(); });
}

// The timer goes first because its callback uses this object, and the views go before the page
// they were built on. A page that has a parent by now is left for that parent to delete.
ComposerUi::~ComposerUi() {
    if (pendingMarkId_) timers_.clear(pendingMarkId_);
    views_.reset();
    if (!page_->parent()) delete page_;
}

// The flag falls before holdDelete_ is deleted, because pageHidden() and languageChanged() use
// that pointer on the strength of started_ alone. Nulling the pointers makes a second call
// harmless.
void ComposerUi::composerGone() {
    // A page that outlives its composer (a field losing focus as the page
    // is taken down commits its edit) must not reach it.
    started_ = false;
    delete keyboard_;
    keyboard_ = nullptr;
    delete holdDelete_;
    holdDelete_ = nullptr;
    page_->blockSignals(true);
    // Blocking an object's signals does not block those of its children, so each descendant is
    // silenced by itself.
    for (QObject* o : page_->findChildren<QObject*>()) o->blockSignals(true);
    if (views_) views_->blockSignals(true);
}

// Must come before init(), which reads core_ and later draws through views_. The playback
// callbacks look at core_.playback on each call and answer "not playing", step -1 and clip 0 when
// there is none.
void ComposerUi::attach(Core core) {
    core_ = core;
    proxy_.attach(core_.playback);
    views_ = std::make_unique<PageViews>(*page_, *core_.composer,
                                         PlaybackMarks{
                                             [this] { return core_.playback && core_.playback->isPlaying(); },
                                             [this] { return core_.playback ? core_.playback->transport().currentStep() : -1; },
                                             [this] { return core_.playback ? core_.playback->transport().currentClip() : 0; },
                                         });
    // A size class changes the metrics the sequence draws with.
    connect(page_, &Page::layoutChanged, this, [this] {
        if (started_) views_->renderSequence();
    });
}

// Returns before start-up is complete when there is a store: the rest runs in a later turn of the
// event loop. Without a store everything, including the ready callback, runs inside this call.
void ComposerUi::init(std::function<void()> ready) {
    ready_ = std::move(ready);
    // 1-2. Inert, then localised.
    page_->setInert(true);
    // Comes before any status is set, since localising writes the page's fixed texts and would
    // cover a newer one.
    localizeDocument(page_);
    // 3. The stored project, if there is one, in place of the demo.
    if (!core_.store) {
        setSaveStatus(tembrel::tr(STATUS_RESTORE_FAILED));
        toast(tembrel::tr(core_.storeFailure.empty() ? std::string(STORE_UNAVAILABLE) : core_.storeFailure));
        afterRestore();
        return;
    }
    // The result is not looked at: start-up goes on whether or not a project was restored. The
    // queued call has this object as its context, so Qt drops it if the object is gone by then.
    restoreSavedProject(*core_.composer, *core_.store, [this](const RestoreResult&) {
        // The store writes its status line just after this returns.
        QMetaObject::invokeMethod(this, [this] { afterRestore(); }, Qt::QueuedConnection);
    });
}

void ComposerUi::afterRestore() {
    // 4. The master meter's cells; 5. every view.
    page_->masterMeter->setCount(music::MASTER_METER_CELLS);
    // Calls the views directly, because render() does nothing while started_ is false. Drawing
    // before binding also means that the mixer faders made here are found by the search in
    // bindControls().
    views_->renderAll();
    // 6-7. The bindings that exist.
    bindEvents();
    // 8. The agent tools.
    if (core_.registerAgentTools) core_.registerAgentTools();
    // 9. Usable.
    page_->setInert(false);
    // From here on render() draws, dropped files are taken, and hiding or closing the page saves
    // the project.
    started_ = true;
    // 10. The platform integrations.
    if (platform_) {
        privacyClick_ = platform::initializePlatformIntegrations(
            *platform_, {
                            .setPrivacyOptionsVisible = [this](bool on) { setRegionHidden(page_->adPrivacyOptions, !on); },
                            .toast = [this](const std::string& key) { toast(tembrel::tr(key)); },
                            .isPlaying = [this] { return proxy_.isPlaying(); },
                            .pausePlayback = [this] {
                                if (core_.playback) core_.playback->transport().pausePlayback();
                            },
                            .silence = [this] {
                                if (core_.playback) core_.playback->audio().silence();
                            },
                        });
    }
    if (ready_) ready_();
}

// Runs once, from afterRestore(); a second run would connect each button twice. The handlers refer
// to the composer that is attached now, so it must live as long as they can fire.
void ComposerUi::bindEvents() {
    Composer& c = *core_.composer;
    Page& p = *page_;
    // Looked up again at each press, so with no playback the transport buttons simply do nothing.
    auto transport = [this]() -> music::Transport* {
        return core_.playback ? &core_.playback->transport() : nullptr;
    };
    auto playPause = [transport] {
        // A start still waiting for the output is called off like a pause.
        if (auto* t = transport()) t->isPlaying() || t->isStarting() ? t->pausePlayback() : t->startPlayback();
    };
    connect(p.play, &QPushButton::clicked, this, playPause);
    connect(p.stop, &QPushButton::clicked, this, [transport] {
        if (auto* t = transport()) t->stopPlayback();
    });
    // The editor state decides and the button follows it, so the button's own checked state cannot
    // drift from the model. The transport is told only when the loop goes on, not when it goes
    // off.
    connect(p.loop, &QPushButton::clicked, this, [this, &c, transport] {
        c.editor().loop = !c.editor().loop;
        page_->loop->setChecked(c.editor().loop);
        setMark(page_->loop, "active", c.editor().loop);
        if (c.editor().loop)
            if (auto* t = transport()) t->loopTurnedOn();
    });
    connect(p.metronome, &QPushButton::clicked, this, [this, &c] {
        c.editor().metronome = !c.editor().metronome;
        page_->metronome->setChecked(c.editor().metronome);
        setMark(page_->metronome, "active", c.editor().metronome);
    });
    // Sets both buttons from one value, so exactly one of them is checked after each change.
    auto setMode = [this, &c](PlayMode mode) {
        c.editor().mode = mode;
        const bool song = mode == PlayMode::Song;
        page_->modePattern->setChecked(!song);
        page_->modeSong->setChecked(song);
        setMark(page_->modePattern, "active", !song);
        setMark(page_->modeSong, "active", song);
    };
    connect(p.modePattern, &QPushButton::clicked, this, [setMode] { setMode(PlayMode::Pattern); });
    connect(p.modeSong, &QPushButton::clicked, this, [setMode] { setMode(PlayMode::Song); });
    connect(p.tabPiano, &QPushButton::clicked, this, [this, &c] {
        c.editor().editTab = EditTab::Piano;
        views_->renderEditor();
    });
    connect(p.tabMixer, &QPushButton::clicked, this, [this, &c] {
        c.editor().editTab = EditTab::Mixer;
        views_->renderEditor();
    });
    connect(views_.get(), &PageViews::patternChosen, this, [&c](const std::string& id) { c.choosePattern(id); });
    connect(views_.get(), &PageViews::clipChosen, this, [&c](int i) { c.chooseClip(i); });
    connect(p.sequence, &SequenceView::selectTrack, this, [&c](const std::string& id) { c.chooseTrack(id); });
    connect(views_.get(), &PageViews::muteToggled, this, [&c](const std::string& id) { c.toggleMute(id); });
    connect(views_.get(), &PageViews::soloToggled, this, [&c](const std::string& id) { c.toggleSolo(id); });
    connect(p.helpOpen, &QPushButton::clicked, p.helpDialog, &Modal::open);
    // The exporter hears whether song mode is on before the dialog is shown. The dialog opens even
    // if there is no exporter.
    connect(p.exportOpen, &QPushButton::clicked, this, [this, &c] {
        if (core_.exporter) core_.exporter->open(c.editor().mode == PlayMode::Song);
        page_->exportDialog->open();
    });
    connect(p.exportDialog->render(), &QPushButton::clicked, this, [this] {
        if (core_.exporter) core_.exporter->renderExport();
    });
    // Shared by the three fields that affect the estimate. The repeat box reports textChanged, so
    // the estimate also follows text that is still being typed.
    auto estimate = [this] {
        if (core_.exporter) core_.exporter->updateExportEstimate();
    };
    connect(p.exportDialog->source(), &QComboBox::currentIndexChanged, this, estimate);
    connect(p.exportDialog->repeat(), &QSpinBox::textChanged, this, estimate);
    connect(p.exportDialog->tail(), &QCheckBox::toggled, this, estimate);
    // One action for both the button and the keyboard shortcut, so the two pass through the
    // platform's runFileAction alike. Without a platform the file is saved directly.
    auto save = [this, &c] {
        if (platform_) platform::runFileAction(*platform_, "save", [&c] { c.saveProjectFile(); });
        else c.saveProjectFile();
    };
    connect(p.saveProject, &QPushButton::clicked, this, save);
    connect(p.projectName, &QLineEdit::editingFinished, this, [this, &c] {
        // Only a changed name is an edit worth an undo step.
        if (!page_->projectName->isModified()) return;
        // editingFinished comes on Return and again when the field loses focus. Clearing the mark
        // first makes the second one stop at the test above, so one edit gives one rename.
        page_->projectName->setModified(false);
        // The field's 70-unit limit can cut a pasted pair in half; the model
        // drops such a half, where the conversion would keep it as "?".
        QString name = page_->projectName->text();
        // A note emoji such as U+1F3B5 takes two units, D83C and DFB5. If only D83C fits as unit
        // 70, it is the last one and is cut, which leaves 69 units.
        if (!name.isEmpty() && name.back().isHighSurrogate()) name.chop(1);
        c.renameProject(ss(name));
    });
    connect(p.libraryToggle, &QPushButton::clicked, this, [this] { page_->setDrawerOpen(!page_->drawerOpen()); });
    connect(p.instrumentSearch, &QLineEdit::textChanged, this, [this] { views_->renderLibrary(); });
    if (privacyClick_) connect(p.adPrivacyOptions, &QPushButton::clicked, this, [this] { privacyClick_(); });

    // Before the gestures: a hold sees a press before anything else acts on it.
    holdDelete_ = new HoldDelete(*page_, *views_, c, timers_);
    // holdDelete_ must exist by now: bindPianoRoll() connects to its signal, and a connection from
    // a null sender is not made.
    bindPianoRoll();
    bindControls();

    // The map gets the same save and play actions as the buttons. restoreHistory() takes true for
    // undo, as the undo button below shows, while the map reports redo, hence the negation.
    keyboard_ = new KeyboardMap(
        page_, p.projectName, p.piano->grid(),
        {.dialogOpen = [this] { return page_->dialogOpen(); },
         .save = save,
         .history = [&c](bool redo) { c.restoreHistory(!redo); },
         .playPause = playPause,
         .escape =
             [this, transport] {
                 if (auto* t = transport()) t->stopPlayback();
                 page_->setDrawerOpen(false);
             },
         .removeFocusedNote =
             [&c] {
                 // A copy, so the id stays valid while removeNote() changes the editor state. The
                 // result tells the keyboard map whether there was a note to remove.
                 const auto id = c.editor().focusedNote;
                 if (!id) return false;
                 c.removeNote(*id);
                 return true;
             },
         .arrow = [&c](ArrowKey key, bool shift) { return c.arrowKey(key, shift); },
         .noteKey = [&c](char32_t key) { return c.previewNoteKey(key); }});
}

namespace {

// A file the person chose, as the composer's flows take it.
ChosenFile chosenFile(const QString& path) {
    const QFileInfo info(path);
    return {ss(path), ss(info.fileName()), ss(QMimeDatabase().mimeTypeForFile(info).name())};
}

// A slider the person drags or steps: one undo step per press or per
// (non-repeated) key, then every movement streams in without one.
class SliderEdit : public QObject {
public:
    // The slider is the parent, so the helper dies with it; this is why callers create one with
    // new and keep no pointer.
    SliderEdit(QSlider* slider, std::function<void()> begin, std::function<void(int)> input)
        : QObject(slider), slider_(slider), begin_(std::move(begin)), input_(std::move(input)) {
        // A filter sees an event before the slider does, so begin_ runs ahead of the first
        // movement and the undo step can hold the value from before it.
        slider->installEventFilter(this);
        // User actions only: a redraw that sets the value reports nothing.
        connect(slider, &QAbstractSlider::actionTriggered, this, [this](int) { input_(slider_->sliderPosition()); });
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::TouchBegin:
            case QEvent::TabletPress:
            // A wheel has no press to mark the start of a gesture, so every wheel event begins a
            // step of its own.
            case QEvent::Wheel: begin_(); break;
            case QEvent::KeyPress: {
                const auto* key = static_cast<QKeyEvent*>(event);
                switch (key->key()) {
                    case Qt::Key_Left:
                    case Qt::Key_Right:
                    case Qt::Key_Up:
                    case Qt::Key_Down:
                    case Qt::Key_Home:
                    case Qt::Key_End:
                    case Qt::Key_PageUp:
                    case Qt::Key_PageDown:
                        // Holding Right through 30 repeats calls begin_ once and input_ for each
                        // movement, so a single undo takes the whole run back. Keys outside this
                        // list, such as Tab, start no step.
                        if (!key->isAutoRepeat()) begin_();
                        break;
                    default: break;
                }
                break;
            }
            default: break;
        }
        // Never consumes the event: the slider must still handle it to move at all.
        return false;
    }

private:
    QSlider* slider_;
    std::function<void()> begin_;
    // Receives sliderPosition(), not value(): when actionTriggered is emitted the position has
    // already moved, while the value still holds the old number.
    std::function<void(int)> input_;
};

}  // namespace

// Called from bindEvents() after the first drawing. Widgets looked up by object name are bound
// only if they exist at that moment.
void ComposerUi::bindControls() {
    Composer& c = *core_.composer;
    Page& p = *page_;
    auto begin = [&c] { c.beginSliderEdit(); };

    // Transport and project.
    connect(p.bpm, &QSpinBox::editingFinished, this, [this, &c] {
        // What was typed, before the field's own bounds touched it.
        const QVariant typed = page_->bpm->property("typed");
        // The typed text serves one commit only. If the next editingFinished comes without new
        // typing, the property is invalid and the field's own text is used.
        page_->bpm->setProperty("typed", QVariant());
        c.changeTempoText(ss(typed.isValid() ? typed.toString() : page_->bpm->text()));
    });
    // Steps from the project's tempo, not from the text in the field: with a project at 120, a
    // half-typed number still leads to 119.
    connect(p.bpmDown, &QPushButton::clicked, this, [&c] { c.changeTempo(c.project().bpm - 1); });
    connect(p.bpmUp, &QPushButton::clicked, this, [&c] { c.changeTempo(c.project().bpm + 1); });
    // The percentage is written here, next to the model change, so the label keeps up with the
    // drag without a redraw of the views.
    new SliderEdit(p.swing, begin, [this, &c](int v) {
        c.setSwing(v);
        page_->swingValue->setText(QString::number(v) + "%");
    });
    new SliderEdit(p.master, begin, [&c](int v) { c.setMaster(v); });
    connect(p.undo, &QPushButton::clicked, this, [&c] { c.restoreHistory(true); });
    connect(p.redo, &QPushButton::clicked, this, [&c] { c.restoreHistory(false); });
    connect(p.newProject, &QPushButton::clicked, this, [&c] { c.newProject(); });
    connect(p.demoLoad, &QPushButton::clicked, this, [&c] { c.loadDemo(); });

    // Library and tracks.
    connect(views_.get(), &PageViews::previewRequested, this, [this, &c](const std::string& type) {
        // A library entry is heard without a track, hence the null pointer. The drum preview and
        // the piano keys pass the selected track instead.
        const Instrument inst = instrument(c.project(), type);
        proxy_.previewInstrument(type, inst.pitch, nullptr);
    });
    connect(views_.get(), &PageViews::addRequested, this, [&c](const std::string& type) { c.addTrack(type); });
    // Adds nothing by itself: it leads to the library's search field. Where the size class has a
    // drawer, that is opened first, so the field is visible when it takes the focus.
    connect(p.addTrack, &QPushButton::clicked, this, [this] {
        if (page_->sizeClass().drawer) page_->setDrawerOpen(true);
        page_->instrumentSearch->setFocus(Qt::OtherFocusReason);
        page_->ensureShown(page_->instrumentSearch);
    });
    connect(p.sequence, &SequenceView::cellActivated, this,
            [&c](const StepKey& key) { c.toggleStep(key.trackId, key.step); });

    // Patterns and song.
    connect(p.patternLength, &QComboBox::activated, this,
            [this, &c](int) { c.changePatternLength(page_->patternLength->currentData().toInt()); });
    // One call serves both buttons: true copies the current pattern, false does not.
    connect(p.addPattern, &QPushButton::clicked, this, [&c] { c.addPattern(false); });
    connect(p.duplicatePattern, &QPushButton::clicked, this, [&c] { c.addPattern(true); });
    connect(p.clearPattern, &QPushButton::clicked, this, [&c] { c.clearPattern(); });
    connect(p.addClip, &QPushButton::clicked, this, [&c] { c.addClip(); });
    // A long touch can raise a context menu too. Those are ignored here, so one hold is not
    // handled both by HoldDelete and by this removal.
    connect(views_.get(), &PageViews::clipMenu, this, [this, &c](int index) {
        if (!holdDelete_->isTouchContextMenu()) c.removeSongClip(index);
    });

    // Project files, through the platform's gate.
    connect(p.openProject, &QPushButton::clicked, this, [this, &c] {
        // Kept as one callable so the file chooser behaves the same whether runFileAction starts
        // it or it is called directly.
        auto choose = [this, &c] {
            platform::chooseProjectFile(page_, [&c](const QString& path) { c.openProjectFile(chosenFile(path)); });
        };
        if (platform_) platform::runFileAction(*platform_, "open", choose);
        else choose();
    });

    // The sample dialog: opened from the library, the narrow header and the
    // inspector; its chooser hands the files to the import.
    auto openSamples = [this, &c] {
        // While an import is running its status line stays, so reopening the dialog does not wipe
        // it.
        if (!c.importBusy()) setSampleStatus("");
        page_->sampleDialog->open();
    };
    connect(p.importAudio, &QPushButton::clicked, this, openSamples);
    connect(p.importAudioMobile, &QPushButton::clicked, this, openSamples);
    if (auto* fromInspector = p.findChild<QPushButton*>("import-track-audio"))
        connect(fromInspector, &QPushButton::clicked, this, openSamples);
    connect(p.sampleDialog->choose(), &QPushButton::clicked, this, [this, &c] {
        // open() returns at once, so the chooser cannot live on the stack; it deletes itself when
        // it closes.
        auto* chooser = new QFileDialog(page_, qs(tembrel::tr("Pilih file audio")));
        chooser->setObjectName("audio-files");
        chooser->setAttribute(Qt::WA_DeleteOnClose);
        chooser->setFileMode(QFileDialog::ExistingFiles);
        // Each pattern is listed in both cases because name filters are case-sensitive on some
        // platforms.
        chooser->setNameFilter(QStringLiteral("Audio (*.mp3 *.wav *.ogg *.m4a *.flac *.MP3 *.WAV *.OGG *.M4A *.FLAC)"));
        connect(chooser, &QFileDialog::filesSelected, this, [this, &c](const QStringList& paths) {
            std::vector<ChosenFile> files;
            for (const QString& path : paths) files.push_back(chosenFile(path));
            // The import options are read now, when the files are chosen, so changes made in the
            // sample dialog up to this point count.
            c.importAudioFiles(std::move(files), importOptions());
        });
        chooser->open();
    });

    // The editor's controls.
    connect(p.octave, &QComboBox::activated, this,
            [this, &c](int) { c.setOctave(page_->octave->currentData().toInt()); });
    // activated comes from a choice by the user, not from code that sets the box, so a redraw of
    // the editor's boxes does not write back into the model.
    connect(p.noteLength, &QComboBox::activated, this,
            [this, &c](int) { c.setNoteLength(page_->noteLength->currentData().toInt()); });
    connect(p.velocity, &QComboBox::activated, this,
            [this, &c](int) { c.setVelocity(page_->velocity->currentData().toDouble()); });
    connect(p.drumPreview, &QPushButton::clicked, this, [this, &c] {
        const Track& t = track(c.project(), c.editor());
        proxy_.previewInstrument(t.type, instrument(c.project(), t.type).pitch, &t);
    });

    // The inspector: its sliders, source and actions.
    const auto selected = [&c] { return c.editor().selectedTrack; };
    // Pairs a slider's object name with the composer method it drives, so the three inspector
    // sliders share one loop.
    struct Param {
        const char* id;
        void (Composer::*set)(const std::string&, int);
    };
    for (const Param& param : {Param{"track-volume", &Composer::setTrackVolume}, Param{"track-pan", &Composer::setTrackPan},
                               Param{"track-reverb", &Composer::setTrackReverb}}) {
        auto* slider = p.findChild<QSlider*>(param.id);
        auto* readout = p.findChild<QLabel*>(QString(param.id) + "-value");
        // Both widgets are needed, since the handler below writes to the label without testing it.
        if (!slider || !readout) continue;
        const bool pan = std::string_view(param.id) == "track-pan";
        // The method pointer is copied into the handler because param refers to a list that is
        // gone once the loop ends. The selected track is asked for at each movement, so the slider
        // acts on the current selection. For pan the value is divided by 100, so 30 is labelled as
        // 0.3; the others show a percentage.
        new SliderEdit(slider, begin, [&c, selected, set = param.set, readout, pan](int v) {
            (c.*set)(selected(), v);
            readout->setText(pan ? qs(panLabel(v / 100.0)) : QString::number(v) + "%");
        });
    }
    if (auto* source = p.findChild<QComboBox*>("track-source"))
        connect(source, &QComboBox::activated, this,
                [&c, source](int) { c.changeTrackSource(ss(source->currentData().toString())); });
    if (auto* clear = p.findChild<QPushButton*>("clear-track"))
        connect(clear, &QPushButton::clicked, this, [&c] { c.clearTrack(); });
    if (auto* remove = p.findChild<QPushButton*>("delete-track"))
        connect(remove, &QPushButton::clicked, this, [&c] { c.deleteTrack(); });

    // Mixer faders, those made already and those to come.
    auto bindFader = [&c, begin](QSlider* fader) {
        new SliderEdit(fader, begin, [&c, fader](int v) {
            // The track id comes from the fader's own property at each movement, not from the
            // selection, so any strip can be moved without selecting its track.
            c.setTrackVolume(ss(fader->property("dataMixer").toString()), v);
            // The label is searched from two levels above the fader. If it is not there, the
            // volume still changes.
            if (auto* label = fader->parentWidget()->parentWidget()->findChild<QLabel*>("strip-volume"))
                label->setText(QString::number(v) + "%");
        });
    };
    // The dataMixer property tells mixer faders from the page's other sliders, which must not be
    // bound a second time. Faders drawn before this point were announced while nobody listened to
    // faderAdded, hence the search.
    for (QSlider* fader : p.findChildren<QSlider*>())
        if (fader->property("dataMixer").isValid()) bindFader(fader);
    connect(views_.get(), &PageViews::faderAdded, this, bindFader);

    // Files dropped anywhere on the page.
    page_->setAcceptDrops(true);
    // Sends the page's events through eventFilter() below, which is where drags and drops are
    // handled.
    page_->installEventFilter(this);
}

// Drags and drops on the page are consumed here; everything else, and all events before start-up
// is complete, goes on as usual.
bool ComposerUi::eventFilter(QObject* watched, QEvent* event) {
    if (watched != page_ || !started_) return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
        // QDragEnterEvent and QDragMoveEvent both derive from QDropEvent, so one cast serves both.
        auto* e = static_cast<QDropEvent*>(event);
        // Without files, or with a dialog open, the proposed action is not accepted.
        if (e->mimeData()->hasUrls() && !page_->dialogOpen()) e->acceptProposedAction();
        return true;
    }
    if (event->type() == QEvent::Drop) {
        auto* e = static_cast<QDropEvent*>(event);
        e->acceptProposedAction();
        dropFiles(e->mimeData()->urls());
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// Sorts the files first and acts afterwards, so a mixed drop has no partial effect. One .tbq opens
// and three .wav files are imported, but two .tbq, or a .wav with a .txt, only bring up the hint,
// as does an empty list.
void ComposerUi::dropFiles(const QList<QUrl>& urls) {
    Composer& c = *core_.composer;
    static const QStringList AUDIO{"mp3", "wav", "ogg", "oga", "m4a", "aac", "flac", "opus", "webm"};
    std::vector<ChosenFile> audio;
    std::vector<QString> projects;
    bool other = false;
    for (const QUrl& url : urls) {
        const QString path = url.toLocalFile();
        // The text after the last dot, in lower case: "Take.2.WAV" counts as "wav".
        const QString ext = QFileInfo(path).suffix().toLower();
        // toLocalFile() is empty for a URL that is not a local file, and isFile() turns away
        // folders and paths that do not exist.
        if (path.isEmpty() || !QFileInfo(path).isFile())
            other = true;
        else if (ext == "tbq")
            projects.push_back(path);
        else if (AUDIO.contains(ext))
            audio.push_back(chosenFile(path));
        else
            other = true;
    }
    // One project file alone, or audio files only; anything else changes nothing.
    if (!other && audio.empty() && projects.size() == 1) {
        c.openProjectFile(chosenFile(projects.front()));
    } else if (!other && projects.empty() && !audio.empty()) {
        c.importAudioFiles(std::move(audio), importOptions());
    } else {
        toast("Jatuhkan file audio, atau satu file proyek .tbq.");
    }
}

// Everything but "melodic" counts as a drum, also when nothing is chosen; the root pitch is then 0
// if its box has no data.
ImportOptions ComposerUi::importOptions() const {
    return {.drum = page_->sampleDialog->mode()->currentData().toString() != QLatin1String("melodic"),
            .rootPitch = page_->sampleDialog->root()->currentData().toInt()};
}

// A gesture runs through pressed, dragged and released, and drag_ is set exactly while one is
// under way. A press on a piano key, or on a grid cell that takes no note, returns before drag_ is
// set, so the movements that follow are ignored.
void ComposerUi::bindPianoRoll() {
    Composer& c = *core_.composer;
    PianoRoll* roll = page_->piano;
    connect(roll, &PianoRoll::pressed, this, [this, &c, roll](const PianoHit& hit, QPointF at) {
        switch (hit.kind) {
            case PianoHit::Kind::Key: {
                // Heard during playback too, through the track's channel.
                const Track& t = track(c.project(), c.editor());
                proxy_.previewInstrument(t.type, hit.pitch, &t);
                return;
            }
            case PianoHit::Kind::Note:
            case PianoHit::Kind::NoteEdge:
                // The second argument is true for a press on the note's edge and false for one on
                // its body.
                c.pressNote(hit.noteId, hit.kind == PianoHit::Kind::NoteEdge);
                // Only the mark moves: a redraw would take a hold's ring away.
                roll->setFocusedNote(c.editor().focusedNote);
                break;
            case PianoHit::Kind::Grid:
                // A new note needs the full redraw of both views, unlike a press on an existing
                // one. After it the gesture goes on like any other, so the new note can be dragged
                // at once.
                if (!c.addNote(hit.step, hit.row)) return;
                views_->renderSequence();
                views_->renderPiano();
                break;
            default: return;
        }
        // At least 1, so an empty pattern cannot cause a division by zero. A grid 640 px wide with
        // 16 steps gives a unit of 40 px.
        const int steps = std::max(1, roll->data().length);
        drag_ = Drag{at, static_cast<double>(roll->grid()->width()) / steps};
        roll->grid()->setFocus(Qt::MouseFocusReason);
    });
    connect(roll, &PianoRoll::dragged, this, [this, &c](QPointF at) {
        if (!drag_ || drag_->unit <= 0) return;
        // Whole columns and rows from the press, halves going up.
        const auto whole = [](double v) { return static_cast<int>(std::floor(v + 0.5)); };
        // The distance is measured from the press, not from the last movement, so skipped mouse
        // events lose nothing. With a unit of 40 px, 50 px right is 1.25 and gives 1, 60 px is 1.5
        // and gives 2, and 60 px left is -1.5 and gives -1.
        c.dragNote(whole((at.x() - drag_->start.x()) / drag_->unit),
                   whole((at.y() - drag_->start.y()) / theme::PIANO_ROW));
    });
    connect(roll, &PianoRoll::released, this, [this, &c, roll] {
        if (!drag_) return;
        // Cleared before the composer is told, so a further release of the same gesture stops at
        // the test above.
        drag_.reset();
        c.releaseNote();
        roll->grid()->setFocus(Qt::MouseFocusReason);
    });
    // Touch menus are left out for the same reason as with the song's clips.
    connect(roll, &PianoRoll::noteMenu, this, [this, &c](const std::string& id) {
        if (!holdDelete_->isTouchContextMenu()) c.removeNote(id);
    });
    // HoldDelete can end a gesture before the button is released. Clearing drag_ here makes the
    // movements and the release that still follow do nothing.
    connect(holdDelete_, &HoldDelete::noteGestureAbandoned, this, [this, &c] {
        drag_.reset();
        c.releaseNote();
    });
}

// Before start-up is complete there is no holdDelete_ to cancel and no restored project to save,
// so the call does nothing. A pending hold is cancelled first, so it cannot go off while the page
// is out of view.
void ComposerUi::pageHidden(bool hidden) {
    if (!hidden || !started_) return;
    holdDelete_->cancelHoldDelete();
    core_.composer->saveLocal();
    if (core_.playback && core_.playback->isPlaying()) core_.playback->transport().pausePlayback();
}

// Saves, then calls done at most once, by whichever comes first: the store's answer or the
// two-second limit. With an ask callback the person may be questioned in between; without one the
// close goes through unasked.
void ComposerUi::pageClosing(std::function<void()> done, std::function<void(bool asking)> ask) {
    // Before start-up has restored the stored project, the current one is
    // the demo: saving it would replace the person's music. The composer
    // and the store refuse too; this keeps the close prompt.
    if (!started_) {
        if (done) done();
        return;
    }
    // Told to end from outside: no one may be there to answer.
    if (!ask && closeAsk_) page_->confirmDialog->close();
    if (core_.playback && core_.playback->isPlaying()) core_.playback->transport().stopPlayback();
    // finish is copied into the timer and into the store's callback. The shared pointer lets both
    // copies see that the other has already used up done.
    auto once = std::make_shared<std::function<void()>>(std::move(done));
    // Each close takes the next number. If close 1 is still saving when close 2 begins, closes_ is
    // 2, so close 1 no longer asks and simply ends. The QPointer covers a timer that fires after
    // this object is gone.
    auto finish = [once, self = QPointer<ComposerUi>(this), close = ++closes_, ask = std::move(ask)] {
        if (!*once) return;
        // Emptied before it is called, so a call that leads back here finds nothing left to do.
        auto end = std::exchange(*once, nullptr);
        // What the autosave could not store, the person may still save
        // as a file, unless a later close (a signal) has taken over.
        if (ask && self && self->started_ && self->closes_ == close && self->core_.composer->unsavedChanges())
            self->askBeforeClosing(std::move(end), ask);
        else
            end();
    };
    // Bounded: a store that never answers must not keep the program open.
    timers_.setTimeout(2000, finish);
    // Without a store finish runs straight away, and the timer later finds done already used.
    if (core_.store) core_.composer->saveLocal(finish);
    else finish();
}

// An earlier question is answered with false before the new one is announced with true, so the
// callers' true and false come in pairs.
void ComposerUi::askBeforeClosing(std::function<void()> close, std::function<void(bool asking)> ask) {
    endCloseQuestion();
    ask(true);
    page_->confirmDialog->ask(tembrel::tr(CLOSE_UNSAVED_TITLE), tembrel::tr(CLOSE_UNSAVED_MESSAGE), std::move(close));
    // Stored last: if reusing the dialog raises its closed signal, the new callback is not there
    // yet and cannot be answered by mistake.
    closeAsk_ = std::move(ask);
}

void ComposerUi::endCloseQuestion() {
    // The callback is taken out before it is called, so a second closed signal, or one raised by
    // the callback itself, does nothing.
    if (closeAsk_) std::exchange(closeAsk_, nullptr)(false);
}

// Also works before start-up is complete, but then only the page's texts change: the composer is
// not told and nothing is saved.
void ComposerUi::languageChanged() {
    localizeDocument(page_);
    // The button's name depends on the playback state, so it is set again after the general
    // localisation has written its texts.
    setPlayButton(playing_, tembrel::tr(playing_ ? "Jeda" : "Putar"));
    if (!started_) return;
    holdDelete_->cancelHoldDelete();
    // Re-localises what the size class shows, then draws and saves.
    page_->applyLayout(page_->size());
    core_.composer->languageChanged();
}

// ComposerView -------------------------------------------------------------

void ComposerUi::toast(const std::string& text) { page_->toast->show(qs(tembrel::tr(text))); }

void ComposerUi::confirmAction(const std::string& title, const std::string& message,
                               std::function<void()> onContinue) {
    // A newer question takes the close's place: the window stays.
    endCloseQuestion();
    page_->confirmDialog->ask(title, message, std::move(onContinue));
}

// Requests that come in before start-up is complete are dropped; afterRestore() draws everything
// once, so nothing is missed.
void ComposerUi::render(View part) {
    if (!views_ || !started_) return;
    switch (part) {
        case View::All: views_->renderAll(); break;
        case View::Sequence: views_->renderSequence(); break;
        case View::Editor: views_->renderEditor(); break;
        case View::PianoRoll: views_->renderPiano(); break;
        case View::Song: views_->renderSong(); break;
        case View::SongLine: views_->renderSongLine(); break;
        case View::Library: views_->renderLibrary(); break;
        case View::FocusedNote: views_->renderFocusedNote(); break;
    }
}

// Needs only the views, not started_, so a single field can be refreshed earlier than render()
// would allow.
void ComposerUi::showField(Field field) {
    if (!views_) return;
    switch (field) {
        case Field::Tempo: views_->showTempo(); break;
        case Field::ProjectName: views_->showProjectName(); break;
        case Field::Octave: views_->showOctave(); break;
        case Field::PatternLength: views_->showPatternLength(); break;
    }
}

void ComposerUi::updateHistory(bool canUndo, bool canRedo) {
    page_->undo->setEnabled(canUndo);
    page_->redo->setEnabled(canRedo);
}

void ComposerUi::setSaveStatus(const std::string& text) {
    // Without its key the label is no longer part of a later localisation, which would otherwise
    // bring its first text back.
    page_->saveStatus->setProperty("i18n", QVariant());
    page_->saveStatus->setText(qs(tembrel::tr(text)));
}

// The text is shown as given, whereas setSaveStatus() passes its own through the translation.
void ComposerUi::setSampleStatus(const std::string& text) {
    page_->sampleDialog->status()->setProperty("i18n", QVariant());
    page_->sampleDialog->status()->setText(qs(text));
}

void ComposerUi::setImportRunning(bool running) { page_->sampleDialog->choose()->setEnabled(!running); }

void ComposerUi::showImportedSamples() {
    page_->sampleDialog->close();
    page_->setDrawerOpen(true);
    // Clearing a filled search field emits textChanged, which redraws the library unfiltered, so
    // the imported samples are not hidden by an old search.
    page_->instrumentSearch->clear();
}

// The callback gets an empty optional on success and a message on failure. Without a platform it
// is called before this method returns, so callers must be ready for that.
void ComposerUi::downloadBlob(std::shared_ptr<const std::string> bytes, const std::string& mime,
                              const std::string& fileName, DoneFn done) {
    if (!platform_) {
        done(std::string("Penyimpanan tidak tersedia."));
        return;
    }
    platform::downloadBlob(*platform_, blobOf(bytes->data(), bytes->size(), mime), fileName, {},
                           [done = std::move(done)](std::optional<std::string> error) { done(std::move(error)); });
}

// TransportSession ----------------------------------------------------------

const Project& ComposerUi::project() const { return core_.composer->project(); }
const EditorState& ComposerUi::editor() const { return core_.composer->editor(); }

// Writes the pattern straight into the editor state, then runs ensureSelection() before the
// redraw, so the views draw the selection as it stands afterwards.
void ComposerUi::followPattern(const std::string& patternId) {
    core_.composer->editor().selectedPattern = patternId;
    ensureSelection(core_.composer->project(), core_.composer->editor());
    if (views_) views_->renderAll();
}

// TransportView -------------------------------------------------------------

void ComposerUi::setPlayButton(bool playing, const std::string&) {
    // Remembered so that setPlayPending() and languageChanged() can redraw the button without
    // knowing the playback state.
    playing_ = playing;
    // While a start waits, a press calls it off: the button offers that.
    const bool pause = playing_ || playPending_;
    page_->play->setIcon(icons::icon(pause ? "pause" : "play", QColor::fromRgb(theme::ACCENT_INK)));
    markName(page_->play, pause ? "Jeda" : "Putar");
}

void ComposerUi::setPlayPending(bool pending) {
    playPending_ = pending;
    // Cancels an earlier wait first, so there is at most one timer, and a start that is called off
    // in time never shows the mark. An id of 0 means that no timer is running.
    if (pendingMarkId_) timers_.clear(pendingMarkId_);
    pendingMarkId_ = 0;
    // An output that opens at once shows no waiting: the mark comes only
    // once the opening takes long enough to be noticed.
    if (pending)
        pendingMarkId_ = timers_.setTimeout(PLAY_PENDING_MARK_MS, [this] {
            // The timer is spent, so its id must not be cleared again later.
            pendingMarkId_ = 0;
            setMark(page_->play, "pending", true);
        });
    else
        setMark(page_->play, "pending", false);
    // The icon depends on the waiting state as well, so the button is redrawn with playing_
    // unchanged.
    setPlayButton(playing_, {});
}

void ComposerUi::setPosition(const std::string& text) {
    const QString t = qs(text);
    // Equal text is not written again, which spares the label needless updates during playback.
    if (page_->position->text() != t) page_->position->setText(t);
}

void ComposerUi::markStep(int step) { page_->sequence->setCurrentStep(step); }
void ComposerUi::lightBeat(int beat) { page_->beatLights->setOnly(beat); }
// The views exist only from attach() on, hence the test here and in the meter methods. The page's
// own widgets exist from construction and need none.
void ComposerUi::markClip(int clip) {
    if (views_) views_->markClip(clip);
}
void ComposerUi::setPlayhead(double percent) { page_->piano->setPlayhead(percent); }
void ComposerUi::setMasterMeter(int cells) { page_->masterMeter->setLit(cells); }
void ComposerUi::setChannelMeter(const std::string& trackId, double percent) {
    if (views_) views_->setChannelMeter(trackId, percent);
}
void ComposerUi::resetMeters() {
    page_->masterMeter->setLit(0);
    if (views_) views_->resetChannelMeters();
}
void ComposerUi::notice(const std::string& text) { toast(text); }

// LiveAudioView -------------------------------------------------------------

void ComposerUi::setAudioReady(const std::string& text) {
    setMark(page_->audioStatus, "ready", true);
    page_->audioStatusText->setProperty("i18n", QVariant());
    page_->audioStatusText->setText(qs(text));
}

// ExportDialog --------------------------------------------------------------

music::ExportSource ComposerUi::source() const {
    // Anything other than "song", including an empty box, counts as the pattern.
    return page_->exportDialog->source()->currentData().toString() == "song" ? music::ExportSource::Song
                                                                              : music::ExportSource::Pattern;
}

void ComposerUi::setSource(music::ExportSource source) {
    auto* combo = page_->exportDialog->source();
    // Looks the entry up by its data, not its text, so it works in every language. If the entry
    // changes, the box's signal also refreshes the estimate.
    combo->setCurrentIndex(combo->findData(source == music::ExportSource::Song ? "song" : "pattern"));
}

// The text without prefix or suffix and as typed, not the box's number, so the exporter can judge
// unfinished input itself.
std::string ComposerUi::repeatText() const { return ss(page_->exportDialog->repeat()->cleanText()); }
bool ComposerUi::includeTail() const { return page_->exportDialog->tail()->isChecked(); }
void ComposerUi::setEstimate(const std::string& text) { page_->exportDialog->estimate()->setText(qs(text)); }
void ComposerUi::setStatus(const std::string& text) {
    // Written text keeps its language: a later localisation must not put
    // the dialog's first line back.
    page_->exportDialog->status()->setProperty("i18n", QVariant());
    page_->exportDialog->status()->setText(qs(text));
}

void ComposerUi::setRenderButton(bool enabled, const std::string& label, bool busy) {
    QPushButton* b = page_->exportDialog->render();
    b->setEnabled(enabled);
    b->setProperty("i18n", QVariant());
    b->setText(qs(label));
    // The icon goes away while the export is busy and comes back with the next call that is not.
    b->setIcon(busy ? QIcon() : icons::icon("export", QColor::fromRgb(theme::ACCENT_INK)));
}

void ComposerUi::setControlsEnabled(bool enabled) {
    page_->exportDialog->source()->setEnabled(enabled);
    page_->exportDialog->repeat()->setEnabled(enabled);
    page_->exportDialog->tail()->setEnabled(enabled);
}

// Hands the finished export to the platform. The bytes are copied into a blob, so the shared
// buffer need not outlive this call.
void ComposerUi::save(std::shared_ptr<const std::vector<std::uint8_t>> bytes, const std::string& fileName,
                      const std::string& mime, music::ExportProgress progress,
                      std::function<void(std::exception_ptr)> done) {
    // Translates between two ways of reporting: the platform gives an optional message, the
    // exporter expects an exception pointer, which is null on success.
    auto finish = [done = std::move(done)](std::optional<std::string> error) {
        done(error ? std::make_exception_ptr(UserError(*error)) : nullptr);
    };
    if (!platform_) {
        finish(std::string("Penyimpanan tidak tersedia."));
        return;
    }
    // The progress callback may be empty, and calling an empty std::function throws, so it is
    // tested at each report.
    platform::downloadBlob(*platform_, blobOf(bytes->data(), bytes->size(), mime), fileName,
                           [progress](std::string_view stage, double f) {
                               if (progress) progress(stage, f);
                           },
                           std::move(finish));
}

}  // namespace tembrel::ui
