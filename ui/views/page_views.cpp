/*
 * Copies the composer's project and editor state into the page's widgets; user actions leave as
 * signals and do not change the project here. renderAll redraws the whole page, while the smaller
 * render, show and mark methods refresh one part. Pattern tabs, song clips and mixer strips are
 * pools that grow with the project, are reused for other ids and are hidden when it shrinks, so
 * their handlers look up the id at click time. The library is rebuilt only when a signature of its
 * contents changes, and the inspector is built once, in the constructor.
 */
#include "ui/views/page_views.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariant>
#include <cmath>

#include "composer/model/helpers.h"
#include "composer/model/instruments.h"
#include "composer/util/number.h"
#include "ui/icons/icons.h"
#include "ui/page/localize.h"
#include "ui/page/page.h"
#include "ui/views/hold_ring.h"
#include "ui/views/piano_roll.h"
#include "ui/views/sequence_view.h"

namespace tembrel::ui {

// ---------------------------------------------------------------------------
// Pure texts

std::string panLabel(double pan) {
    // Pans closer to the centre than 0.01 read as centred. Otherwise the magnitude is rounded and
    // the sign picks the letter, so left and right round alike: -0.3 gives "30 L" and 0.256 gives
    // "26 R".
    if (std::fabs(pan) < 0.01) return tembrel::tr("Tengah");
    const long long amount = static_cast<long long>(std::floor(std::fabs(pan) * 100 + 0.5));
    return std::to_string(amount) + (pan < 0 ? " L" : " R");
}

std::string songDurationText(const Project& project) {
    // A step is a quarter of a beat, hence the division by 4: four patterns of 16 steps at 120 bpm
    // are 64 * 60 / 120 / 4 = 8.0 s. An id without a pattern adds no time but still counts as a
    // part in the text.
    double steps = 0;
    for (const auto& id : project.song)
        if (const Pattern* p = project.findPattern(id)) steps += p->length;
    const double seconds = steps * 60.0 / project.bpm / 4.0;
    return tembrel::tr("{count} bagian · {seconds}s",
              {{"count", static_cast<int>(project.song.size())}, {"seconds", toFixed(seconds, 1)}});
}

std::string clipName(const std::string& patternName) {
    std::string name = patternName;
    // Shortens the first match only, and the trailing space is part of it: "Pattern 3" becomes
    // "Ptn 3", while "Patterns" stays as it is.
    const auto at = name.find("Pattern ");
    if (at != std::string::npos) name.replace(at, 8, "Ptn ");
    return name;
}

namespace {

// Goes through QString because its lower-casing works on Unicode characters, so letters outside
// ASCII fold too.
std::string lower(const std::string& text) { return ss(qs(text).toLower()); }

// Pads but does not cut: 7 gives "07" and 123 stays "123".
QString pad2(long long n) { return QString::number(n).rightJustified(2, '0'); }

// A small square dot as an icon: accent on the active tab.
QIcon dotIcon(bool active) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(active ? QColor::fromRgb(theme::ACCENT) : QColor(0x85, 0x85, 0x85));
    p.drawRoundedRect(QRectF(4, 4, 8, 8), 2, 2);
    return QIcon(pm);
}

QString sliderStyle(const QColor& colour) {
    // Colours the side of the handle that stands for the value. For a horizontal slider that is
    // sub-page, left of the handle; for a vertical one Qt calls the part below the handle
    // add-page.
    return QString("QSlider::sub-page:horizontal, QSlider::add-page:vertical { background:%1; }"
                   "QSlider::handle:horizontal, QSlider::handle:vertical { background:%1; }")
        .arg(colour.name());
}

void setTextIfChanged(QLabel* label, const QString& text) {
    if (label->text() != text) label->setText(text);
}

}  // namespace

// The query must already be lower-case, since only the searched text is folded here; renderLibrary
// does that. An empty query is found in every text and so keeps all rows. The groups come out in
// the order of this list, and an instrument with another group name is not listed.
std::vector<LibraryGroup> libraryGroups(const Project& project, const std::string& query) {
    const std::vector<Instrument> all = allInstruments(project);
    std::vector<LibraryGroup> groups;
    for (const char* group : {"Sampel saya", "Drum machine", "Melodic"}) {
        LibraryGroup g{group, {}};
        for (const Instrument& inst : all) {
            if (inst.group != group) continue;
            // The subtitle is searched as translated, so a match on it depends on the language in
            // use, while the type matches in any language.
            const std::string haystack = lower(instrumentName(inst) + " " + tembrel::tr(inst.sub) + " " + inst.type);
            if (haystack.find(query) != std::string::npos) g.instruments.push_back(inst);
        }
        // A group without a match is dropped, so no heading stands above nothing and an empty
        // result means that nothing was found at all.
        if (!g.instruments.empty()) groups.push_back(std::move(g));
    }
    return groups;
}

// ---------------------------------------------------------------------------
// Widgets the views reuse

// A mixer strip's level meter: its fill height follows the level, each
// change gliding over 80 ms so the fill does not flicker frame to frame.
class ChannelMeter : public QWidget {
public:
    static constexpr double GLIDE_MS = 80;

