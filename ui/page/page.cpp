/*
 * Builds the page as one widget tree and reshapes it to the window's size. The constructor runs
 * the build functions, which keep pointers to the controls in members, lays the overlays (drawer
 * shade, toast, dialogs, focus ring) on the page beside the scrolled document, and ends with a
 * first applyLayout. Later resizes go through applyLayout too, which redoes sizes and visibility
 * when the size class changes and places the library drawer each time. Look and text hang on
 * properties: marks for the style sheet, message keys for translation. Button clicks are not
 * connected here, and MeterCells at the end paints the small lamps of the transport bar.
 */
#include "ui/page/page.h"

#include <QMouseEvent>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "composer/model/project.h"
#include "ui/dialogs/dialogs.h"
#include "ui/icons/icons.h"
#include "ui/page/flow_layout.h"
#include "ui/page/focus_ring.h"
#include "ui/page/localize.h"
#include "ui/page/style.h"
#include "ui/views/piano_roll.h"
#include "ui/views/sequence_view.h"

namespace tembrel::ui {

// Sets a boolean property that the style sheet can select on. Qt evaluates property selectors when
// a widget is polished, so without the unpolish and polish the old look would stay. An unset
// property reads as false: clearing a mark that was not set returns early and leaves the property
// unset.
void setMark(QWidget* widget, const char* state, bool on) {
    if (widget->property(state).toBool() == on) return;
    widget->setProperty(state, on);
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

bool hasMark(const QWidget* widget, const char* state) { return widget->property(state).toBool(); }

// The property records the region's own state. isVisible() cannot stand in for it, because that is
// also false while a parent is hidden or before the window is shown.
void setRegionHidden(QWidget* widget, bool hidden) {
    widget->setProperty("hidden", hidden);
    widget->setVisible(!hidden);
}

namespace {

// The tempo takes whatever number is typed, as a number field does: an
// out-of-range or fractional tempo reaches the composer as typed (property
// "typed"), which clamps and rounds it and writes the result back.
class TempoField : public QSpinBox {
public:
    // textEdited fires for the user's typing but not when the program sets the value, so "typed"
    // holds the last text the user entered and is not touched by setValue.
    explicit TempoField(QWidget* parent) : QSpinBox(parent) {
        connect(lineEdit(), &QLineEdit::textEdited, this, [this](const QString& text) { setProperty("typed", text); });
    }

protected:
    // Partial input such as an empty text or "12." is already Acceptable, so the spin box does not
    // block or repair it while it is typed. Signs, letters, spaces and a seventh digit before the
    // point are refused at the keystroke.
    QValidator::State validate(QString& text, int&) const override {
        static const QRegularExpression number(QStringLiteral("^[0-9]{0,6}(\\.[0-9]{0,6})?$"));
        return number.match(text).hasMatch() ? QValidator::Acceptable : QValidator::Invalid;
    }
    // Rounds half up, then clamps: "99.5" gives 100, "300" gives 240 and "12" gives 40. Text that
    // is no number, such as an empty field or a lone point, keeps the current value.
    int valueFromText(const QString& text) const override {
        bool ok = false;
        const double v = text.toDouble(&ok);
        return ok ? static_cast<int>(std::clamp(std::floor(v + 0.5), 40.0, 240.0)) : value();
    }
};

// Variants other than these two, "outline" or "toggle" for example, take the normal text colour.
QColor iconColour(const char* variant) {
    if (qstrcmp(variant, "solid") == 0) return QColor::fromRgb(theme::ACCENT_INK);
    if (qstrcmp(variant, "subtle") == 0) return QColor::fromRgb(theme::MUTED);
    return QColor::fromRgb(theme::TEXT);
}

// The variant is stored for the style sheet and also picks the icon's colour. That colour is fixed
// when the icon is made, so changing the property later does not recolour it. A text key is stored
// as a mark and translated with the page; an empty icon name or key leaves that part out.
QPushButton* makeButton(QWidget* parent, const char* id, const char* variant, std::string_view iconName = {},
                        std::string_view textKey = {}, bool smallIcon = false) {
    auto* b = new QPushButton(parent);
    if (id && *id) b->setObjectName(id);
    b->setProperty("variant", variant);
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::StrongFocus);
    if (!iconName.empty()) {
        b->setIcon(icons::icon(iconName, iconColour(variant), smallIcon));
        const int px = smallIcon ? icons::SMALL : icons::SIZE;
        b->setIconSize(QSize(px, px));
    }
    if (!textKey.empty()) markText(b, textKey);
    return b;
}

// For text that is a message key and follows the language; fixedLabel is for text that stays the
// same in each language.
QLabel* caption(QWidget* parent, std::string_view key, const char* cls = "caption") {
    auto* l = plainLabel(parent);
    l->setProperty("cls", cls);
    markText(l, key);
    return l;
}

QLabel* fixedLabel(QWidget* parent, const QString& text, const char* cls) {
    auto* l = plainLabel(parent, {}, text);
    l->setProperty("cls", cls);
    return l;
}

QWidget* divider(QWidget* parent) {
    auto* d = new QWidget(parent);
    d->setProperty("cls", "divider");
    d->setFixedSize(1, 28);
    // Has Qt paint this bare widget's background from the style sheet.
    d->setAttribute(Qt::WA_StyledBackground);
    return d;
}

// Each option pairs the value kept as item data with the text shown. `selected` is an index and
// not a value: 1 in the pattern-length list picks the second entry, whose value is 32. With
// `translate` the text is also kept as a key, so that a language pass can set it again.
QComboBox* dropDown(QWidget* parent, const char* id, std::initializer_list<std::pair<QVariant, std::string_view>> options,
                    int selected, bool translate) {
    auto* c = new QComboBox(parent);
    c->setObjectName(id);
    for (const auto& [value, text] : options) {
        c->addItem(qs(text), value);
        // Option texts that are keys get localised with the page.
        if (translate) c->setItemData(c->count() - 1, qs(text), ITEM_KEY_ROLE);
    }
    c->setCurrentIndex(selected);
    c->setCursor(Qt::PointingHandCursor);
    return c;
}

// "Caption [control]" as one field.
QWidget* field(QWidget* parent, std::string_view key, QWidget* control, QLabel** captionOut = nullptr) {
    auto* w = new QWidget(parent);
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(7);
    auto* c = caption(w, key);
    l->addWidget(c);
    // Moves a control that was created with another parent into the field, so that hiding the
    // field hides caption and control together. applyLayout relies on this for velocityField.
    control->setParent(w);
    l->addWidget(control);
    if (captionOut) *captionOut = c;
    return w;
}

// The flexible space of a wrapping row: takes what its row leaves over.
QWidget* flexSpace(QWidget* parent) {
    auto* w = new QWidget(parent);
    w->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // One pixel tall and with no minimum width, so the space adds no height to its row and can
    // shrink to nothing.
    w->setFixedHeight(1);
    w->setMinimumWidth(0);
    return w;
}

QWidget* statusDot(QWidget* parent, const char* cls) {
    auto* dot = new QWidget(parent);
    dot->setProperty("cls", cls);
    dot->setFixedSize(5, 5);
    dot->setAttribute(Qt::WA_StyledBackground);
    return dot;
}

QLabel* iconLabel(QWidget* parent, std::string_view name, QRgb colour, int px) {
    auto* l = new QLabel(parent);
    // The pixmap is made for the parent's device pixel ratio at this moment; without a parent, a
    // ratio of 1 is used.
    l->setPixmap(icons::pixmap(name, QColor::fromRgb(colour), px, parent ? parent->devicePixelRatioF() : 1.0));
    l->setFixedSize(px, px);
    l->setAccessibleName({});
    return l;
}

}  // namespace

// ---------------------------------------------------------------------------

Page::Page(Timers& timers, QWidget* parent) : QWidget(parent), timers_(timers) {
    // The steps run in a fixed order. The document has to be complete before applyLayout, which
    // reaches into the header, transport, library, editor and toast, and the overlays are created
    // after the scroll area so that they are stacked above it.
    setObjectName("page");
    setAttribute(Qt::WA_StyledBackground);
    QFont base(theme::sansFamily());
    // A size in pixels, like the other measures of the page, so text keeps its proportion to the
    // fixed sizes. Child widgets inherit this font unless they set their own.
    base.setPixelSize(14);
    setFont(base);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("document-scroll");
    scroll_->setFrameShape(QFrame::NoFrame);
    // The document takes the viewport's width and cannot be scrolled sideways, so its rows must
    // wrap, shrink or drop parts to fit.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll_);

    document_ = new QWidget;
    document_->setObjectName("document");
    auto* doc = new QVBoxLayout(document_);
    doc->setContentsMargins(0, 0, 0, 0);
    doc->setSpacing(0);
    // The build functions return widgets without a parent; adding each one to a layout installed
    // on document_, workspace_ or main_ gives it a parent and so an owner.
    header_ = buildHeader();
    doc->addWidget(header_);
    transport = buildTransport();
    doc->addWidget(transport);

    workspace_ = new QWidget(document_);
    workspace_->setObjectName("workspace");
    workspaceLayout_ = new QHBoxLayout(workspace_);
    workspaceLayout_->setContentsMargins(0, 0, 0, 0);
    workspaceLayout_->setSpacing(0);
    library = buildLibrary();
    workspaceLayout_->addWidget(library);
    main_ = new QWidget(workspace_);
    main_->setObjectName("main-column");
    auto* mainLayout = new QVBoxLayout(main_);
    mainLayout->setSpacing(22);
    mainLayout->addWidget(buildSequencer());
    mainLayout->addWidget(buildSong());
    mainLayout->addWidget(buildEditor());
    // Takes the spare height when the workspace is taller than its three sections, which keeps
    // them together at the top.
    mainLayout->addStretch(1);
    workspaceLayout_->addWidget(main_, 1);
    doc->addWidget(workspace_, 1);
    doc->addWidget(buildFooter());
    // The document had no parent until now; the scroll area takes ownership of it here.
    scroll_->setWidget(document_);

    // The drawer's shade: a click outside the open drawer closes it.
    drawerShade_ = new QWidget(this);
    drawerShade_->setObjectName("drawer-shade");
    drawerShade_->hide();
    // The shade has no press handler of its own: its mouse presses reach Page::eventFilter through
    // this line.
    drawerShade_->installEventFilter(this);

    toast = new Toast(this, timers_);
    toast->setObjectName("toast");
    helpDialog = new HelpDialog(this);
    exportDialog = new ExportDialogWidget(this);
    confirmDialog = new ConfirmDialog(this);
    sampleDialog = new SampleDialog(this);
    // Created last among the page's children, so that it starts above them in the stacking order.
    focusRing = new FocusRing(this);

    // Gives the page a complete layout and style sheet before its first resize event. It must stay
    // last, since it uses the toast and the drawer shade as well as the document.
    applyLayout(QSize(1360, 860));
}

Page::~Page() = default;

QWidget* Page::buildHeader() {
    auto* h = new QWidget;
    h->setObjectName("header");
    h->setAttribute(Qt::WA_StyledBackground);
    auto* l = new QHBoxLayout(h);
    l->setSpacing(22);

    auto* brand = new QWidget(h);
    brand->setObjectName("brand");
    auto* bl = new QHBoxLayout(brand);
    bl->setContentsMargins(0, 0, 0, 0);
    bl->setSpacing(10);
    brandMark_ = new QLabel(brand);
    brandMark_->setObjectName("brand-mark");
    brandMark_->setFixedSize(36, 36);
    brandMark_->setScaledContents(true);
    // Asked for at twice the label's 36 px and scaled down by setScaledContents, which keeps it
    // sharp on a screen with a pixel ratio of 2. Without an application icon the label stays
    // empty.
    const QPixmap appIcon = QApplication::windowIcon().pixmap(72, 72);
    if (!appIcon.isNull()) brandMark_->setPixmap(appIcon);
    brandMark_->setAccessibleName({});
    bl->addWidget(brandMark_);
    brandName_ = fixedLabel(brand, "Tembrel", "brand-name");
    brandName_->setObjectName("brand-name");
    bl->addWidget(brandName_);
    l->addWidget(brand);

    auto* project = new QWidget(h);
    auto* pl = new QVBoxLayout(project);
    pl->setContentsMargins(0, 0, 0, 0);
    pl->setSpacing(2);
    projectName = new QLineEdit(project);
    projectName->setObjectName("project-name");
    projectName->setMaxLength(70);
    projectName->setMaximumWidth(360);
    projectName->setMinimumWidth(60);
    // Set as plain text with no mark, because a project name is user data that a language pass
    // must not replace.
    projectName->setText("Midnight sketches");
    projectName->setFrame(false);
    markName(projectName, "Nama proyek");
    pl->addWidget(projectName);
    auto* statusRow = new QWidget(project);
    auto* sl = new QHBoxLayout(statusRow);
    sl->setContentsMargins(2, 0, 0, 0);
    sl->setSpacing(6);
    sl->addWidget(statusDot(statusRow, "save-dot"));
    saveStatus = plainLabel(statusRow, "save-status");
    markText(saveStatus, "Proyek demo siap dimainkan");
    saveStatus->setProperty("cls", "muted-small");
    saveStatus->setMinimumWidth(40);  // long statuses are cut, never widen the page
    // The status takes the row's width beside its dot; with the small minimum above, it can give
    // that width up again.
    sl->addWidget(saveStatus, 1);
    pl->addWidget(statusRow);
    // The project block has the only stretch in this row, so it takes the spare width and the
    // action buttons sit at the right end.
    l->addWidget(project, 1);

    // Makes one header button and adds it to the row, so the order of the calls below is the order
    // on screen.
    auto action = [&](const char* id, const char* variant, std::string_view iconName, std::string_view label,
                      std::string_view tooltip) {
        auto* b = makeButton(h, id, variant, iconName);
        // The label is its own child so narrow windows can show the icon alone.
        b->setProperty("labelKey", qs(label));
        markText(b, label);
        markTooltip(b, tooltip);
        // The accessible name repeats the label, so the button keeps a name when applyLayout
        // strips its text down to the icon.
        markName(b, label);
        // applyLayout walks this list and treats its entries as QPushButton, so put nothing else
        // in it.
        compactLabels_.push_back(b);
        l->addWidget(b);
        return b;
    };
    newProject = action("new-project", "outline", "plus", "Baru", "Proyek baru");
    openProject = action("open-project", "outline", "folder", "Buka", "Buka proyek Tembrel (.tbq)");
    saveProject = action("save-project", "outline", "save", "Simpan", "Simpan proyek .tbq (Ctrl+S)");
    exportOpen = action("export-open", "solid", "export", "Ekspor WAV", "Ekspor audio WAV");
    return h;
}

QWidget* Page::buildTransport() {
    auto* t = new QWidget;
    t->setObjectName("transport");
    t->setAttribute(Qt::WA_StyledBackground);
    markName(t, "Kontrol pemutaran");
    // A wrapping layout: the groups below are added in reading order and move to a further row
    // when the width runs out.
    auto* l = new FlowLayout(t, 16, 10);
    transportLayout_ = l;

    play = makeButton(t, "play", "solid", "play");
    // Overrides the icon size makeButton has just set; the play button's outer size comes from
    // applyLayout.
    play->setIconSize(QSize(21, 21));
    markTooltip(play, "Putar / jeda (Spasi)");
    markName(play, "Putar");
    stop = makeButton(t, "stop", "outline", "stop");
    markTooltip(stop, "Berhenti dan kembali ke awal");
    markName(stop, "Berhenti");
    loop = makeButton(t, "loop", "toggle", "loop");
    loop->setCheckable(true);
    loop->setChecked(true);
    // The "active" mark and the checked state are separate, and nothing here links them, so a
    // button that starts switched on sets both. modePattern and tabPiano do the same.
    setMark(loop, "active", true);
    markTooltip(loop, "Ulangi loop");
    markName(loop, "Ulangi loop");
    metronome = makeButton(t, "metronome", "toggle", "metro");
    metronome->setCheckable(true);
    markTooltip(metronome, "Metronom");
    markName(metronome, "Metronom");
    for (QWidget* w : {static_cast<QWidget*>(play), static_cast<QWidget*>(stop), static_cast<QWidget*>(loop),
                       static_cast<QWidget*>(metronome)})
        l->addWidget(w);
    // dividers_ is filled in screen order: after the toggles, after the tempo, and before the
    // master group. applyLayout depends on the last entry being the one beside the master group.
    dividers_.push_back(divider(t));
    l->addWidget(dividers_.back());

    auto* tempo = new QWidget(t);
    tempo->setObjectName("tempo");
    auto* tl = new QHBoxLayout(tempo);
    tl->setContentsMargins(0, 0, 0, 0);
    tl->setSpacing(4);
    bpmDown = makeButton(tempo, "bpm-down", "small");
    // The minus sign U+2212 and not a hyphen. It carries no text mark, so a language pass leaves
    // it alone; only the accessible name is translated.
    bpmDown->setText(QString(QChar(0x2212)));
    markName(bpmDown, "Kurangi tempo");
    bpm = new TempoField(tempo);
    bpm->setObjectName("bpm");
    // The same limits as the clamp in TempoField::valueFromText; change the two together, or typed
    // text and the range would disagree.
    bpm->setRange(40, 240);
    bpm->setValue(100);
    bpm->setButtonSymbols(QAbstractSpinBox::NoButtons);
    bpm->setAlignment(Qt::AlignCenter);
    bpm->setFrame(false);
    bpm->setAccessibleName("Tempo BPM");
    bpmUp = makeButton(tempo, "bpm-up", "small");
    bpmUp->setText("+");
    markName(bpmUp, "Tambah tempo");
    auto* tempoCaption = fixedLabel(tempo, "BPM\n4/4", "caption");
    tempoCaption->setObjectName("tempo-caption");
    tl->addWidget(bpmDown);
    tl->addWidget(bpm);
    tl->addWidget(bpmUp);
    tl->addWidget(tempoCaption);
    l->addWidget(tempo);
    dividers_.push_back(divider(t));
    l->addWidget(dividers_.back());

    timeGroup_ = new QWidget(t);
    timeGroup_->setObjectName("time");
    auto* timeLayout = new QVBoxLayout(timeGroup_);
    timeLayout->setContentsMargins(0, 0, 0, 0);
    timeLayout->setSpacing(3);
    auto* posRow = new QWidget(timeGroup_);
    auto* prl = new QHBoxLayout(posRow);
    prl->setContentsMargins(0, 0, 0, 0);
    prl->setSpacing(8);
    position = plainLabel(posRow, "position", "01:01:01");
    positionCaption = fixedLabel(posRow, "bar : beat : step", "caption");
    positionCaption->setObjectName("position-caption");
    prl->addWidget(position);
    prl->addWidget(positionCaption);
    prl->addStretch(1);
    timeLayout->addWidget(posRow);
    // Four cells of 18 by 3 px with 5 px gaps make a hint of 87 by 3 px. The normal and the last
    // lit colour are the same here, so the last cell does not stand out.
    beatLights = new MeterCells(4, QSize(18, 3), 5, theme::BEAT_LIGHT, theme::ACCENT, theme::ACCENT, timeGroup_);
    beatLights->setObjectName("beat-lights");
    timeLayout->addWidget(beatLights);
    l->addWidget(timeGroup_);

    // Pushes the groups after it to the right at the larger sizes. applyLayout shows either this
    // space or masterPush_, not both.
    transportSpacer_ = flexSpace(t);
    l->addWidget(transportSpacer_);

    modeGroup_ = new QWidget(t);
    modeGroup_->setObjectName("mode-switch");
    modeGroup_->setAttribute(Qt::WA_StyledBackground);
    markName(modeGroup_, "Mode pemutaran");
    auto* ml = new QHBoxLayout(modeGroup_);
    ml->setContentsMargins(3, 3, 3, 3);
    ml->setSpacing(2);
    modePattern = makeButton(modeGroup_, "mode-pattern", "mode");
    modePattern->setText("Pattern");
    modePattern->setCheckable(true);
    modePattern->setChecked(true);
    setMark(modePattern, "active", true);
    modeSong = makeButton(modeGroup_, "mode-song", "mode", {}, "Lagu");
    modeSong->setCheckable(true);
    ml->addWidget(modePattern);
    ml->addWidget(modeSong);
    l->addWidget(modeGroup_);

    swingGroup_ = new QWidget(t);
    swingGroup_->setObjectName("swing-group");
    auto* sg = new QVBoxLayout(swingGroup_);
    sg->setContentsMargins(0, 0, 0, 0);
    sg->setSpacing(2);
    auto* swingCaption = new QWidget(swingGroup_);
    auto* scl = new QHBoxLayout(swingCaption);
    scl->setContentsMargins(0, 0, 0, 0);
    scl->addWidget(fixedLabel(swingCaption, "Swing", "caption"));
    scl->addStretch(1);
    // This starting text is written to agree with the slider's starting value of 12 below. Nothing
    // here updates it when the slider moves.
    swingValue = plainLabel(swingCaption, "swing-value", "12%");
    swingValue->setProperty("cls", "caption");
    scl->addWidget(swingValue);
    sg->addWidget(swingCaption);
    swing = new QSlider(Qt::Horizontal, swingGroup_);
    swing->setObjectName("swing");
    swing->setRange(0, 60);
    swing->setValue(12);
    swing->setFixedWidth(75);
    swing->setAccessibleName("Swing");
    sg->addWidget(swing);
    l->addWidget(swingGroup_);
    // The last entry of dividers_, which applyLayout hides at drawer sizes together with the swing
    // group on its left.
    dividers_.push_back(divider(t));
    l->addWidget(dividers_.back());
    // At 900 px and below the master group goes to the right end instead.
    masterPush_ = flexSpace(t);
    l->addWidget(masterPush_);

    masterGroup_ = new QWidget(t);
    masterGroup_->setObjectName("master-group");
    auto* mg = new QHBoxLayout(masterGroup_);
    mg->setContentsMargins(0, 0, 0, 0);
    mg->setSpacing(8);
    mg->addWidget(iconLabel(masterGroup_, "volume", theme::MUTED, icons::SIZE));
    master = new QSlider(Qt::Horizontal, masterGroup_);
    master->setObjectName("master");
    master->setRange(0, 100);
    master->setValue(75);
    master->setFixedWidth(78);
    markName(master, "Volume master");
    mg->addWidget(master);
    // Starts with no cells and so with a hint of zero width; it takes up room once setCount is
    // called. Its last cell lights in a colour of its own.
    masterMeter = new MeterCells(0, QSize(3, 16), 3, theme::METER_CELL, theme::BASS, theme::DRUM, masterGroup_);
    masterMeter->setObjectName("master-meter");
    markName(masterMeter, "Level audio");
    mg->addWidget(masterMeter);
    l->addWidget(masterGroup_);
    return t;
}

QWidget* Page::buildLibrary() {
    auto* lib = new QWidget;
    lib->setObjectName("library");
    lib->setAttribute(Qt::WA_StyledBackground);
    auto* l = new QVBoxLayout(lib);
    l->setContentsMargins(17, 24, 17, 24);
    l->setSpacing(22);

    auto* heading = new QWidget(lib);
    auto* hl = new QHBoxLayout(heading);
    hl->setContentsMargins(0, 0, 0, 0);
    hl->addWidget(caption(heading, "Instrumen", "library-title"));
    hl->addStretch(1);
    instrumentCount = plainLabel(heading, "instrument-count");
    instrumentCount->setProperty("cls", "muted-small");
    hl->addWidget(instrumentCount);
    l->addWidget(heading);

    instrumentSearch = new QLineEdit(lib);
    instrumentSearch->setObjectName("instrument-search");
    instrumentSearch->setClearButtonEnabled(true);
    instrumentSearch->addAction(icons::icon("search", QColor::fromRgb(theme::MUTED), true), QLineEdit::LeadingPosition);
    markPlaceholder(instrumentSearch, "Cari suara…");
    markName(instrumentSearch, "Cari instrumen");

    auto* importBlock = new QWidget(lib);
    auto* il = new QVBoxLayout(importBlock);
    il->setContentsMargins(0, 0, 0, 0);
    il->setSpacing(12);
    // Moves the search field from the library widget, under which it was created, into this block.
    il->addWidget(instrumentSearch);
    importAudio = makeButton(importBlock, "import-audio", "outline", "folder", "Impor audio");
    il->addWidget(importAudio);
    auto* help = caption(importBlock, "MP3, WAV, OGG, M4A, FLAC · dari perangkatmu", "hint");
    // The library column is narrow, so its longer texts wrap instead of forcing it wider.
    help->setWordWrap(true);
    il->addWidget(help);
    l->addWidget(importBlock);

    // Left empty here, with its layout kept in a member so that rows can be added later.
    instrumentList = new QWidget(lib);
    instrumentList->setObjectName("instrument-list");
    instrumentListLayout = new QVBoxLayout(instrumentList);
    instrumentListLayout->setContentsMargins(0, 0, 0, 0);
    instrumentListLayout->setSpacing(4);
    l->addWidget(instrumentList);
    // Keeps the list at the top and pushes the note and the foot line to the bottom of the column.
    l->addStretch(1);

    auto* note = new QWidget(lib);
    note->setObjectName("library-note");
    note->setAttribute(Qt::WA_StyledBackground);
    auto* nl = new QVBoxLayout(note);
    nl->setSpacing(6);
    nl->addWidget(iconLabel(note, "headphones", theme::ACCENT, icons::SIZE));
    auto* strong = caption(note, "Mulai dari satu ketukan.", "note-strong");
    strong->setWordWrap(true);
    nl->addWidget(strong);
    auto* body = caption(note, "Klik ikon untuk mendengar suara. Klik + untuk menambah track.", "hint");
    body->setWordWrap(true);
    nl->addWidget(body);
    l->addWidget(note);

    auto* foot = new QWidget(lib);
    auto* fl = new QHBoxLayout(foot);
    fl->setContentsMargins(0, 0, 0, 0);
    fl->addWidget(caption(foot, "Sintesis + sampel", "muted-small"));
    fl->addStretch(1);
    fl->addWidget(fixedLabel(foot, "100% offline", "muted-small"));
    l->addWidget(foot);
    return lib;
}

QWidget* Page::buildSequencer() {
    auto* s = new QWidget;
    s->setObjectName("sequencer");
    s->setAccessibleName("Step sequencer");
    auto* l = new QVBoxLayout(s);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(12);

    auto* head = new QWidget(s);
    auto* hl = new QHBoxLayout(head);
    hl->setContentsMargins(0, 0, 0, 0);
    hl->setSpacing(10);
    libraryToggle = makeButton(head, "library-toggle", "icon", "wave");
    // Kept in step with the drawer by setDrawerOpen. It is a plain property set without a
    // repolish, unlike the marks set with setMark.
    libraryToggle->setProperty("expanded", false);
    markName(libraryToggle, "Tampilkan instrumen");
    hl->addWidget(libraryToggle);
    auto* title = fixedLabel(head, "Step sequencer", "section-title");
    hl->addWidget(title);
    importAudioMobile = makeButton(head, "import-audio-mobile", "outline");
    // The visible text is fixed, while the accessible name below is a key and follows the
    // language.
    importAudioMobile->setText("+ Audio");
    markName(importAudioMobile, "Impor audio");
    hl->addWidget(importAudioMobile);
    hl->addStretch(1);
    undo = makeButton(head, "undo", "icon", "undo");
    // Both history buttons start disabled, as a new page has nothing to undo or redo.
    undo->setEnabled(false);
    markTooltip(undo, "Urungkan (Ctrl+Z)");
    markName(undo, "Urungkan");
    redo = makeButton(head, "redo", "icon", "redo");
    redo->setEnabled(false);
    markTooltip(redo, "Ulangi (Ctrl+Shift+Z)");
    markName(redo, "Ulangi perubahan");
    // applyLayout removes this button's text at narrow sizes, so its accessible name is set
    // separately below.
    helpOpen = makeButton(head, "help-open", "outline", "help", "Panduan", true);
    markTooltip(helpOpen, "Cara menggunakan");
    markName(helpOpen, "Panduan");
    helpLabel_ = nullptr;
    hl->addWidget(undo);
    hl->addWidget(redo);
    hl->addWidget(helpOpen);
    l->addWidget(head);

    auto* bar = new QWidget(s);
    bar->setObjectName("pattern-toolbar");
    // Wraps like the transport bar, so the tabs and the buttons can take two rows in a narrow
    // window.
    auto* bl = new FlowLayout(bar, 12, 8);
    patternTabs = new QWidget(bar);
    patternTabs->setObjectName("pattern-tabs");
    patternTabsLayout = new QHBoxLayout(patternTabs);
    patternTabsLayout->setContentsMargins(0, 0, 0, 0);
    patternTabsLayout->setSpacing(5);
    bl->addWidget(patternTabs);
    addPattern = makeButton(bar, "add-pattern", "icon", "plus", {}, true);
    markTooltip(addPattern, "Tambah pattern kosong");
    markName(addPattern, "Tambah pattern");
    bl->addWidget(addPattern);
    // The values count steps, 16 to a bar; index 1 starts the list at "2 bar" with the value 32.
    patternLength = dropDown(bar, "pattern-length", {{16, "1 bar"}, {32, "2 bar"}, {64, "4 bar"}}, 1, false);
    bl->addWidget(field(bar, "Panjang", patternLength));
    bl->addWidget(flexSpace(bar));
    duplicatePattern = makeButton(bar, "duplicate-pattern", "icon", "copy", {}, true);
    markTooltip(duplicatePattern, "Duplikat pattern");
    markName(duplicatePattern, "Duplikat pattern");
    clearPattern = makeButton(bar, "clear-pattern", "icon", "trash", {}, true);
    markTooltip(clearPattern, "Kosongkan pattern");
    markName(clearPattern, "Kosongkan pattern");
    bl->addWidget(duplicatePattern);
    bl->addWidget(clearPattern);
    l->addWidget(bar);

    auto* box = new QWidget(s);
    box->setObjectName("sequence-box");
    box->setAttribute(Qt::WA_StyledBackground);
    auto* boxl = new QVBoxLayout(box);
    // One pixel is left free on each side, so the sequence and its footer do not cover the edge of
    // the box.
    boxl->setContentsMargins(1, 1, 1, 1);
    boxl->setSpacing(0);
    sequence = new SequenceView(box);
    boxl->addWidget(sequence);
    trackCount = plainLabel(box, "track-count");
    trackCount->hide();  // the ruler paints it; kept for its text

    auto* foot = new QWidget(box);
    foot->setObjectName("sequence-footer");
    auto* fl = new QHBoxLayout(foot);
    fl->setContentsMargins(12, 8, 12, 8);
    fl->setSpacing(12);
    addTrack = makeButton(foot, "add-track", "subtle", "plus", "Tambah instrumen", true);
    fl->addWidget(addTrack);
    fl->addStretch(1);
    sequenceInstruction_ = caption(foot, "Klik step untuk mengisi beat", "muted-small");
    fl->addWidget(sequenceInstruction_);
    sequenceLegend_ = new QWidget(foot);
    auto* ll = new QHBoxLayout(sequenceLegend_);
    ll->setContentsMargins(0, 0, 0, 0);
    ll->setSpacing(6);
    // The first entry is spelled out as a std::pair, and the braces after it take their type from
    // it.
    for (auto [name, colour] : {std::pair{"Drum", theme::DRUM}, {"Keys", theme::KEYS}, {"Strings", theme::STRINGS}}) {
        auto* swatch = new QWidget(sequenceLegend_);
        swatch->setFixedSize(6, 6);
        swatch->setAttribute(Qt::WA_StyledBackground);
        // The colour comes from the theme value and so is set on the swatch itself. A radius of 3
        // px on a 6 px square makes a round dot.
        swatch->setStyleSheet(QString("background:%1;border-radius:3px;").arg(QColor::fromRgb(colour).name()));
        ll->addWidget(swatch);
        ll->addWidget(fixedLabel(sequenceLegend_, name, "muted-small"));
        ll->addSpacing(6);
    }
    fl->addWidget(sequenceLegend_);
    boxl->addWidget(foot);
    l->addWidget(box);
    return s;
}

QWidget* Page::buildSong() {
    auto* s = new QWidget;
    s->setObjectName("song");
    s->setAttribute(Qt::WA_StyledBackground);
    markName(s, "Susunan lagu");
    auto* l = new QHBoxLayout(s);
    l->setContentsMargins(16, 10, 16, 10);
    l->setSpacing(14);
    auto* label = new QWidget(s);
    auto* ll = new QVBoxLayout(label);
    ll->setContentsMargins(0, 0, 0, 0);
    ll->setSpacing(2);
    ll->addWidget(caption(label, "Susunan lagu", "song-title"));
    songDuration = plainLabel(label, "song-duration");
    songDuration->setProperty("cls", "muted-small");
    markText(songDuration, "4 bagian");
    ll->addWidget(songDuration);
    label->setMinimumWidth(120);
    l->addWidget(label);

    songScroll = new QScrollArea(s);
    songScroll->setObjectName("song-scroll");
    songScroll->setFrameShape(QFrame::NoFrame);
    songScroll->setWidgetResizable(true);
    songScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The height is fixed and the vertical scroll bar is off, so a long song scrolls sideways and
    // does not make the section taller.
    songScroll->setFixedHeight(54);
    songClips = new QWidget;
    songClips->setObjectName("song-clips");
    songClipsLayout = new QHBoxLayout(songClips);
    songClipsLayout->setContentsMargins(0, 0, 0, 0);
    songClipsLayout->setSpacing(6);
    // The trailing stretch packs the clips to the left. Clips have to be inserted before it; one
    // added after it would stand at the far right.
    songClipsLayout->addStretch(1);
    songScroll->setWidget(songClips);
    l->addWidget(songScroll, 1);

    addClip = makeButton(s, "add-clip", "dashed", "plus", {}, true);
    markTooltip(addClip, "Tambahkan pattern terpilih ke lagu");
    markName(addClip, "Tambahkan pattern ke lagu");
    l->addWidget(addClip);
    songHint = plainLabel(s, "song-hint");
    songHint->setProperty("cls", "muted-small");
    // The text is worked out again at each language pass, so it follows both the language and the
    // touch or mouse wording.
    markDeleteHint(songHint);
    l->addWidget(songHint);
    return s;
}

QWidget* Page::buildEditor() {
    auto* e = new QWidget;
    e->setObjectName("editor");
    e->setAttribute(Qt::WA_StyledBackground);
    markName(e, "Editor instrumen");
    auto* l = new QVBoxLayout(e);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);

