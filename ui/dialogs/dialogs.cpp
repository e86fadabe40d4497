/*
 * Fills the bodies of the help, export, confirm and sample dialogs, whose shell, opening and
 * closing come from Modal. Each constructor creates its widgets under the body's widget, adds them
 * to body() from top to bottom and puts its buttons in the action row. Translatable text is
 * registered by key with markText; where a text is not a widget's own, a Relay child receives it
 * and passes it on. The export and sample dialogs keep pointers to their controls for outside
 * callers, while the confirm dialog holds one callback, which its continue button runs after
 * closing.
 */
#include "ui/dialogs/dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDynamicPropertyChangeEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <functional>
#include <vector>

#include "composer/model/helpers.h"
#include "ui/icons/icons.h"
#include "ui/page/localize.h"
#include "ui/theme/theme.h"

namespace tembrel::ui {

namespace {

constexpr int FIELD_WIDTH = 145;
constexpr int ROOT_FIELD_WIDTH = 190;
// The default must lie inside the range: the sample dialog selects it by looking it up among the
// entries this range creates.
constexpr int ROOT_LOW = 24;
constexpr int ROOT_HIGH = 96;
constexpr int ROOT_DEFAULT = 60;

// Gives #rrggbb for use in style sheets; the alpha of a theme colour is dropped.
QString hex(QRgb rgb) { return QColor::fromRgba(rgb).name(QColor::HexRgb); }

// A translated text that is not a widget's own: a marked child object
// whose "text" localizeDocument writes like any widget's, handed on to
// whoever shows it (a fragment of a paragraph, an item of a list).
class Relay : public QObject {
public:
    // The parent deletes the relay with its other children, so a callback may capture the parent's
    // pointer.
    Relay(QObject* parent, std::function<void(const QString&)> onText) : QObject(parent), onText_(std::move(onText)) {}

protected:
    // Setting a property the class does not declare sends this event to the object itself. Were
    // "text" declared with Q_PROPERTY, the write would go to that property instead and onText_
    // would not run.
    bool event(QEvent* event) override {
        if (event->type() == QEvent::DynamicPropertyChange &&
            static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == "text")
            onText_(property("text").toString());
        return QObject::event(event);
    }

private:
    std::function<void(const QString&)> onText_;
};

// A paragraph made of translated fragments, some bold.
class Paragraph : public QLabel {
public:
    explicit Paragraph(QWidget* parent) : QLabel(parent) {
        setTextFormat(Qt::RichText);
        setWordWrap(true);
    }

    void add(std::string_view key, bool bold) {
        // The relay keeps an index, not a reference, because later add calls can reallocate
        // parts_. The entry is pushed before markText so that a text written at once already has
        // its place.
        const std::size_t index = parts_.size();
        parts_.push_back({bold, {}});
        markText(new Relay(this, [this, index](const QString& text) {
                     parts_[index].text = text;
                     rebuild();
                 }),
                 key);
    }

private:
    // Builds the whole paragraph again whenever one fragment changes, in the order of the add
    // calls. "Tekan", "Putar" and "untuk" become "Tekan Putar untuk", with only the middle word in
    // bold. Fragments still without text are left out along with their space, so no double spaces
    // appear while the texts arrive one by one.
    void rebuild() {
        QString html;
        for (const Part& part : parts_) {
            if (part.text.isEmpty()) continue;
            // Fragments that open with punctuation hang on the word before.
            if (!html.isEmpty() && !part.text.front().isPunct()) html += QLatin1Char(' ');
            // Escaped before the bold tags go round it, so an ampersand or angle bracket in a
            // translation shows as typed. The punctuation test above needs the raw text, since an
            // escaped character starts with an ampersand.
            const QString escaped = part.text.toHtmlEscaped();
            // One arg call fills both places in a single pass, so a "%1" inside the text is left
            // alone.
            html += part.bold ? QStringLiteral("<b style=\"color:%1\">%2</b>").arg(hex(theme::TEXT), escaped) : escaped;
        }
        setText(html);
    }