    explicit ChannelMeter(QWidget* parent) : QWidget(parent) {
        setFixedSize(8, 128);
        tick_.setInterval(16);
        QObject::connect(&tick_, &QTimer::timeout, this, [this] {
            update();
            if (shownPercent() == percent_) tick_.stop();
        });
    }
    // Starts a new glide from the height drawn at this moment, so a change in mid-glide does not
    // jump. Going from 0 to 80, the bar stands at 40 after 40 ms; a new level of 20 then glides
    // from 40 down to 20 over the next 80 ms.
    void setPercent(double percent) {
        percent = std::clamp(percent, 0.0, 100.0);
        if (percent == percent_) return;
        // Must come before percent_ is overwritten and the clock restarted, because shownPercent()
        // computes from both. With reduced motion the start equals the target, so the bar jumps
        // there and the timer is not started.
        from_ = theme::reducedMotion() ? percent : shownPercent();
        percent_ = percent;
        clock_.start();
        update();
        if (from_ != percent_ && !tick_.isActive()) tick_.start();
    }
    // The level asked for, and the height drawn now on the way to it.
    double percent() const { return percent_; }
    double shownPercent() const {
        // Until the first change of level the clock has not been started and its elapsed time
        // means nothing, so the level itself is shown.
        if (!clock_.isValid()) return percent_;
        const double t = std::min(1.0, static_cast<double>(clock_.elapsed()) / GLIDE_MS);
        return from_ + (percent_ - from_) * t;
    }
    void setColour(const QColor& c) {
        if (c != colour_) colour_ = c, update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x1c, 0x1c, 0x1c));
        p.drawRoundedRect(rect(), 3, 3);
        // Filled from the bottom: at 25 % of the 128 px height the bar is 32 px tall and starts at
        // y = 96.
        const double h = height() * shownPercent() / 100.0;
        p.setBrush(colour_);
        p.drawRoundedRect(QRectF(0, height() - h, width(), h), 3, 3);
    }

private:
    double percent_ = 0;
    double from_ = 0;
    QElapsedTimer clock_;
    QTimer tick_;
    QColor colour_ = QColor::fromRgb(theme::ACCENT);
};

// A one-line label cut with an ellipsis at whatever width it is given.
class ElidedLabel : public QLabel {
public:
    ElidedLabel(QWidget* parent, const QString& text) : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        setText(text);
        // Ignored, together with the zero minimum width below, lets the layout make the label
        // narrower than its text. A plain QLabel would ask for the full text width and a long name
        // would push the row wider.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(palette().color(foregroundRole()));
        const QRect r = contentsRect();
        // The cut is made anew at each paint for the current width, so text() keeps the whole
        // string and a resize needs nothing more than a repaint.
        p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(text(), Qt::ElideRight, r.width()));
    }
};

// The widgets of one mixer column, owned by their Qt parents. The strip is tied to a position and
// not to a track: trackId is rewritten by each renderMixer and is empty while the strip is hidden.
struct PageViews::Strip {
    QWidget* widget;
    QLabel* name;
    QSlider* fader;
    ChannelMeter* meter;
    QLabel* volume;
    QPushButton* mute;
    QPushButton* solo;
    std::string trackId;
};

// The inspector's widgets, owned by their Qt parents. Index 0 is volume, 1 is pan and 2 is reverb
// in both arrays; buildInspector and renderInspector rely on that same order.
struct PageViews::Inspector {
    QLabel* name;
    QLabel* icon;
    QSlider* sliders[3];
    QLabel* readouts[3];
    QComboBox* source;
    QLabel* sampleLine;
    QLabel* sampleNote;
    QPushButton* importAudio;
    QPushButton* clear;
    QPushButton* remove;
    QWidget* settings;
};

PageViews::PageViews(Page& page, Composer& composer, PlaybackMarks marks)
    : QObject(&page), page_(page), composer_(composer), marks_(std::move(marks)) {
    // Has to run before the first render, because renderInspector dereferences inspector_ without
    // a check.
    buildInspector();
    // The sequence view's toggles are passed on through the same two signals the mixer strips
    // emit, so a listener handles mute and solo in one place wherever the click was made.
    connect(page_.sequence, &SequenceView::toggleMute, this, &PageViews::muteToggled);
    connect(page_.sequence, &SequenceView::toggleSolo, this, &PageViews::soloToggled);
}

// Defined here, where Strip and Inspector are complete types, as the unique_ptrs holding them need
// for deletion.
PageViews::~PageViews() = default;

// Redraws everything from the current state, so it can follow any change, such as another project
// being loaded. It does not set the octave box; showOctave does that on its own.
void PageViews::renderAll() {
    const Project& project = composer_.project();
    const Pattern& pat = pattern(project, composer_.editor());
    page_.setProperty("steps", pat.length);
    showProjectName();
    showTempo();
    // The model holds swing and master volume as fractions and the controls hold whole percents,
    // so 0.25 shows as 25. Signals are not blocked here: when the project's value differs from the
    // control's, handlers of its change signal run during the redraw.
    const int swing = static_cast<int>(std::lround(project.swing * 100));
    if (page_.swing->value() != swing) page_.swing->setValue(swing);
    setTextIfChanged(page_.swingValue, QString::number(swing) + "%");
    const int master = static_cast<int>(std::lround(project.master * 100));
    if (page_.master->value() != master) page_.master->setValue(master);
    showPatternLength();
    const QString count = " / " + pad2(static_cast<long long>(project.tracks.size()));
    page_.trackCount->setText(count);
    page_.sequence->setTrackCount(count);
    page_.projectStats->setProperty("i18n", QVariant());
    setTextIfChanged(page_.projectStats,
                     trq("{tracks} track · {patterns} pattern", {{"tracks", static_cast<int>(project.tracks.size())},
                                                                 {"patterns", static_cast<int>(project.patterns.size())}}));
    renderLibrary();
    renderPatterns();
    renderSequence();
    renderSong();
    renderEditor();
    updateHistory();
}

void PageViews::showTempo() {
    const int bpm = composer_.project().bpm;
    // The text is compared as well as the number, because a half-typed entry can differ from the
    // value the field still holds. Setting the value again then puts the proper digits back.
    if (page_.bpm->value() != bpm || page_.bpm->text() != QString::number(bpm)) page_.bpm->setValue(bpm);
}

void PageViews::showProjectName() {
    const QString name = qs(composer_.project().name);
    if (page_.projectName->text() != name) page_.projectName->setText(name);
}

void PageViews::showOctave() {
    // findData gives -1 for an octave the box does not offer; the selection is then left alone
    // instead of being cleared.
    const int i = page_.octave->findData(composer_.editor().octave);
    if (i >= 0) page_.octave->setCurrentIndex(i);
}