    auto* top = new QWidget(e);
    top->setObjectName("editor-top");
    top->setAttribute(Qt::WA_StyledBackground);
    top->setMinimumHeight(55);
    auto* tl = new FlowLayout(top, 8, 8);
    tl->setContentsMargins(14, 8, 14, 8);
    tabPiano = makeButton(top, "tab-piano", "tab", "piano", {}, true);
    tabPiano->setText("Piano roll");
    tabPiano->setCheckable(true);
    tabPiano->setChecked(true);
    // Goes with the starting panels: the piano panel is shown and the mixer panel is hidden at the
    // end of this function.
    setMark(tabPiano, "active", true);
    tabMixer = makeButton(top, "tab-mixer", "tab", "mixer", {}, true);
    tabMixer->setText("Mixer");
    tabMixer->setCheckable(true);
    tl->addWidget(tabPiano);
    tl->addWidget(tabMixer);
    editorTrack = new QWidget(top);
    editorTrack->setObjectName("editor-track");
    auto* etl = new QHBoxLayout(editorTrack);
    etl->setContentsMargins(12, 0, 0, 0);
    etl->setSpacing(7);
    editorTrackSwatch = new QLabel(editorTrack);
    editorTrackSwatch->setFixedSize(7, 7);
    editorTrackName = plainLabel(editorTrack, "editor-track-name");
    etl->addWidget(editorTrackSwatch);
    etl->addWidget(editorTrackName);
    tl->addWidget(editorTrack);
    tl->addWidget(flexSpace(top));