    struct Part {
        bool bold;
        QString text;
    };
    std::vector<Part> parts_;
};

// An item of a drop-down: its translated text and its value.
void addItem(QComboBox* box, std::string_view key, const QString& value) {
    // The count before adding is the new item's position. The relay writes to that position from
    // then on, so inserting or removing items ahead of it would send a translation to the wrong
    // entry.
    const int index = box->count();
    // The value is stored as the item's data and does not change with the language, so choices are
    // compared by currentData(), not by text.
    box->addItem(QString(), value);
    markText(new Relay(box, [box, index](const QString& text) { box->setItemText(index, text); }), key);
}

// The role picks a rule of the frame's style sheet, such as "strong" or "small"; without one the
// label gets the general QLabel rule. It is set while building, because Qt does not restyle a
// widget by itself when a property used in a selector changes later.
QLabel* text(QWidget* parent, std::string_view key, const char* role = nullptr) {
    auto* label = plainLabel(parent);
    label->setWordWrap(true);
    if (role) label->setProperty("modalRole", role);
    markText(label, key);
    return label;
}

// Caption at the left, the control at a fixed width (0: its own) at the right.
QWidget* fieldRow(QWidget* parent, std::string_view captionKey, QWidget* control, int width = FIELD_WIDTH) {
    auto* row = new QWidget(parent);
    row->setProperty("modalRole", "row");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    // No buddy: a caption's "&" is text, not a mnemonic.
    QLabel* caption = text(row, captionKey);
    markName(control, captionKey);
    // The control may come with another parent; moving it into the row means that hiding the row
    // hides the control too.
    control->setParent(row);
    if (width > 0) control->setFixedWidth(width);
    // The caption's stretch of 1 takes the spare width, which keeps the control at the right edge.
    layout->addWidget(caption, 1);
    layout->addWidget(control, 0, Qt::AlignRight | Qt::AlignVCenter);
    return row;
}

// The widget that carries the body layout; children created under it already have the parent the
// layout needs.
QWidget* bodyParent(Modal* modal) { return modal->body()->parentWidget(); }

}  // namespace

QLabel* keyCap(QWidget* parent, std::string_view text, bool translate) {
    auto* cap = plainLabel(parent);
    cap->setProperty("keyCap", true);
    cap->setAlignment(Qt::AlignCenter);
    cap->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Set on the cap itself, this sheet outranks the QLabel rule inherited from the dialog's
    // frame, which would otherwise change the colours and remove the border.
    cap->setStyleSheet(QStringLiteral("QLabel { font-size: 11px; color: %1; background: %2; border: 1px solid %3; "
                                      "border-bottom: 2px solid %3; border-radius: 4px; padding: 1px 6px; }")
                           .arg(hex(theme::TEXT), hex(theme::KEYCAP_BG), hex(theme::KEYCAP_BORDER)));
    if (translate)
        markText(cap, text);
    else
        cap->setText(qs(text));
    return cap;
}

// ---------------------------------------------------------------- help

HelpDialog::HelpDialog(QWidget* page) : Modal(page, QStringLiteral("help-dialog"), "Ruang untuk ide musikmu.") {
    QWidget* in = bodyParent(this);

    auto* intro = new Paragraph(in);
    intro->add("Tekan", false);
    intro->add("Putar", true);
    intro->add("untuk mendengar demo, lalu ubah beat dan melodinya.", false);
    body()->addWidget(intro);

    // How the right column shows a gesture: Bold is a translated phrase, Cap a key cap with a
    // translated name, FixedCap a key cap whose text is the same in any language. DeleteHint takes
    // its words from markDeleteHint, so that row's gesture string is not read.
    enum class Gesture { Bold, Cap, FixedCap, DeleteHint };
    struct Row {
        std::string_view action;
        Gesture kind;
        std::string_view gesture;
    };
    static constexpr Row ROWS[] = {
        {"Aktifkan / matikan beat", Gesture::Bold, "Klik kotak step"},
        {"Pilih instrumen untuk diedit", Gesture::Bold, "Klik nama track"},
        {"Tulis melodi / akor", Gesture::Bold, "Klik area piano roll"},
        {"Pindah / panjang nada", Gesture::Bold, "Geser / tarik ujung"},
        {"Hapus nada atau bagian lagu", Gesture::DeleteHint, ""},
        {"Putar / jeda", Gesture::Cap, "Spasi"},
        {"Simpan proyek / urungkan", Gesture::FixedCap, "Ctrl S / Ctrl Z"},
        {"Mainkan instrumen terpilih", Gesture::FixedCap, "A W S E D F T G Y H U J K"},
        {"Hapus nada terpilih", Gesture::FixedCap, "Delete"},
    };
    auto* table = new QWidget(in);
    table->setObjectName(QStringLiteral("help-rows"));
    table->setProperty("modalRole", "row");
    auto* grid = new QGridLayout(table);
    grid->setContentsMargins(0, 4, 0, 4);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(8);
    grid->setColumnStretch(0, 1);
    int r = 0;
    for (const Row& row : ROWS) {
        grid->addWidget(text(table, row.action), r, 0);
        QLabel* gesture = nullptr;
        switch (row.kind) {
            case Gesture::Bold: gesture = text(table, row.gesture, "strong"); break;
            case Gesture::Cap: gesture = keyCap(table, row.gesture, true); break;
            case Gesture::FixedCap: gesture = keyCap(table, row.gesture, false); break;
            case Gesture::DeleteHint:
                gesture = plainLabel(table);
                gesture->setProperty("modalRole", "strong");
                markDeleteHint(gesture);
                break;
        }
        // Phrases may wrap in a narrow dialog; key caps stay on one line.
        gesture->setWordWrap(row.kind == Gesture::Bold || row.kind == Gesture::DeleteHint);
        // This places the text inside the label; the alignment passed to addWidget places the
        // label inside its cell.
        gesture->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(gesture, r, 1, Qt::AlignRight | Qt::AlignVCenter);
        ++r;
    }
    body()->addWidget(table);

    auto* note = new Paragraph(in);
    note->setObjectName(QStringLiteral("help-note"));
    note->setStyleSheet(QStringLiteral("QLabel { background: rgba(255,255,255,0.04); border-radius: 8px; padding: 10px 12px; }"));
    // The fragments that follow a bold name with a full stop carry it at their start, and rebuild
    // then adds no space before it. A translation has to keep that punctuation at the front of the
    // fragment.
    note->add("Buat variasi dengan", false);
    note->add("Duplikat pattern", true);
    note->add(". Susun pattern lewat tombol + pada Susunan lagu, lalu pilih mode", false);
    note->add("Lagu", true);
    note->add(". Simpan proyek sebagai .tbq untuk diedit lagi, atau ekspor WAV untuk mendapatkan audio. Klik", false);
    note->add("Impor audio", true);
    note->add(
        "untuk memakai rekaman snare, cymbal, gitar, piano, dan suara lain. Pilih Drum untuk suara sekali putar, atau "
        "Melodi dengan nada dasar rekaman untuk piano roll. Sampel ikut tersimpan dalam file .tbq. Autosave tersimpan "
        "di perangkat ini; instrumen bawaan menggunakan sintesis.",
        false);
    body()->addWidget(note);

    addAction({}, "Mulai berkarya", "solid", true);
}

// ---------------------------------------------------------------- export

ExportDialogWidget::ExportDialogWidget(QWidget* page) : Modal(page, QStringLiteral("export-dialog"), "Ekspor musikmu") {
    QWidget* in = bodyParent(this);
    body()->addWidget(text(in, "Unduh audio stereo WAV, 44.1 kHz / 16-bit."));

    source_ = new QComboBox(in);
    source_->setObjectName(QStringLiteral("export-source"));
    // The first item added to an empty combo box becomes the current one, so "pattern" is the
    // starting choice.
    addItem(source_, "Pattern terpilih", QStringLiteral("pattern"));
    addItem(source_, "Susunan lagu", QStringLiteral("song"));
    body()->addWidget(fieldRow(in, "Sumber", source_));

    repeat_ = new QSpinBox(in);
    repeat_->setObjectName(QStringLiteral("export-repeat"));
    repeat_->setRange(1, 16);
    repeat_->setValue(4);
    // Typed, or stepped with the arrow keys and the wheel: the style's own
    // step buttons do not take the page's theme.
    repeat_->setButtonSymbols(QAbstractSpinBox::NoButtons);
    body()->addWidget(fieldRow(in, "Pengulangan", repeat_));

    tail_ = new QCheckBox(in);
    tail_->setObjectName(QStringLiteral("export-tail"));
    tail_->setChecked(true);
    // A check box keeps its own width: its box sits at the right edge.
    body()->addWidget(fieldRow(in, "Sertakan ekor sampel & reverb", tail_, 0));

    // Has no message key: it gets its words from whoever holds estimate(). A text that changes the
    // height makes Modal refit the frame.
    estimate_ = plainLabel(in, QStringLiteral("export-estimate"));
    estimate_->setProperty("modalRole", "small");
    estimate_->setWordWrap(true);
    body()->addWidget(estimate_);

    status_ = text(in, "Mute, solo, volume, pan, dan reverb ikut diterapkan.");
    status_->setObjectName(QStringLiteral("export-status"));
    body()->addWidget(status_);

    addAction({}, "Tutup", "outline", true);
    // Passing false leaves the dialog open on a click. Nothing is connected here; the button is
    // reached through render().
    render_ = addAction(QStringLiteral("export-render"), "Unduh WAV", "solid", false);
    render_->setIcon(icons::icon("export", QColor::fromRgba(theme::ACCENT_INK)));
    render_->setIconSize(QSize(icons::SIZE, icons::SIZE));
}

// ---------------------------------------------------------------- confirm

ConfirmDialog::ConfirmDialog(QWidget* page) : Modal(page, QStringLiteral("confirm-dialog"), {}) {
    title()->setObjectName(QStringLiteral("confirm-title"));
    // No member keeps this label: ask() finds it by its object name, so the name must be the same
    // in both places.
    QLabel* message = plainLabel(bodyParent(this), QStringLiteral("confirm-message"));
    message->setWordWrap(true);
    body()->addWidget(message);

    addAction({}, "Batal", "outline", true);
    // Not a closing button, because the handler below has to take the callback before close()
    // runs.
    continue_ = addAction(QStringLiteral("confirm-action"), "Lanjutkan", "solid", false);

    connect(continue_, &QPushButton::clicked, this, [this] {
        // The callback is moved out first, since close() emits closed and that handler clears
        // callback_. It runs last, with the dialog already hidden, so it may call ask() again
        // without the new question being closed or dropped. The local copy also keeps the function
        // alive if ask() overwrites callback_ meanwhile.
        std::function<void()> run = std::move(callback_);
        callback_ = nullptr;
        close();
        if (run) run();
    });
    // Any other way out drops the question; only a new ask opens it again.
    connect(this, &Modal::closed, this, [this] { callback_ = nullptr; });
}

// Both texts are written before open(), which measures the body to size the frame. Calling this
// while a question is showing swaps the texts and the callback in place: closed is not emitted and
// the earlier callback is dropped without running.
void ConfirmDialog::ask(const std::string& titleText, const std::string& message, std::function<void()> onContinue) {
    title()->setText(qs(titleText));
    frame()->findChild<QLabel*>(QStringLiteral("confirm-message"))->setText(qs(message));
    callback_ = std::move(onContinue);
    open();
}

// ---------------------------------------------------------------- sample

SampleDialog::SampleDialog(QWidget* page) : Modal(page, QStringLiteral("sample-dialog"), "Impor suara sendiri") {
    // Replaces the icon Modal gave the button with a multiplication sign.
    closeButton()->setIcon(QIcon());
    closeButton()->setText(QStringLiteral("\u00D7"));

    QWidget* in = bodyParent(this);
    body()->addWidget(text(in, "Gunakan rekaman snare, cymbal, gitar, piano, atau suara lainnya sebagai instrumen."));

    mode_ = new QComboBox(in);
    mode_->setObjectName(QStringLiteral("sample-mode"));
    addItem(mode_, "Drum: sekali putar", QStringLiteral("drum"));
    addItem(mode_, "Melodi: piano roll", QStringLiteral("melodic"));
    body()->addWidget(fieldRow(in, "Cara memainkan", mode_));

    root_ = new QComboBox(in);
    root_->setObjectName(QStringLiteral("sample-root"));
    // One entry for each pitch from 24 to 96, 73 in all, with the pitch number as its data.
    for (int pitch = ROOT_LOW; pitch <= ROOT_HIGH; ++pitch) root_->addItem(qs(pitchName(pitch)), pitch);
    // The index is not the pitch: 60 sits at index 36, because the list starts at 24. findData
    // returns -1 for a pitch outside the range, which would leave nothing selected.
    root_->setCurrentIndex(root_->findData(ROOT_DEFAULT));
    rootField_ = fieldRow(in, "Nada dasar rekaman", root_, ROOT_FIELD_WIDTH);
    rootField_->setObjectName(QStringLiteral("sample-root-field"));
    // Matches the starting mode, "drum". The handler below is connected after the items were
    // added, so it has not run for that first selection.
    rootField_->hide();
    body()->addWidget(rootField_);
    // Showing or hiding the row changes the body's height; the layout request that follows makes
    // an open Modal refit its frame.
    connect(mode_, &QComboBox::currentIndexChanged, this,
            [this] { rootField_->setVisible(mode_->currentData().toString() == QLatin1String("melodic")); });

    body()->addWidget(text(in,
                           "MP3, WAV, OGG, M4A, AAC, FLAC, dan format audio lain yang didukung perangkat. Maksimal 20 MB "
                           "/ 30 detik per sampel, 32 sampel dan total 60 MB per proyek.",
                           "small"));
    body()->addWidget(text(in,
                           "Sampel disimpan di perangkat dan disertakan saat Simpan proyek. Pilih ikon suara untuk "
                           "mendengarkan, lalu + untuk menambah track.",
                           "small"));

    // Starts without a message key, like the export estimate, and is written through status(). Its
    // own sheet gives it the brighter text colour in place of the frame's muted one.
    status_ = plainLabel(in, QStringLiteral("sample-status"));
    status_->setWordWrap(true);
    status_->setStyleSheet(QStringLiteral("QLabel { color: %1; font-size: 13px; }").arg(hex(theme::TEXT)));
    body()->addWidget(status_);

    addAction({}, "Tutup", "outline", true);
    // Stays open on a click; the caller connects to the button through choose().
    choose_ = addAction(QStringLiteral("choose-audio"), "Pilih file audio", "solid", false);
}

}  // namespace tembrel::ui