void PageViews::showPatternLength() {
    const int i = page_.patternLength->findData(pattern(composer_.project(), composer_.editor()).length);
    if (i >= 0 && page_.patternLength->currentIndex() != i) page_.patternLength->setCurrentIndex(i);
}

void PageViews::updateHistory() {
    page_.undo->setEnabled(composer_.history().canUndo());
    page_.redo->setEnabled(composer_.history().canRedo());
}

void PageViews::renderPatterns() {
    const Project& project = composer_.project();
    const std::string& selected = pattern(project, composer_.editor()).id;
    // Buttons are added until there is one per pattern and are not deleted later. After going from
    // five patterns to three, the last two are hidden by the loop below and come back when
    // patterns are added.
    while (tabs_.size() < project.patterns.size()) {
        auto* b = new QPushButton(page_.patternTabs);
        b->setProperty("cls", "pattern-tab");
        b->setCursor(Qt::PointingHandCursor);
        b->setCheckable(true);
        connect(b, &QPushButton::clicked, this, [this, b] {
            // A checkable button has already flipped its own state when clicked is emitted. This
            // puts it back to what the last render marked, so the tab changes only when the
            // selection really does and a click on the active tab does not uncheck it.
            b->setChecked(hasMark(b, "active"));
            // The id is read from the button at this moment and not captured, because a later
            // render may give the button to another pattern.
            emit patternChosen(ss(b->property("dataPattern").toString()));
        });
        page_.patternTabsLayout->addWidget(b);
        tabs_.push_back(b);
    }
    for (std::size_t i = 0; i < tabs_.size(); ++i) {
        QPushButton* b = tabs_[i];
        if (i >= project.patterns.size()) {
            b->hide();
            continue;
        }
        const Pattern& p = project.patterns[i];
        const bool active = p.id == selected;
        b->setProperty("dataPattern", qs(p.id));
        // A button's text reads "&" as a shortcut mark; user names keep theirs.
        b->setText(qs(p.name).replace("&", "&&"));
        b->setAccessibleName(qs(p.name));
        b->setToolTip(plainTooltip(trq("Pilih {name}", {{"name", p.name}})));
        // The dot is redrawn only when the state turns. On a new button the property is unset,
        // which equals neither true nor false, so the first pass always sets an icon.
        if (b->property("dotActive") != QVariant(active) ) {
            b->setIcon(dotIcon(active));
            b->setProperty("dotActive", active);
        }
        b->setChecked(active);
        setMark(b, "active", active);
        b->show();
    }
    // Adding and duplicating both make one more pattern, so both are switched off at the limit.
    const bool full = project.patterns.size() >= MAX_PATTERNS;
    page_.addPattern->setEnabled(!full);
    page_.duplicatePattern->setEnabled(!full);
}

void PageViews::renderSequence() {
    const Project& project = composer_.project();
    const EditorState& editor = composer_.editor();
    const Pattern& pat = pattern(project, editor);
    const std::string& selected = track(project, editor).id;
    SequenceData data;
    data.length = pat.length;
    // -1 stands for no current step and is also used when no callback was given; calling an empty
    // std::function would throw.
    data.currentStep = marks_.currentStep ? marks_.currentStep() : -1;
    data.tracks.reserve(project.tracks.size());
    for (const Track& t : project.tracks) {
        const Instrument inst = instrument(project, t.type);
        SequenceTrack row;
        row.id = t.id;
        row.name = qs(trackName(t));
        row.colour = theme::instrumentColour(inst.color);
        row.icon = qs(inst.icon);
        row.drum = inst.drum;
        row.selected = t.id == selected;
        row.audible = audible(project, t);
        row.muted = t.mute;
        row.soloed = t.solo;
        // One flag per step of the pattern, all off to begin with. A track without notes in this
        // pattern may have no entry, find() then gives null and the row stays empty.
        row.on.assign(static_cast<std::size_t>(pat.length), false);
        if (const auto* notes = pat.find(t.id))
            for (const Note& n : *notes)
                if (n.step >= 0 && n.step < pat.length) row.on[static_cast<std::size_t>(n.step)] = true;
        data.tracks.push_back(std::move(row));
    }
    page_.sequence->setData(std::move(data), page_.metrics());
}

void PageViews::renderSongLine() { setTextIfChanged(page_.songDuration, qs(songDurationText(composer_.project()))); }

void PageViews::renderSong() {
    // First of all, the hold ring goes. It was placed with the clip's geometry at the time of the
    // press, and the clips may move, change or be hidden below.
    setClipHoldPending(-1);
    const Project& project = composer_.project();
    const bool songPlaying =
        marks_.playing && marks_.playing() && composer_.editor().mode == PlayMode::Song;
    // -1 equals no clip index, so when the song is not playing the loop below clears the mark on
    // each clip shown. Song mode is required as well: while a pattern plays by itself no clip is
    // marked.
    const int current = songPlaying && marks_.currentClip ? marks_.currentClip() : -1;
    while (clips_.size() < project.song.size()) {
        auto* b = new QPushButton(page_.songClips);
        b->setProperty("cls", "clip");
        b->setCursor(Qt::PointingHandCursor);
        auto* l = new QHBoxLayout(b);
        l->setContentsMargins(10, 4, 10, 4);
        l->setSpacing(7);
        auto* number = plainLabel(b, "clip-number");
        number->setProperty("cls", "mono");
        auto* name = plainLabel(b, "clip-name");
        name->setStyleSheet("font-weight:700;");
        // The labels cover the button, so they let the mouse through; otherwise presses on the
        // text would not land on the button itself.
        for (QLabel* label : {number, name}) label->setAttribute(Qt::WA_TransparentForMouseEvents);
        l->addWidget(number);
        l->addWidget(name, 1);
        connect(b, &QPushButton::clicked, this, [this, b] { emit clipChosen(b->property("dataClip").toInt()); });
        b->installEventFilter(this);
        // The index is the number of clip buttons made so far, which keeps them in song order and
        // ahead of whatever follows them in this layout.
        page_.songClipsLayout->insertWidget(static_cast<int>(clips_.size()), b);
        clips_.push_back(b);
    }
    const std::string hint = deleteHint();
    for (std::size_t i = 0; i < clips_.size(); ++i) {
        QPushButton* b = clips_[i];
        if (i >= project.song.size()) {
            b->hide();
            continue;
        }
        // A song entry whose pattern is not found still gets its button, with an empty name, so
        // that button positions and song positions keep matching.
        const Pattern* p = project.findPattern(project.song[i]);
        const std::string name = p ? p->name : std::string();
        // A clip is known by its position in the song, not by its pattern, since the same pattern
        // may occur several times. clipChosen and clipMenu carry this zero-based index; the label
        // shows it plus one, so index 0 reads "01".
        b->setProperty("dataClip", static_cast<int>(i));
        b->findChild<QLabel*>("clip-number")->setText(pad2(static_cast<long long>(i) + 1));
        // Only the visible label uses the short name; the tooltip and the accessible name keep the
        // full one.
        b->findChild<QLabel*>("clip-name")->setText(qs(clipName(name)));
        b->setToolTip(plainTooltip(trq("Pilih {name}", {{"name", name}}) + "; " + qs(hint)));
        b->setAccessibleName(trq("Bagian {number}: {name}", {{"number", static_cast<int>(i) + 1}, {"name", name}}));
        setMark(b, "playing", static_cast<int>(i) == current);
        b->show();
    }
    renderSongLine();
    page_.addClip->setEnabled(project.song.size() < MAX_SONG);
}