    editorControls = new QWidget(top);
    editorControls->setObjectName("editor-controls");
    auto* cl = new QHBoxLayout(editorControls);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->setSpacing(12);
    // Index 1 starts each of these lists on its second entry: 3 for "C3–C5", 2 for "1/8" and 0.7
    // for "Normal". The velocity list alone is translated, since its texts are message keys.
    octave = dropDown(editorControls, "octave", {{2, "C2–C4"}, {3, "C3–C5"}, {4, "C4–C6"}, {5, "C5–C7"}}, 1, false);
    noteLength = dropDown(editorControls, "note-length", {{1, "1/16"}, {2, "1/8"}, {4, "1/4"}, {8, "1/2"}, {16, "1 bar"}},
                          1, false);
    velocity = dropDown(editorControls, "velocity", {{0.4, "Lembut"}, {0.7, "Normal"}, {1.0, "Kuat"}}, 1, true);
    cl->addWidget(field(editorControls, "Oktaf", octave));
    cl->addWidget(field(editorControls, "Nada", noteLength));
    // The whole field is kept, and not just the drop-down, so that applyLayout can hide the
    // caption with it.
    velocityField = field(editorControls, "Velocity", velocity);
    cl->addWidget(velocityField);
    tl->addWidget(editorControls);
    l->addWidget(top);

