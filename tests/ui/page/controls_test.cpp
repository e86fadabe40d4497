// Every control of the page, found by its identifier, with its kind, its
// texts, tooltip and accessible name in both languages, and its initial
// state. A control missing from the page fails its row.

#include <QAbstractButton>
#include <QPushButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSlider>
#include <QSpinBox>

#include "page_fixture.h"
#include "ui/dialogs/dialogs.h"
#include "ui/page/localize.h"

namespace tembrel::ui::testing {
namespace {

// What one control must show in one language. Rows fill the members in order, so {"Lagu"} sets
// only the text and {nullptr, nullptr, "Swing"} only the accessible name. A null means the check
// is skipped, not that the property must be empty; a row of {} therefore tests just that the
// control exists and is of its kind.
struct Texts {
    const char* text = nullptr;  // null: not checked
    const char* tooltip = nullptr;
    const char* name = nullptr;
};

// One row of the table below. id_ holds the Indonesian texts and en the English ones; the
// underscore keeps the language apart from the identifier in id. A text that is the same in both
// languages still has to be given twice, since a test run reads just one of the two.
struct Control {
    const char* id;
    const char* kind;  // a Qt class the control must be
    Texts id_;
    Texts en;
};

// The fixed texts are the same in both rows.
const Control CONTROLS[] = {
    {"project-name", "QLineEdit", {nullptr, nullptr, "Nama proyek"}, {nullptr, nullptr, "Project name"}},
    {"new-project", "QPushButton", {"Baru", "Proyek baru"}, {"New", "New project"}},
    {"open-project", "QPushButton", {"Buka", "Buka proyek Tembrel (.tbq)"}, {"Open", "Open Tembrel project (.tbq)"}},
    {"save-project", "QPushButton", {"Simpan", "Simpan proyek .tbq (Ctrl+S)"}, {"Save", "Save .tbq project (Ctrl+S)"}},
    {"export-open", "QPushButton", {"Ekspor WAV", "Ekspor audio WAV"}, {"Export WAV", "Export WAV audio"}},
    {"transport", "QWidget", {nullptr, nullptr, "Kontrol pemutaran"}, {nullptr, nullptr, "Playback controls"}},
    {"play", "QPushButton", {nullptr, "Putar / jeda (Spasi)", "Putar"}, {nullptr, "Play / pause (Space)", "Play"}},
    {"stop", "QPushButton", {nullptr, "Berhenti dan kembali ke awal", "Berhenti"}, {nullptr, "Stop and return to start", "Stop"}},
    {"loop", "QPushButton", {nullptr, "Ulangi loop", "Ulangi loop"}, {nullptr, "Repeat loop", "Repeat loop"}},
    {"metronome", "QPushButton", {nullptr, "Metronom", "Metronom"}, {nullptr, "Metronome", "Metronome"}},
    {"bpm-down", "QPushButton", {"\u2212", nullptr, "Kurangi tempo"}, {"\u2212", nullptr, "Decrease tempo"}},
    {"bpm", "QSpinBox", {nullptr, nullptr, "Tempo BPM"}, {nullptr, nullptr, "Tempo BPM"}},
    {"bpm-up", "QPushButton", {"+", nullptr, "Tambah tempo"}, {"+", nullptr, "Increase tempo"}},
    {"position", "QLabel", {"01:01:01"}, {"01:01:01"}},
    {"position-caption", "QLabel", {"bar : beat : step"}, {"bar : beat : step"}},
    {"beat-lights", "QWidget", {}, {}},
    {"mode-switch", "QWidget", {nullptr, nullptr, "Mode pemutaran"}, {nullptr, nullptr, "Playback mode"}},
    {"mode-pattern", "QPushButton", {"Pattern"}, {"Pattern"}},
    {"mode-song", "QPushButton", {"Lagu"}, {"Song"}},
    {"swing", "QSlider", {nullptr, nullptr, "Swing"}, {nullptr, nullptr, "Swing"}},
    {"swing-value", "QLabel", {"12%"}, {"12%"}},
    {"master", "QSlider", {nullptr, nullptr, "Volume master"}, {nullptr, nullptr, "Master volume"}},
    {"master-meter", "QWidget", {nullptr, nullptr, "Level audio"}, {nullptr, nullptr, "Audio level"}},
    {"library", "QWidget", {}, {}},
    {"instrument-count", "QLabel", {"13 suara"}, {"13 sounds"}},
    {"instrument-search", "QLineEdit", {nullptr, nullptr, "Cari instrumen"}, {nullptr, nullptr, "Search instruments"}},
    {"import-audio", "QPushButton", {"Impor audio"}, {"Import audio"}},
    {"instrument-list", "QWidget", {}, {}},
    {"sequencer", "QWidget", {nullptr, nullptr, "Step sequencer"}, {nullptr, nullptr, "Step sequencer"}},
    {"library-toggle", "QPushButton", {nullptr, nullptr, "Tampilkan instrumen"}, {nullptr, nullptr, "Show instruments"}},
    {"import-audio-mobile", "QPushButton", {"+ Audio", nullptr, "Impor audio"}, {"+ Audio", nullptr, "Import audio"}},
    {"undo", "QPushButton", {nullptr, "Urungkan (Ctrl+Z)", "Urungkan"}, {nullptr, "Undo (Ctrl+Z)", "Undo"}},
    {"redo", "QPushButton", {nullptr, "Ulangi (Ctrl+Shift+Z)", "Ulangi perubahan"}, {nullptr, "Redo (Ctrl+Shift+Z)", "Redo changes"}},
    {"help-open", "QPushButton", {"Panduan", "Cara menggunakan"}, {"Guide", "How to use"}},
    {"pattern-tabs", "QWidget", {}, {}},
    {"add-pattern", "QPushButton", {nullptr, "Tambah pattern kosong", "Tambah pattern"}, {nullptr, "Add empty pattern", "Add pattern"}},
    {"pattern-length", "QComboBox", {}, {}},
    {"duplicate-pattern", "QPushButton", {nullptr, "Duplikat pattern", "Duplikat pattern"}, {nullptr, "Duplicate pattern", "Duplicate pattern"}},
    {"clear-pattern", "QPushButton", {nullptr, "Kosongkan pattern", "Kosongkan pattern"}, {nullptr, "Clear pattern", "Clear pattern"}},
    {"sequence-scroll", "QScrollArea", {}, {}},
    {"sequence-content", "QWidget", {}, {}},
    {"track-count", "QLabel", {" / 06"}, {" / 06"}},
    {"add-track", "QPushButton", {"Tambah instrumen"}, {"Add instrument"}},
    {"song", "QWidget", {nullptr, nullptr, "Susunan lagu"}, {nullptr, nullptr, "Song arrangement"}},
    {"song-duration", "QLabel", {"4 bagian · 19.2s"}, {"4 sections · 19.2s"}},
    {"song-clips", "QWidget", {}, {}},
    {"add-clip", "QPushButton", {nullptr, "Tambahkan pattern terpilih ke lagu", "Tambahkan pattern ke lagu"},
     {nullptr, "Add selected pattern to song", "Add pattern to song"}},
    {"editor", "QWidget", {nullptr, nullptr, "Editor instrumen"}, {nullptr, nullptr, "Instrument editor"}},
    {"tab-piano", "QPushButton", {"Piano roll"}, {"Piano roll"}},
    {"tab-mixer", "QPushButton", {"Mixer"}, {"Mixer"}},
    {"editor-track", "QWidget", {}, {}},
    {"editor-controls", "QWidget", {}, {}},
    {"octave", "QComboBox", {}, {}},
    {"note-length", "QComboBox", {}, {}},
    {"velocity", "QComboBox", {}, {}},
    {"piano-panel", "QWidget", {}, {}},
    {"piano-scroll", "QScrollArea", {}, {}},
    {"piano-grid", "QWidget", {}, {}},
    {"inspector", "QWidget", {}, {}},
    {"track-volume", "QSlider", {}, {}},
    {"track-volume-value", "QLabel", {"70%"}, {"70%"}},
    {"track-pan", "QSlider", {}, {}},
    {"track-pan-value", "QLabel", {"Tengah"}, {"Center"}},
    {"track-reverb", "QSlider", {}, {}},
    {"track-source", "QComboBox", {}, {}},
    {"import-track-audio", "QPushButton", {"Impor audio baru"}, {"Import new audio"}},
    {"clear-track", "QPushButton", {"Kosongkan", "Kosongkan nada track di pattern ini"},
     {"Clear", "Clear this track's notes in the pattern"}},
    {"delete-track", "QPushButton", {nullptr, "Hapus track dari proyek", "Hapus track"},
     {nullptr, "Delete track from project", "Delete track"}},
    {"drum-preview", "QPushButton", {"Dengarkan suara"}, {"Preview sound"}},
    {"mixer-panel", "QWidget", {}, {}},
    {"audio-status", "QWidget", {}, {}},
    {"project-stats", "QLabel", {"6 track · 2 pattern"}, {"6 tracks · 2 patterns"}},
    {"ad-privacy-options", "QPushButton", {"Privasi iklan"}, {"Ad privacy"}},
    {"demo-load", "QPushButton", {"Muat demo"}, {"Load demo"}},
    {"toast", "QLabel", {}, {}},
    {"help-dialog", "QWidget", {}, {}},
    {"export-dialog", "QWidget", {}, {}},
    {"confirm-dialog", "QWidget", {}, {}},
    {"sample-dialog", "QWidget", {}, {}},
};

// Reads the text of buttons and labels alone. Other widgets give an empty string, so a row that
// set a text for a line edit, slider or combo box would be compared with nothing and fail; such
// rows leave the text null.
QString textOf(QWidget* w) {
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    return {};
}

// Takes the language code as its parameter. The plain TESTs further down share the suite name but
// not this fixture: parameterised runs are registered under the BothLanguages prefix, so the two
// do not clash, and the plain ones must call ensureApp themselves.
class Controls : public ::testing::TestWithParam<const char*> {
protected:
    // Runs once before the first test of the suite, because Qt widgets cannot be created until an
    // application object exists.
    static void SetUpTestSuite() { ensureApp(); }
};

TEST_P(Controls, EveryControlHasItsKindTextsTooltipAndNameInTheLanguage) {
    // Copied into a std::string so that the comparison with "id" below compares characters; on the
    // bare const char* it would compare addresses.
    const std::string lang = GetParam();
    PageRig rig(lang);
    for (const Control& c : CONTROLS) {
        // All rows share one loop, so this puts the control's identifier into each failure
        // message.
        SCOPED_TRACE(c.id);
        QWidget* w = rig.find(c.id);
        // An assertion rather than an expectation, since the lines below dereference the widget. A
        // missing control thus ends the run for that language and later rows go unchecked, while a
        // wrong text lets the loop go on.
        ASSERT_NE(w, nullptr) << "missing from the page";
        // inherits accepts base classes too: a row saying "QWidget" passes for whatever widget
        // carries the identifier, and "QPushButton" also passes for a subclass. The actual class
        // name is printed on failure.
        EXPECT_TRUE(w->inherits(c.kind)) << w->metaObject()->className();
        // Any code other than "id" falls to the English texts, so a third language needs its own
        // member in Control and its own choice here.
        const Texts& t = lang == "id" ? c.id_ : c.en;
        if (t.text) {
            EXPECT_EQ(textOf(w), QString::fromUtf8(t.text));
        }
        if (t.tooltip) {
            EXPECT_EQ(shownTooltip(w), QString::fromUtf8(t.tooltip));
        }
        if (t.name) {
            EXPECT_EQ(w->accessibleName(), QString::fromUtf8(t.name));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, Controls, ::testing::Values("id", "en"));

// The state of a fresh page before anything is done to it. The velocity labels at the end are
// expected in Indonesian, so the rig made without an argument has to come up in that language.
TEST(Controls, StartWithTheirRangesDefaultsAndStates) {
    ensureApp();
    PageRig rig;
    Page& p = rig.page();
    EXPECT_EQ(p.projectName->maxLength(), 70);
    EXPECT_EQ(p.projectName->text(), "Midnight sketches");
    // Minimum, maximum and value are compared as one tuple, so a failure shows all three together.
    EXPECT_EQ(std::make_tuple(p.bpm->minimum(), p.bpm->maximum(), p.bpm->value()), std::make_tuple(40, 240, 100));
    EXPECT_EQ(p.bpm->buttonSymbols(), QAbstractSpinBox::NoButtons);
    EXPECT_EQ(std::make_tuple(p.swing->minimum(), p.swing->maximum(), p.swing->value()), std::make_tuple(0, 60, 12));
    EXPECT_EQ(std::make_tuple(p.master->minimum(), p.master->maximum(), p.master->value()), std::make_tuple(0, 100, 75));
    EXPECT_TRUE(p.loop->isChecked());
    EXPECT_TRUE(hasMark(p.loop, "active"));
    EXPECT_FALSE(p.metronome->isChecked());
    EXPECT_TRUE(p.modePattern->isChecked());
    EXPECT_FALSE(p.modeSong->isChecked());
    EXPECT_TRUE(p.tabPiano->isChecked());
    // isHidden asks whether the widget itself was hidden. isVisible would not do here, as it is
    // also false for a widget whose window has not been shown.
    EXPECT_TRUE(p.mixerPanel->isHidden());
    EXPECT_FALSE(p.undo->isEnabled());
    EXPECT_FALSE(p.redo->isEnabled());
    EXPECT_TRUE(p.adPrivacyOptions->isHidden());
    EXPECT_FALSE(p.drawerOpen());
    EXPECT_EQ(p.masterMeter->count(), 10);
    EXPECT_EQ(p.beatLights->count(), 4);

    // Joins each item's data and label, as in "32=2 bar", so one comparison covers the number of
    // items, their order, the stored values and the labels.
    auto options = [](QComboBox* c) {
        QStringList out;
        // The data goes through QVariant's string form, which drops a needless fraction: a
        // velocity of 1.0 reads "1", hence "1=Kuat" below.
        for (int i = 0; i < c->count(); ++i) out << c->itemData(i).toString() + "=" + c->itemText(i);
        return out.join(", ");
    };
    // The data counts sixteenth steps, 16 to a bar, so the selected 32 is two bars. The note
    // lengths below use the same unit: 2 is 1/8 and 4 is 1/4.
    EXPECT_EQ(options(p.patternLength), "16=1 bar, 32=2 bar, 64=4 bar");
    EXPECT_EQ(p.patternLength->currentData().toInt(), 32);
    // The data is the lowest octave of a two-octave range: 3 stands for C3–C5.
    EXPECT_EQ(options(p.octave), "2=C2–C4, 3=C3–C5, 4=C4–C6, 5=C5–C7");
    EXPECT_EQ(p.octave->currentData().toInt(), 3);
    EXPECT_EQ(options(p.noteLength), "1=1/16, 2=1/8, 4=1/4, 8=1/2, 16=1 bar");
    EXPECT_EQ(p.noteLength->currentData().toInt(), 2);
    EXPECT_EQ(options(p.velocity), "0.4=Lembut, 0.7=Normal, 1=Kuat");
    EXPECT_DOUBLE_EQ(p.velocity->currentData().toDouble(), 0.7);
}

TEST(Controls, AChangeOfLanguageRetranslatesTheMarkedTextsAndKeepsThePlayStateInTheName) {
    ensureApp();
    PageRig rig("id");
    // Set to playing before the language changes, because the name then differs from the initial
    // "Putar". A retranslation that went back to the initial name would give "Play" instead of
    // "Pause" and fail.
    rig.ui.setPlayButton(true, "");
    EXPECT_EQ(rig.page().play->accessibleName(), "Jeda");
    // Written lines keep the language they were written in.
    rig.ui.setStatus("Merender audio… 40%");
    rig.ui.setSaveStatus("Tersimpan di perangkat");
    // The language is switched before the page is told, so that the texts it fetches again are
    // already the English ones.
    setLanguage("en");
    rig.ui.languageChanged();
    EXPECT_EQ(rig.page().play->accessibleName(), "Pause");
    EXPECT_EQ(rig.page().saveProject->text(), "Save");
    EXPECT_EQ(rig.page().velocity->itemText(0), "Soft");
    // This line is put together from numbers and words, yet it follows the language, unlike the
    // two status lines checked at the end.
    EXPECT_EQ(rig.text("song-duration"), "4 sections · 19.2s");
    EXPECT_EQ(rig.page().instrumentSearch->placeholderText(), "Search sounds…");
    EXPECT_EQ(rig.page().exportDialog->status()->text(), "Merender audio… 40%");
    EXPECT_EQ(rig.text("save-status"), "Tersimpan di perangkat");
}

// Builds a bare Page without the rig, so the line comes from the page itself and not from a call
// to setSaveStatus. Such an initial line is translated with the page, whereas a written one stays
// as it was. The language is set before the page is made, as the text is checked straight after
// construction.
TEST(Controls, TheSaveStatusStartsWithTheDemoLineInTheLanguage) {
    ensureApp();
    setLanguage("id");
    ManualTimers timers;
    Page page(timers);
    EXPECT_EQ(page.saveStatus->text(), "Proyek demo siap dimainkan");
    setLanguage("en");
    localizeDocument(&page);
    EXPECT_EQ(page.saveStatus->text(), "Demo project ready to play");
}

}  // namespace
}  // namespace tembrel::ui::testing