// Receives the events of the clip buttons, where renderSong installs it. Returning true ends the
// handling of a menu event, also one from the keyboard, which emits nothing; all other events go
// on to the button.
bool PageViews::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ContextMenu) return false;
    // Clips only; the platform's menu never shows on them, and only the
    // mouse's menu deletes.
    for (QPushButton* b : clips_)
        if (b == watched) {
            // The cast is sound because the event type was checked at the top.
            if (static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Mouse)
                emit clipMenu(b->property("dataClip").toInt());
            return true;
        }
    return false;
}

// Moves the playing mark without redrawing the song, for use while the playhead advances. An index
// that matches no clip, such as -1, clears the mark everywhere.
void PageViews::markClip(int clip) {
    for (std::size_t i = 0; i < clips_.size(); ++i) setMark(clips_[i], "playing", static_cast<int>(i) == clip);
}

void PageViews::setClipHoldPending(int clip) {
    // At most one ring exists, so the former one is deleted before anything else; a clip index of
    // -1 therefore just removes it. Buttons kept hidden for later use are refused too, as there is
    // nothing visible to lay a ring on.
    delete clipHold_;
    clipHold_ = nullptr;
    if (clip < 0 || static_cast<std::size_t>(clip) >= clips_.size() || clips_[static_cast<std::size_t>(clip)]->isHidden())
        return;
    QPushButton* b = clips_[static_cast<std::size_t>(clip)];
    // The ring gets the clip's parent as its own, because geometry() is given in that parent's
    // coordinates. The animation starts with construction, so this is to be called when the hold
    // begins.
    clipHold_ = new HoldRing(b->parentWidget(), b->geometry(), 8);  // the clip's corners
}

// Shows either the piano side or the mixer and fills only the one on view. The hidden one keeps
// its former content, so a change of tab has to come through here to bring it up to date.
void PageViews::renderEditor() {
    const Project& project = composer_.project();
    const EditorState& editor = composer_.editor();
    const Track& t = track(project, editor);
    const Instrument inst = instrument(project, t.type);
    const QColor colour = theme::instrumentColour(inst.color);
    const QString swatch = QString("background:%1;border-radius:2px;").arg(colour.name());
    // Setting a style sheet makes Qt restyle the widget, so an unchanged one is not set again.
    if (page_.editorTrackSwatch->styleSheet() != swatch) page_.editorTrackSwatch->setStyleSheet(swatch);
    setTextIfChanged(page_.editorTrackName, qs(trackName(t)));
    const bool piano = editor.editTab == EditTab::Piano;
    page_.tabPiano->setChecked(piano);
    page_.tabMixer->setChecked(!piano);
    setMark(page_.tabPiano, "active", piano);
    setMark(page_.tabMixer, "active", !piano);
    setRegionHidden(page_.pianoPanel, !piano);
    setRegionHidden(page_.mixerPanel, piano);
    // These controls are shown only for a melodic track on the piano tab; drums have no piano roll
    // to go with them.
    setRegionHidden(page_.editorControls, !piano || inst.drum);
    if (!piano) {
        renderMixer();
        return;
    }
    renderPiano();
    renderInspector();
}

namespace {

// Builds the view's form of a note for both renderPiano and renderFocusedNote, so a note updated
// alone looks the same as after a full redraw. A velocity of 0.8 and a length of 2 give a tooltip
// ending in "2 step · 80%".
PianoNote pianoNote(const Note& n) {
    PianoNote pn;
    pn.id = n.id;
    pn.step = n.step;
    pn.pitch = n.pitch;
    pn.length = n.length;
    pn.velocity = n.velocity;
    pn.label = qs(pitchName(n.pitch));
    pn.tooltip = pn.label + " · " + QString::number(n.length) + " step · " +
                 QString::number(std::lround(n.velocity * 100)) + "%";
    // Steps count from 0 in the model and from 1 when read out, hence the + 1.
    pn.accessibleName = trq("{note}, step {step}, durasi {length}. Delete untuk hapus.",
                            {{"note", pitchName(n.pitch)}, {"step", n.step + 1}, {"length", n.length}});
    return pn;
}

}  // namespace

// The short way after a change to the focused note: it replaces that one note in the roll. Without
// a focused note, without notes on the track, or when the id is no longer among them, it does
// nothing.
void PageViews::renderFocusedNote() {
    const EditorState& editor = composer_.editor();
    const Project& project = composer_.project();
    if (!editor.focusedNote) return;
    const auto* notes = pattern(project, editor).find(track(project, editor).id);
    if (!notes) return;
    for (const Note& n : *notes)
        if (n.id == *editor.focusedNote) {
            // Not drawn in this octave window: the whole roll says so.
            if (!page_.piano->updateNote(pianoNote(n))) renderPiano();
            return;
        }
}