    pianoPanel = new QWidget(e);
    pianoPanel->setObjectName("piano-panel");
    // A second pointer to the same widget, not another panel.
    editorBody_ = pianoPanel;
    // Starts as a row; applyLayout turns it into a column at narrow sizes, which puts the
    // inspector under the piano area.
    editorBodyLayout_ = new QHBoxLayout(pianoPanel);
    editorBodyLayout_->setContentsMargins(0, 0, 0, 0);
    editorBodyLayout_->setSpacing(0);
    auto* area = new QWidget(pianoPanel);
    area->setObjectName("piano-area");
    auto* al = new QVBoxLayout(area);
    al->setContentsMargins(0, 0, 0, 0);
    al->setSpacing(0);
    pianoStack = new QStackedWidget(area);
    piano = new PianoRoll(pianoStack);
    // The first widget added to a stack is its current one, so the piano roll shows until the drum
    // message is chosen.
    pianoStack->addWidget(piano);

    drumMessage = new QWidget(pianoStack);
    drumMessage->setObjectName("drum-message");
    auto* dl = new QVBoxLayout(drumMessage);
    dl->setAlignment(Qt::AlignCenter);
    dl->setSpacing(8);
    auto* drumIcon = iconLabel(drumMessage, "drum", theme::DRUM, 30);
    dl->addWidget(drumIcon, 0, Qt::AlignHCenter);
    drumName = plainLabel(drumMessage, "drum-name");
    drumName->setAlignment(Qt::AlignCenter);
    dl->addWidget(drumName);
    auto* drumText = caption(drumMessage,
                             "Isi ritme lewat kotak step di atas. Gunakan Mixer untuk menyeimbangkan volume dengan "
                             "instrumen lain.",
                             "drum-text");
    drumText->setWordWrap(true);
    drumText->setAlignment(Qt::AlignCenter);
    // Limits the line length in a wide window. The alignment in the next line centres the label
    // instead of stretching it across.
    drumText->setMaximumWidth(420);
    dl->addWidget(drumText, 0, Qt::AlignHCenter);
    drumPreview = makeButton(drumMessage, "drum-preview", "outline", "play", "Dengarkan suara", true);
    dl->addWidget(drumPreview, 0, Qt::AlignHCenter);
    pianoStack->addWidget(drumMessage);
    al->addWidget(pianoStack);

    auto* hint = new QWidget(area);
    hint->setObjectName("editor-hint");
    hint->setMinimumHeight(35);
    auto* hl = new QHBoxLayout(hint);
    hl->setContentsMargins(14, 6, 14, 6);
    editorHint = plainLabel(hint, "editor-hint-text");
    editorHint->setProperty("cls", "muted-small");
    editorHint->setWordWrap(true);
    // Two translated texts are joined here, so the label has no single key and carries no mark.
    // localizeDocument leaves it as it is, and a language change has to write it again.
    editorHint->setText(trq("Klik untuk tambah nada · Geser untuk pindah · Tarik ujung untuk durasi") + " · " +
                        qs(deleteHint()));
    hl->addWidget(editorHint, 1);
    editorHintCount = plainLabel(hint, "editor-hint-count");
    editorHintCount->setProperty("cls", "muted-small");
    hl->addWidget(editorHintCount);
    al->addWidget(hint);
    editorBodyLayout_->addWidget(area, 1);

    inspector = new QWidget(pianoPanel);
    inspector->setObjectName("inspector");
    inspector->setAttribute(Qt::WA_StyledBackground);
    inspectorLayout = new QVBoxLayout(inspector);
    inspectorLayout->setContentsMargins(16, 16, 16, 16);
    inspectorLayout->setSpacing(10);
    // No stretch here: the inspector keeps the width applyLayout gives it and the piano area takes
    // the rest.
    editorBodyLayout_->addWidget(inspector);
    l->addWidget(pianoPanel);