void PageViews::renderPiano() {
    const Project& project = composer_.project();
    const EditorState& editor = composer_.editor();
    const Track& t = track(project, editor);
    const Pattern& pat = pattern(project, editor);
    const Instrument inst = instrument(project, t.type);
    const std::string name = trackName(t);
    // A drum track shows a message in place of the roll. The early return leaves the roll's old
    // data as it was; it is replaced when a melodic track is next drawn.
    if (inst.drum) {
        page_.drumName->setText(qs(name));
        page_.pianoStack->setCurrentWidget(page_.drumMessage);
        page_.editorHint->setText(trq("Tip: ketuk tombol A di keyboard untuk memainkan suara drum terpilih."));
        page_.editorHintCount->clear();
        return;
    }
    page_.pianoStack->setCurrentWidget(page_.piano);
    PianoData data;
    data.length = pat.length;
    // The window covers two octaves with both end notes: octave 3 gives base 48 and top 72, which
    // makes 25 rows, the number the theme's PIANO_ROWS states.
    data.base = (editor.octave + 1) * 12;
    const int top = data.base + 24;
    data.colour = theme::instrumentColour(inst.color);
    data.gridName = trq(
        "Piano roll {name}. Klik untuk nada; panah untuk memindahkan nada terpilih, Shift dan panah kanan atau kiri "
        "untuk durasi, Delete untuk hapus.",
        {{"name", name}});
    // From the top pitch down, so entry 0 of both lists is the highest key; for base 48, entry 24
    // is pitch 48.
    for (int pitch = top; pitch >= data.base; --pitch) {
        data.keyNames.push_back(qs(pitchName(pitch)));
        data.keyAccessible.push_back(trq("Mainkan {note}", {{"note", pitchName(pitch)}}));
    }
    int total = 0, outside = 0;
    if (const auto* notes = pat.find(t.id)) {
        for (const Note& n : *notes) {
            ++total;
            // Both limits belong to the window. Notes beyond them are counted but not handed to
            // the roll, and the count is what tells the user that they exist.
            if (n.pitch < data.base || n.pitch > top) {
                ++outside;
                continue;
            }
            data.notes.push_back(pianoNote(n));
        }
    }
    // Passed on as it is, so it may name a note that lies outside this window and is not in
    // data.notes.
    data.focusedNote = editor.focusedNote;
    page_.piano->setData(std::move(data));
    page_.editorHint->setText(trq(isTouchUI() ? "Ketuk: tambah · Geser: pindah · Tarik ujung: durasi · Hold: Hapus"
                                              : "Klik: tambah · Geser: pindah · Tarik ujung: durasi · Klik kanan: hapus"));
    // Notes hidden by the octave take precedence over the total: with 5 notes of which 2 are
    // outside, the text speaks of the 2; with none outside, it gives all 5.
    page_.editorHintCount->setText(outside > 0 ? trq("{count} nada di oktaf lain", {{"count", outside}})
                                               : trq("{count} nada", {{"count", total}}));
}

// Creates the widgets once and leaves them without values; renderInspector fills them for the
// selected track. No signals are connected here, and the object names and dataParam properties
// tell the controls apart.
void PageViews::buildInspector() {
    inspector_ = std::make_unique<Inspector>();
    Inspector* in = inspector_.get();
    QWidget* root = page_.inspector;
    auto* l = page_.inspectorLayout;
    auto* nameRow = new QWidget(root);
    nameRow->setObjectName("inspector-name");
    auto* nl = new QHBoxLayout(nameRow);
    nl->setContentsMargins(0, 0, 0, 0);
    in->name = plainLabel(nameRow, "inspector-track");
    in->name->setStyleSheet("font-weight:600; font-size:15px;");
    in->icon = new QLabel(nameRow);
    in->icon->setFixedSize(icons::SIZE, icons::SIZE);
    nl->addWidget(in->name, 1);
    nl->addWidget(in->icon);
    l->addWidget(nameRow);

    in->settings = new QWidget(root);
    in->settings->setObjectName("inspector-params");
    auto* grid = new QVBoxLayout(in->settings);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(10);
    // The three arrays run in parallel, and their order is the one of the value array in
    // renderInspector; a reordering has to be made in both places.
    const char* ids[3] = {"track-volume", "track-pan", "track-reverb"};
    const char* params[3] = {"volume", "pan", "reverb"};
    const char* captions[3] = {"Volume", "Pan", "Reverb"};
    for (int i = 0; i < 3; ++i) {
        auto* block = new QWidget(in->settings);
        auto* bl = new QVBoxLayout(block);
        bl->setContentsMargins(0, 0, 0, 0);
        bl->setSpacing(4);
        auto* head = new QWidget(block);
        auto* hl = new QHBoxLayout(head);
        hl->setContentsMargins(0, 0, 0, 0);
        auto* cap = plainLabel(head, {}, captions[i]);
        cap->setProperty("cls", "caption");
        hl->addWidget(cap);
        hl->addStretch(1);
        in->readouts[i] = plainLabel(head, QString(ids[i]) + "-value");
        in->readouts[i]->setProperty("cls", "readout");
        hl->addWidget(in->readouts[i]);
        bl->addWidget(head);
        in->sliders[i] = new QSlider(Qt::Horizontal, block);
        in->sliders[i]->setObjectName(ids[i]);
        in->sliders[i]->setProperty("dataParam", params[i]);
        // Sliders hold a hundred times the model's value, so pan, which goes both ways from the
        // centre, needs -100 to 100 and the other two 0 to 100.
        in->sliders[i]->setRange(i == 1 ? -100 : 0, 100);
        in->sliders[i]->setAccessibleName(captions[i]);
        bl->addWidget(in->sliders[i]);
        grid->addWidget(block);
    }
    l->addWidget(in->settings);

    auto* source = new QWidget(root);
    source->setObjectName("inspector-source");
    auto* sl = new QVBoxLayout(source);
    sl->setContentsMargins(0, 0, 0, 0);
    sl->setSpacing(6);
    auto* cap = plainLabel(source);
    cap->setProperty("cls", "caption");
    markText(cap, "Sumber suara");
    sl->addWidget(cap);
    in->source = new QComboBox(source);
    in->source->setObjectName("track-source");
    markName(in->source, "Sumber suara");
    sl->addWidget(in->source);
    in->sampleLine = plainLabel(source, "sample-line");
    in->sampleLine->setProperty("cls", "readout");
    in->sampleLine->setWordWrap(true);
    in->sampleNote = plainLabel(source, "sample-note");
    in->sampleNote->setProperty("cls", "hint");
    in->sampleNote->setWordWrap(true);
    sl->addWidget(in->sampleLine);
    sl->addWidget(in->sampleNote);
    in->importAudio = new QPushButton(source);
    in->importAudio->setObjectName("import-track-audio");
    in->importAudio->setProperty("variant", "outline");
    markText(in->importAudio, "Impor audio baru");
    sl->addWidget(in->importAudio);
    l->addWidget(source);
    // The stretch takes up the spare height and so holds the action buttons at the bottom.
    l->addStretch(1);

    auto* actions = new QWidget(root);
    actions->setObjectName("inspector-actions");
    auto* al = new QHBoxLayout(actions);
    al->setContentsMargins(0, 0, 0, 0);
    al->setSpacing(8);
    in->clear = new QPushButton(actions);
    in->clear->setObjectName("clear-track");
    in->clear->setProperty("variant", "outline");
    markText(in->clear, "Kosongkan");
    markTooltip(in->clear, "Kosongkan nada track di pattern ini");
    in->remove = new QPushButton(actions);
    in->remove->setObjectName("delete-track");
    in->remove->setProperty("variant", "icon");
    in->remove->setIcon(icons::icon("trash", QColor::fromRgb(theme::MUTED)));
    markTooltip(in->remove, "Hapus track dari proyek");
    markName(in->remove, "Hapus track");
    al->addWidget(in->clear, 1);
    al->addWidget(in->remove);
    l->addWidget(actions);
    for (QPushButton* b : {in->importAudio, in->clear, in->remove}) b->setCursor(Qt::PointingHandCursor);
}