    mixerPanel = new QWidget(e);
    mixerPanel->setObjectName("mixer-panel");
    auto* mpl = new QVBoxLayout(mixerPanel);
    mpl->setContentsMargins(0, 0, 0, 0);
    mixerScroll = new QScrollArea(mixerPanel);
    mixerScroll->setFrameShape(QFrame::NoFrame);
    mixerScroll->setWidgetResizable(true);
    mixerScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* strips = new QWidget;
    strips->setObjectName("mixer-strips");
    mixerLayout = new QHBoxLayout(strips);
    mixerLayout->setContentsMargins(18, 18, 18, 18);
    mixerLayout->setSpacing(10);
    // As in the song row, strips go in before this stretch to stay packed at the left.
    mixerLayout->addStretch(1);
    mixerScroll->setWidget(strips);
    mixerScroll->setMinimumHeight(287);
    mpl->addWidget(mixerScroll);
    // Sets the "hidden" property along with the visibility, so that code reading the property sees
    // the same starting state.
    setRegionHidden(mixerPanel, true);
    l->addWidget(mixerPanel);
    return e;
}

QWidget* Page::buildFooter() {
    auto* f = new QWidget;
    f->setObjectName("footer");
    f->setAttribute(Qt::WA_StyledBackground);
    f->setMinimumHeight(33);
    auto* l = new FlowLayout(f, 14, 4);
    l->setContentsMargins(32, 6, 32, 6);

    audioStatus = new QWidget(f);
    audioStatus->setObjectName("audio-status");
    auto* al = new QHBoxLayout(audioStatus);
    al->setContentsMargins(0, 0, 0, 0);
    al->setSpacing(6);
    al->addWidget(statusDot(audioStatus, "audio-dot"));
    audioStatusText = plainLabel(audioStatus, "audio-status-text");
    audioStatusText->setProperty("cls", "muted-small");
    markText(audioStatusText, "Audio siap saat diputar");
    al->addWidget(audioStatusText);
    l->addWidget(audioStatus);

    tips = new QWidget(f);
    tips->setObjectName("tips");
    auto* tl = new QHBoxLayout(tips);
    tl->setContentsMargins(0, 0, 0, 0);
    tl->setSpacing(6);
    tl->addWidget(keyCap(tips, "Spasi", true));
    tl->addWidget(caption(tips, "putar / jeda", "muted-small"));
    tl->addSpacing(8);
    tl->addWidget(keyCap(tips, "A–K", false));
    tl->addWidget(caption(tips, "mainkan nada", "muted-small"));
    l->addWidget(tips);
    // Moves the statistics and the buttons after it to the right end of their row.
    l->addWidget(flexSpace(f));

    projectStats = plainLabel(f, "project-stats");
    projectStats->setProperty("cls", "muted-small");
    markText(projectStats, "6 track · 2 pattern");
    l->addWidget(projectStats);
    adPrivacyOptions = makeButton(f, "ad-privacy-options", "subtle", {}, "Privasi iklan");
    // Starts hidden; nothing in applyLayout shows it, so a resize does not bring it back.
    setRegionHidden(adPrivacyOptions, true);
    l->addWidget(adPrivacyOptions);
    demoLoad = makeButton(f, "demo-load", "small", {}, "Muat demo");
    l->addWidget(demoLoad);
    return f;
}

// ---------------------------------------------------------------------------

void Page::setDrawerOpen(bool open) {
    // The drawer can be open only at drawer sizes; at other sizes a request to open it counts as
    // closed. The field is set before placeDrawer, which reads it to show or hide the library and
    // the shade.
    drawerOpen_ = open && sizeClass_.drawer;
    setMark(library, "open", drawerOpen_);
    libraryToggle->setProperty("expanded", drawerOpen_);
    placeDrawer();
}

void Page::placeDrawer() {
    // At the larger sizes the library belongs to the workspace layout, so its geometry must not be
    // set by hand here.
    if (!sizeClass_.drawer) {
        drawerShade_->hide();
        return;
    }
    // The drawer starts below a top strip whose height depends on the size class, narrow being
    // tested before landscape. With a page 800 px tall and neither of them set, the drawer covers
    // y 76 to 800, a height of 724; a page shorter than the strip gives 0.
    const int top = sizeClass_.narrow ? 68 : sizeClass_.landscape ? 52 : 76;
    library->setGeometry(0, top, 245, std::max(0, height() - top));
    library->setVisible(drawerOpen_);
    drawerShade_->setGeometry(rect());
    drawerShade_->setVisible(drawerOpen_);
    // The order matters: the shade goes above the document, the library above the shade so that
    // presses reach it, and the toast above both so that messages stay readable.
    if (drawerOpen_) {
        drawerShade_->raise();
        library->raise();
        toast->raise();
    }
}

// Only presses on the shade are handled here, with whichever mouse button; other events go to the
// base class.
bool Page::eventFilter(QObject* watched, QEvent* event) {
    if (watched != drawerShade_ || event->type() != QEvent::MouseButtonPress) return QWidget::eventFilter(watched, event);
    // A press outside the open drawer closes it, except on the two controls
    // that open it: the toggle closes it anyway, and add-track keeps it open
    // to search it.
    const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
    // The press position is relative to the shade, but placeDrawer gives the shade the page's own
    // rectangle, so it compares directly with the widget's place on the page. A hidden widget does
    // not count as hit.
    auto under = [&](QWidget* w) {
        return w->isVisible() && QRect(w->mapTo(this, QPoint(0, 0)), w->size()).contains(at);
    };
    if (under(addTrack))
        addTrack->click();
    else
        setDrawerOpen(false);
    // The press is used up here and does not also act on what lies under the shade.
    return true;
}

// Only the document is switched off. The dialogs and the toast are created with the page as their
// parent, not the document, so they go on working while it is inert.
void Page::setInert(bool inert) {
    inert_ = inert;
    // A disabled page takes no pointer, key or focus, and shows no change.
    document_->setAttribute(Qt::WA_TransparentForMouseEvents, inert);
    document_->setEnabled(!inert);
}

void Page::ensureShown(QWidget* widget) {
    // Widgets outside the scrolled document, such as the overlays, are ignored. The zero margins
    // scroll just far enough to show the widget.
    if (document_->isAncestorOf(widget)) scroll_->ensureWidgetVisible(widget, 0, 0);
}

bool Page::dialogOpen() const {
    // A dialog added to the page has to be listed here too, or the page reports no open dialog
    // while it is shown.
    return helpDialog->isOpen() || exportDialog->isOpen() || confirmDialog->isOpen() || sampleDialog->isOpen();
}

void Page::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyLayout(event->size());
}