void PageViews::renderInspector() {
    const Project& project = composer_.project();
    const Track& t = track(project, composer_.editor());
    const Instrument inst = instrument(project, t.type);
    const QColor colour = theme::instrumentColour(inst.color);
    Inspector& in = *inspector_;
    page_.inspector->setProperty("color", colour.name());
    setTextIfChanged(in.name, qs(trackName(t)));
    // Icon name and colour together form the key, so the pixmap is drawn again only when one of
    // them changes.
    const QString iconKey = qs(inst.icon) + colour.name();
    if (in.icon->property("iconKey").toString() != iconKey) {
        in.icon->setPixmap(icons::pixmap(inst.icon, colour, icons::SIZE, page_.devicePixelRatioF()));
        in.icon->setProperty("iconKey", iconKey);
    }
    const QString style = sliderStyle(colour);
    if (in.settings->styleSheet() != style) in.settings->setStyleSheet(style);
    const int values[3] = {static_cast<int>(std::lround(t.volume * 100)), static_cast<int>(std::lround(t.pan * 100)),
                           static_cast<int>(std::lround(t.reverb * 100))};
    for (int i = 0; i < 3; ++i) {
        // Without the blocker, setValue would emit valueChanged, and merely selecting another
        // track would look like the user moving its sliders.
        QSignalBlocker quiet(in.sliders[i]);
        in.sliders[i]->setValue(values[i]);
    }
    setTextIfChanged(in.readouts[0], QString::number(values[0]) + "%");
    // Pan has its own wording: -0.25 puts the slider at -25 and reads "25 L", where the other two
    // show a percentage.
    setTextIfChanged(in.readouts[1], qs(panLabel(t.pan)));
    setTextIfChanged(in.readouts[2], QString::number(values[2]) + "%");

    // The source list changes only with the samples and the language.
    const std::vector<Instrument> all = allInstruments(project);
    std::string signature = language();
    // Type and name are both included, so a renamed sample rebuilds the list just as an added or
    // removed one does.
    for (const auto& i : all) signature += "|" + i.type + ":" + instrumentName(i);
    if (signature != sourceSignature_) {
        sourceSignature_ = signature;
        // Clearing and filling a combo box moves its current index, which would otherwise be
        // reported as a change of the track's sound.
        QSignalBlocker quiet(in.source);
        in.source->clear();
        for (const auto& i : all) in.source->addItem(qs(instrumentName(i)), qs(i.type));
    }
    {
        QSignalBlocker quiet(in.source);
        // Done at each render, apart from the list, because selecting another track changes the
        // choice while the list stays the same. A type that is not listed gives -1, which leaves
        // the box with no choice.
        in.source->setCurrentIndex(in.source->findData(qs(t.type)));
    }
    // A track that plays a sample has the sample's id as its type. For built-in instruments
    // nothing is found and the two sample lines are hidden.
    const SampleInfo* sample = project.findSample(t.type);
    in.sampleLine->setVisible(sample != nullptr);
    in.sampleNote->setVisible(sample != nullptr);
    if (sample) {
        in.sampleLine->setText(qs(sample->fileName) + " · " + qs(toFixed(sample->duration, 2)) + " " + trq("detik"));
        in.sampleNote->setText(sample->drum ? trq("Drum: rekaman dimainkan sampai selesai.")
                                            : trq("Melodi: nada dasar {note}. Durasi mengikuti nada atau akhir rekaman.",
                                                  {{"note", pitchName(sample->pitch)}}));
    }
    // The last track cannot be removed, so a project keeps at least one for the editor to show.
    in.remove->setEnabled(project.tracks.size() > 1);
}