void Page::applyLayout(QSize size) {
    const theme::SizeClass next = theme::sizeClassFor(size);
    // The first run counts as a change even if the new class equals the initial value of
    // sizeClass_; otherwise the page could start without a style sheet.
    const bool changed = !layoutApplied_ || !(next == sizeClass_);
    sizeClass_ = next;
    metrics_ = theme::metricsFor(next);
    // Depends on the exact height and not only on the class, so it is set on each resize. At 860
    // px the workspace is at least 673 px tall, or 750 px in landscape; a very short window gives
    // 0.
    workspace_->setMinimumHeight(std::max(0, size.height() - (next.landscape ? 110 : 187)));
    // What follows depends on the size class alone, so a resize within one class skips it. That
    // matters most for the style sheet, since setting it restyles the whole page.
    if (changed) {
        layoutApplied_ = true;
        const auto& s = sizeClass_;
        setStyleSheet(ui::styleSheet(s, metrics_));

        header_->setFixedHeight(metrics_.header);
        brandMark_->setFixedSize(s.landscape ? QSize(30, 30) : s.narrow ? QSize(31, 31) : QSize(36, 36));
        // Header buttons: icon only at 900 px and below; "Baru" already at 1200.
        for (QWidget* w : compactLabels_) {
            // The cast holds because buildHeader fills this list with buttons from makeButton.
            auto* b = static_cast<QPushButton*>(w);
            const bool iconOnly = s.drawer || (b == newProject && s.compact);
            // The label's key is read from "labelKey", because marking the button with an empty
            // key overwrites the key of its text. Without that copy the label could not come back
            // when the window grows.
            markText(b, iconOnly ? std::string_view{} : ss(b->property("labelKey").toString()));
            if (iconOnly) b->setText({});
        }
        setRegionHidden(newProject, s.narrow);
        // Transport.
        transportSpacer_->setVisible(!s.drawer);
        // The opposite of the line above, so at each size exactly one of the two spaces takes the
        // row's spare width.
        masterPush_->setVisible(s.drawer);
        setRegionHidden(swingGroup_, s.drawer);
        // Narrow sizes hide the dividers altogether. At drawer sizes the last one goes as well,
        // since the swing group it closed off is hidden and the master group moves to the right
        // end.
        for (QWidget* d : dividers_) setRegionHidden(d, s.narrow || (s.drawer && d == dividers_.back()));
        setRegionHidden(positionCaption, s.narrow || s.landscape);
        setRegionHidden(masterMeter, s.narrow);
        swing->setFixedWidth(s.compact ? 53 : 75);
        master->setFixedWidth(s.compact ? 55 : 78);
        play->setFixedSize(s.landscape ? QSize(40, 36) : QSize(46, 44));
        // Workspace and library drawer.
        if (s.drawer) {
            // The library leaves the workspace layout and becomes a child of the page, so that it
            // can float over the document. Its position and visibility then come from placeDrawer
            // at the end.
            workspaceLayout_->removeWidget(library);
            library->setParent(this);
            library->setFixedWidth(245);
        } else if (library->parentWidget() != workspace_) {
            library->setParent(workspace_);
            // Index 0 puts it back to the left of the main column.
            workspaceLayout_->insertWidget(0, library);
            library->setMaximumWidth(QWIDGETSIZE_MAX);
        }
        if (!s.drawer) {
            library->setFixedWidth(metrics_.libraryWidth);
            // Needed after a change of parent, because setParent hides the widget, and also when
            // the drawer was closed before the window grew.
            library->show();
            // Forgets an open drawer, so that shrinking the window again starts with it closed.
            drawerOpen_ = false;
            setMark(library, "open", false);
        }
        setRegionHidden(libraryToggle, !s.drawer);
        setRegionHidden(importAudioMobile, !s.drawer);
        setRegionHidden(velocityField, s.drawer);
        setRegionHidden(tips, s.drawer);
        setRegionHidden(editorTrack, s.compact);
        setRegionHidden(songHint, s.compact);
        setRegionHidden(sequenceLegend_, s.narrow);
        setRegionHidden(sequenceInstruction_, s.narrow);
        helpOpen->setText(s.narrow ? QString() : trq("Panduan"));
        // An invalid QVariant removes the dynamic property, so the next language pass finds no
        // text mark and does not put the label back.
        if (s.narrow) helpOpen->setProperty("i18n", QVariant());
        else markText(helpOpen, "Panduan");
        // Editor body: one column with the inspector below at 600 px.
        editorBodyLayout_->setDirection(s.narrow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
        inspector->setFixedWidth(QWIDGETSIZE_MAX);
        // A fixed width sets both limits, so the narrow layout has to lift both; otherwise the
        // inspector would keep its column width when it moves below the piano area.
        if (s.narrow) {
            inspector->setMinimumWidth(0);
            inspector->setMaximumWidth(QWIDGETSIZE_MAX);
        } else {
            inspector->setFixedWidth(metrics_.inspectorWidth);
        }
        piano->setViewportHeight(metrics_.pianoScroll);
        // The same height as the piano roll's viewport, so switching the stack between the two
        // does not make the editor jump.
        drumMessage->setMinimumHeight(metrics_.pianoScroll);
        toast->setBottomOffset(s.narrow ? 35 : 48);
        // Left, top, right, bottom; wide is tested before drawer. The sides are 38 px when wide,
        // 18 px at drawer sizes and 28 px otherwise, while the bottom stays at 28 px.
        main_->layout()->setContentsMargins(s.wide ? 38 : s.drawer ? 18 : 28, s.wide ? 28 : 22,
                                            s.wide ? 38 : s.drawer ? 18 : 28, 28);
        const int side = s.wide ? 32 : s.compact ? 18 : 26;
        header_->layout()->setContentsMargins(side, 0, side, 0);
        // QLayout has a plain setSpacing as well, but buildHeader installs a QHBoxLayout, which
        // makes this cast to its base class valid.
        static_cast<QBoxLayout*>(header_->layout())->setSpacing(s.compact ? 12 : 22);
        transport->layout()->setContentsMargins(side, 14, side, 14);
        transportLayout_->setHorizontalSpacing(s.compact ? 10 : 16);
        transport->setMinimumHeight(s.landscape ? 58 : s.narrow ? 120 : 78);
        // Sent after the new class, metrics and sizes are in place, so a receiver can read them. A
        // directly connected slot still runs before the drawer is placed below.
        emit layoutChanged();
    }
    // Runs on each resize, also within one class, because the drawer and its shade follow the
    // page's height and width.
    placeDrawer();
}

// ---------------------------------------------------------------------------

MeterCells::MeterCells(int count, QSize cell, int gap, QRgb idle, QRgb lit, QRgb lastLit, QWidget* parent)
    : QWidget(parent), cells_(static_cast<std::size_t>(count), false), cell_(cell), gap_(gap), idle_(idle), lit_(lit),
      lastLit_(lastLit) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The cells do not cover the widget, so Qt must go on painting the background in the gaps and
    // round the corners.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

// Replaces the cells with unlit ones, so what was lit has to be set again afterwards. A negative
// count is taken as 0. The size hint changes with the count, hence updateGeometry.
void MeterCells::setCount(int count) {
    cells_.assign(static_cast<std::size_t>(std::max(0, count)), false);
    updateGeometry();
    update();
}

// Lights the first `count` cells and turns the others off. With four cells, 2 lights cells 0 and
// 1, 0 or less lights none, and 4 or more lights them all.
void MeterCells::setLit(int count) {
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        const bool on = static_cast<int>(i) < count;
        if (cells_[i] != on) {
            cells_[i] = on;
            // Repaints just the cell that changed, which keeps frequent level updates cheap. With
            // 18 px cells and 5 px gaps, cell 2 starts at 46 px, the same place paintEvent draws
            // it.
            update(static_cast<int>(i) * (cell_.width() + gap_), 0, cell_.width(), cell_.height());
        }
    }
}

// Lights one cell and turns the rest off. An index outside the row, such as -1, turns them all
// off.
void MeterCells::setOnly(int index) {
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        const bool on = static_cast<int>(i) == index;
        if (cells_[i] != on) {
            cells_[i] = on;
            update(static_cast<int>(i) * (cell_.width() + gap_), 0, cell_.width(), cell_.height());
        }
    }
}

// An index outside the row answers false, so a caller need not check the count first.
bool MeterCells::lit(int index) const {
    return index >= 0 && index < count() && cells_[static_cast<std::size_t>(index)];
}

QSize MeterCells::sizeHint() const {
    const int n = count();
    // There is one gap fewer than there are cells; zero cells are handled apart, since the formula
    // would give a negative width of minus one gap.
    return {n == 0 ? 0 : n * cell_.width() + (n - 1) * gap_, cell_.height()};
}

void MeterCells::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < count(); ++i) {
        QRgb colour = idle_;
        // The last cell has its own lit colour, chosen by position: with one cell, that cell is
        // the last and uses lastLit_.
        if (cells_[static_cast<std::size_t>(i)]) colour = i == count() - 1 ? lastLit_ : lit_;
        p.setBrush(QColor::fromRgb(colour));
        p.drawRoundedRect(QRectF(i * (cell_.width() + gap_), 0, cell_.width(), cell_.height()), 1, 1);
    }
}

}  // namespace tembrel::ui