// Adds missing strips first, then writes each track into the strip at its position and hides the
// surplus. Everything that depends on the track is set in the second loop, since a strip may show
// another track after each change.
void PageViews::renderMixer() {
    const Project& project = composer_.project();
    while (strips_.size() < project.tracks.size()) {
        strips_.push_back(std::make_unique<Strip>());
        // The handlers below keep this pointer. It stays valid while strips_ grows, because the
        // vector moves the unique_ptrs and not the strips they own.
        Strip* s = strips_.back().get();
        s->widget = new QWidget(page_.mixerScroll->widget());
        s->widget->setProperty("cls", "strip");
        s->widget->setAttribute(Qt::WA_StyledBackground);
        s->widget->setMinimumWidth(95);
        s->widget->setMaximumWidth(126);
        auto* l = new QVBoxLayout(s->widget);
        l->setContentsMargins(10, 10, 10, 10);
        l->setSpacing(8);
        s->name = plainLabel(s->widget, "strip-name");
        s->name->setStyleSheet("font-weight:600; font-size:12px;");
        l->addWidget(s->name);
        auto* mid = new QWidget(s->widget);
        auto* ml = new QHBoxLayout(mid);
        ml->setContentsMargins(0, 0, 0, 0);
        ml->setSpacing(10);
        s->fader = new QSlider(Qt::Vertical, mid);
        s->fader->setRange(0, 100);
        s->fader->setFixedHeight(134);
        // Emitted once per strip, for a listener to connect the fader. At this point the range is
        // set but dataMixer is not, so the track has to be looked up when the fader moves and not
        // here.
        emit faderAdded(s->fader);
        s->meter = new ChannelMeter(mid);
        ml->addStretch(1);
        ml->addWidget(s->fader);
        ml->addWidget(s->meter, 0, Qt::AlignBottom);
        ml->addStretch(1);
        l->addWidget(mid);
        s->volume = plainLabel(s->widget, "strip-volume");
        s->volume->setProperty("cls", "readout");
        s->volume->setAlignment(Qt::AlignCenter);
        l->addWidget(s->volume);
        auto* toggles = new QWidget(s->widget);
        auto* tl = new QHBoxLayout(toggles);
        tl->setContentsMargins(0, 0, 0, 0);
        tl->setSpacing(6);
        s->mute = new QPushButton("M", toggles);
        s->mute->setProperty("cls", "mute");
        s->mute->setCheckable(true);
        s->solo = new QPushButton("S", toggles);
        s->solo->setProperty("cls", "solo");
        s->solo->setCheckable(true);
        tl->addStretch(1);
        tl->addWidget(s->mute);
        tl->addWidget(s->solo);
        tl->addStretch(1);
        l->addWidget(toggles);
        connect(s->mute, &QPushButton::clicked, this, [this, s] {
            // As with the pattern tabs, the click's own flip is undone and the button shows the
            // last rendered state until the next render brings the new one. The track id is read
            // at click time for the same reason as there.
            s->mute->setChecked(hasMark(s->mute, "muted"));
            emit muteToggled(s->trackId);
        });
        connect(s->solo, &QPushButton::clicked, this, [this, s] {
            s->solo->setChecked(hasMark(s->solo, "soloed"));
            emit soloToggled(s->trackId);
        });
        // The new strip is already in strips_, so its index is the size less one: the first goes
        // to 0, the second to 1.
        page_.mixerLayout->insertWidget(static_cast<int>(strips_.size()) - 1, s->widget);
    }
    for (std::size_t i = 0; i < strips_.size(); ++i) {
        Strip& s = *strips_[i];
        if (i >= project.tracks.size()) {
            s.widget->hide();
            // With the id cleared, setChannelMeter no longer finds the hidden strip under the
            // track it used to show.
            s.trackId.clear();
            continue;
        }
        const Track& t = project.tracks[i];
        const Instrument inst = instrument(project, t.type);
        const QColor colour = theme::instrumentColour(inst.color);
        const QString name = qs(trackName(t));
        s.trackId = t.id;
        s.widget->setProperty("dataTrack", qs(t.id));
        // The selector limits the coloured top border to the strip itself; an unqualified rule
        // would also reach its child widgets. The slider rules are appended to it and colour the
        // fader.
        s.widget->setStyleSheet(QString("QWidget[cls=\"strip\"] { border-top:3px solid %1; }").arg(colour.name()) +
                                sliderStyle(colour));
        // The widest strip, 126 px, has 106 px between its margins, so a name cut at 100 px fits
        // there. The tooltip carries the whole name.
        s.name->setText(QFontMetrics(s.name->font()).elidedText(name, Qt::ElideRight, 100));
        s.name->setToolTip(plainTooltip(name));
        s.fader->setProperty("dataMixer", qs(t.id));
        s.fader->setAccessibleName("Volume " + name);
        const int volume = static_cast<int>(std::lround(t.volume * 100));
        {
            // The value comes from the model and must not be reported back as a move of the fader.
            QSignalBlocker quiet(s.fader);
            s.fader->setValue(volume);
        }
        s.meter->setProperty("dataMeter", qs(t.id));
        s.meter->setColour(colour);
        // The strip may now belong to another track, so the old level is dropped; the next
        // setChannelMeter raises it again.
        s.meter->setPercent(0);
        s.volume->setProperty("dataVolumeLabel", qs(t.id));
        s.volume->setText(QString::number(volume) + "%");
        s.mute->setProperty("dataMute", qs(t.id));
        s.mute->setAccessibleName("Mute " + name);
        s.mute->setChecked(t.mute);
        setMark(s.mute, "muted", t.mute);
        s.solo->setProperty("dataSolo", qs(t.id));
        s.solo->setAccessibleName("Solo " + name);
        s.solo->setChecked(t.solo);
        setMark(s.solo, "soloed", t.solo);
        s.widget->show();
    }
}

// Strips are first made when the mixer tab is drawn, so before that, or for an id no strip shows,
// this does nothing. Levels outside 0 to 100 are limited by the meter.
void PageViews::setChannelMeter(const std::string& trackId, double percent) {
    for (const auto& s : strips_)
        if (s->trackId == trackId) s->meter->setPercent(percent);
}

void PageViews::resetChannelMeters() {
    // The bars sink to zero through the usual glide instead of vanishing, unless motion is
    // reduced.
    for (const auto& s : strips_) s->meter->setPercent(0);
}

void PageViews::renderLibrary() {
    const Project& project = composer_.project();
    // Lower-cased here because libraryGroups compares it with lower-cased text.
    const std::string query = lower(ss(page_.instrumentSearch->text()));
    const std::vector<Instrument> all = allInstruments(project);
    // Counts all instruments, not only those that match the search, and is updated even when the
    // rows below stay as they are.
    page_.instrumentCount->setText(trq("{count} suara", {{"count", static_cast<int>(all.size())}}));
    const auto groups = libraryGroups(project, query);
    // Rebuild only when what it shows changed: the rows, the query, the language.
    std::string signature = language() + "\n" + query;
    for (const auto& g : groups)
        for (const auto& i : g.instruments) signature += "\n" + i.type + ":" + instrumentName(i) + ":" + i.sub;
    if (signature == librarySignature_) return;
    librarySignature_ = signature;
    // Deleted later: a row's own button may be what asked for this drawing.
    for (QWidget* w : libraryItems_) {
        // Hidden and taken out of the layout at once, since deleteLater acts only when control is
        // back in the event loop; until then the old rows would stand among the new ones.
        w->hide();
        page_.instrumentListLayout->removeWidget(w);
        w->deleteLater();
    }
    libraryItems_.clear();
    auto* layout = page_.instrumentListLayout;
    QWidget* list = page_.instrumentList;
    if (groups.empty()) {
        auto* none = plainLabel(list, "library-empty", trq("Suara tidak ditemukan."));
        none->setProperty("cls", "muted-small");
        layout->addWidget(none);
        // The message is kept with the rows, so the next rebuild removes it the same way.
        libraryItems_.push_back(none);
        return;
    }
    for (const auto& g : groups) {
        auto* heading = new QWidget(list);
        auto* hl = new QHBoxLayout(heading);
        hl->setContentsMargins(0, 8, 0, 2);
        hl->setSpacing(8);
        auto* title = plainLabel(heading, {}, trq(g.group));
        title->setProperty("cls", "group-heading");
        hl->addWidget(title);
        auto* rule = new QWidget(heading);
        rule->setFixedHeight(1);
        rule->setAttribute(Qt::WA_StyledBackground);
        rule->setStyleSheet(QString("background:%1;").arg(QColor::fromRgb(theme::LINE).name()));
        hl->addWidget(rule, 1);
        layout->addWidget(heading);
        libraryItems_.push_back(heading);
        for (const Instrument& inst : g.instruments) {
            const QColor colour = theme::instrumentColour(inst.color);
            const std::string name = instrumentName(inst);
            auto* row = new QWidget(list);
            row->setProperty("cls", "library-row");
            row->setProperty("dataType", qs(inst.type));
            row->setAttribute(Qt::WA_StyledBackground);
            auto* rl = new QHBoxLayout(row);
            rl->setContentsMargins(4, 4, 4, 4);
            rl->setSpacing(10);
            auto* preview = new QPushButton(row);
            preview->setProperty("dataPreview", qs(inst.type));
            preview->setIcon(icons::icon(inst.icon, colour));
            preview->setIconSize(QSize(icons::SIZE, icons::SIZE));
            preview->setFixedSize(36, 36);
            preview->setCursor(Qt::PointingHandCursor);
            QColor tint = colour;
            tint.setAlphaF(0.11f);
            // The instrument's colour at 11 % opacity, written out by its channels because name()
            // gives "#rrggbb" without an alpha. The minimum height is repeated here to agree with
            // the fixed 36 px size.
            preview->setStyleSheet(QString("QPushButton { background:rgba(%1,%2,%3,0.11); border:none; border-radius:8px;"
                                           " min-height:36px; padding:0; }")
                                       .arg(colour.red())
                                       .arg(colour.green())
                                       .arg(colour.blue()));
            const QString previewText = trq("Dengarkan {name}", {{"name", name}});
            preview->setToolTip(plainTooltip(previewText));
            preview->setAccessibleName(previewText);
            // The type is captured by value: inst belongs to the local groups, which are gone by
            // the time the button is clicked.
            connect(preview, &QPushButton::clicked, this, [this, type = inst.type] { emit previewRequested(type); });
            rl->addWidget(preview);
            auto* texts = new QWidget(row);
            auto* tl = new QVBoxLayout(texts);
            tl->setContentsMargins(0, 0, 0, 0);
            tl->setSpacing(1);
            // Name and subtitle shrink with the column, so the preview and add buttons keep their
            // place however long the text is; the tooltip still gives the full name.
            auto* nameLabel = new ElidedLabel(texts, qs(name));
            nameLabel->setObjectName("library-name");
            nameLabel->setToolTip(plainTooltip(qs(name)));
            auto* sub = new ElidedLabel(texts, trq(inst.sub));
            sub->setProperty("cls", "muted-small");
            tl->addWidget(nameLabel);
            tl->addWidget(sub);
            rl->addWidget(texts, 1);
            auto* add = new QPushButton("+", row);
            add->setProperty("dataAdd", qs(inst.type));
            add->setProperty("variant", "add");
            add->setCursor(Qt::PointingHandCursor);
            const QString addText = trq("Tambah {name}", {{"name", name}});
            add->setToolTip(plainTooltip(addText));
            add->setAccessibleName(addText);
            connect(add, &QPushButton::clicked, this, [this, type = inst.type] { emit addRequested(type); });
            rl->addWidget(add);
            layout->addWidget(row);
            libraryItems_.push_back(row);
        }
    }
}

}  // namespace tembrel::ui
