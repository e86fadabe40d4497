/*
 * Shows a channel rack: a ruler, a widget label per track pinned at the left, and a grid of step
 * cells painted by hand in an area that scrolls sideways only. Data enters through
 * SequenceView::setData, which passes it to SequenceContent, refits the sizes and restores the
 * scroll position. Clicks travel the other way as signals that name a track by id; nothing here
 * changes the pattern itself, so the picture follows the next setData. Painting, hit testing,
 * tooltips and partial repaints share the geometry of columnRect and cellRect, so they have to
 * change together. The scroll offset must reach the content through setScrollX, since the labels
 * and the visible part of the grid depend on it.
 */
#include "ui/views/sequence_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QToolTip>
#include <QVBoxLayout>
#include <QAccessible>
#include <QtMath>
#include <cmath>

#include "ui/icons/icons.h"
#include "ui/page/localize.h"

namespace tembrel::ui {

namespace {

// A row's inner spacing: 11 px above and below, 10 px left and right; the
// left and right spacing is the 20 px of the content's width.
constexpr int PAD_X = 10;
// A shorter pattern still gets the natural width of 16 columns. columnRect shares the width among
// the real steps, so the cells of an 8-step pattern come out about twice as wide.
constexpr int MIN_COLUMNS = 16;
// Width of the ring around cells of the current step. It lies outside the cell, so repaints grow a
// cell by RING + 1 to cover it and its smoothed edge.
constexpr int RING = 2;
constexpr int BORDER = 3;  // the label's left border in the track colour

// Moves each channel of a towards over: share 0 gives a, 1 gives over, and a channel at 0.5 mixed
// with white at 0.2 becomes 0.6. Alpha is not carried over, so the result is opaque.
QColor mixed(const QColor& a, const QColor& over, double share) {
    return QColor::fromRgbF(a.redF() + (over.redF() - a.redF()) * share,
                            a.greenF() + (over.greenF() - a.greenF()) * share,
                            a.blueF() + (over.blueF() - a.blueF()) * share);
}

// A label that cuts its text with an ellipsis at a fixed width, again
// whenever its font changes (the style sheet sets it after construction).
class ElidedLabel : public QLabel {
public:
    // Plain text, so a track name that contains markup is shown as typed.
    explicit ElidedLabel(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }
    void setFull(const QString& text, int cut) {
        full_ = text;
        cut_ = cut;
        elide();
    }
    const QString& full() const { return full_; }

    // A narrow label column gives it less than its cut: it may shrink, and
    // then cuts at the room it has.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void changeEvent(QEvent* event) override {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) elide();
    }
    // Draws from the full text, not from the label's own shortened one, because the layout may
    // have given it less room than cut_. The smaller of the two widths decides where the ellipsis
    // goes.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(palette().color(foregroundRole()));
        const QRect r = contentsRect();
        p.drawText(r, int(alignment()), fontMetrics().elidedText(full_, Qt::ElideRight, std::min(cut_, r.width())));
    }

private:
    // The text set here serves the size hint: the label asks for no more than about cut_ px
    // however long the name is, while paintEvent does the actual drawing.
    void elide() {
        setText(fontMetrics().elidedText(full_, Qt::ElideRight, cut_));
        setToolTip({});
    }
    QString full_;
    int cut_ = 96;
};

}  // namespace

// A track's label: number, select button (icon, name, kind line), M and S.
class TrackLabel : public QWidget {
public:
    explicit TrackLabel(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("track-label"));
        // paintEvent fills the background itself, in the selected or normal colour.
        setAttribute(Qt::WA_StyledBackground, false);

        number = plainLabel(this, QStringLiteral("track-number"));
        QFont mono(theme::monoFamily());
        mono.setPixelSize(12);
        mono.setStyleHint(QFont::Monospace);
        number->setFont(mono);
        number->setAlignment(Qt::AlignCenter);
        // Room for two digits in the mono font, so the select buttons of all rows start at the
        // same x.
        number->setFixedWidth(QFontMetrics(mono).horizontalAdvance(QStringLiteral("00")) + 4);

        select = new QPushButton(this);
        select->setObjectName(QStringLiteral("track-select"));
        select->setProperty("variant", QStringLiteral("subtle"));
        select->setFlat(true);
        // A button sizes itself by its text, not its layout: let it take
        // the row's height so the name and kind lines never overlap.
        select->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        auto* selectLayout = new QHBoxLayout(select);
        selectLayout->setContentsMargins(6, 4, 6, 4);
        selectLayout->setSpacing(8);
        icon = new QLabel(select);
        icon->setObjectName(QStringLiteral("track-icon"));
        icon->setFixedSize(icons::SMALL, icons::SMALL);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        name = new ElidedLabel(select);
        name->setObjectName(QStringLiteral("track-name"));
        kind = new ElidedLabel(select);
        kind->setObjectName(QStringLiteral("track-kind"));
        QFont small = kind->font();
        small.setPixelSize(11);
        kind->setFont(small);
        QPalette muted = kind->palette();
        muted.setColor(QPalette::WindowText, QColor::fromRgb(theme::MUTED));
        kind->setPalette(muted);
        texts->addWidget(name);
        texts->addWidget(kind);
        selectLayout->addWidget(icon);
        selectLayout->addLayout(texts, 1);
        // These three lie on top of the select button and would otherwise take the mouse events
        // meant for it.
        for (QWidget* w : {static_cast<QWidget*>(icon), static_cast<QWidget*>(name), static_cast<QWidget*>(kind)})
            w->setAttribute(Qt::WA_TransparentForMouseEvents);

        mute = toggle(QStringLiteral("track-mute"), QStringLiteral("M"), QStringLiteral("Mute"));
        solo = toggle(QStringLiteral("track-solo"), QStringLiteral("S"), QStringLiteral("Solo"));

        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(BORDER + 6, 4, 8, 4);
        layout->setSpacing(4);
        layout->addWidget(number);
        layout->addWidget(select, 1);
        layout->addWidget(mute);
        layout->addWidget(solo);
    }

    // Fills the label for one track and can be called again for a different one, since setData
    // reuses labels by row. Whatever depends on the track has to be set here, not in the
    // constructor.
    void set(const SequenceTrack& track, int index, const theme::Metrics& metrics) {
        const QString id = QString::fromStdString(track.id);
        trackId = track.id;
        colour = track.colour;
        selected = track.selected;
        setProperty("dataTrack", id);
        setProperty("selected", track.selected);
        // Padded to two digits: index 0 shows 01 and index 11 shows 12.
        number->setText(QStringLiteral("%1").arg(index + 1, 2, 10, QLatin1Char('0')));
        // A narrow label column gives up the number to leave the room to the name.
        number->setVisible(metrics.label >= 190);

        select->setProperty("dataSelect", id);
        select->setToolTip(plainTooltip(QStringLiteral("Edit ") + track.name));
        select->setAccessibleName(track.name);
        const QString kindText = track.drum ? QStringLiteral("Drum sequencer") : QStringLiteral("Piano roll");
        select->setAccessibleDescription(kindText);
        icon->setPixmap(icons::pixmap(track.icon.toStdString(), track.colour, icons::SMALL, devicePixelRatioF()));
        name->setFull(track.name, metrics.nameCut);
        kind->setFull(kindText, metrics.nameCut);

        mute->setProperty("dataMute", id);
        // Besides serving the style sheet, this property remembers the state last drawn; the click
        // handler in setData restores the button from it. setChecked emits no clicked signal, so
        // setting the state here does not report a toggle.
        mute->setProperty("muted", track.muted);
        mute->setChecked(track.muted);
        mute->setAccessibleName(QStringLiteral("Mute ") + track.name);
        solo->setProperty("dataSolo", id);
        solo->setProperty("soloed", track.soloed);
        solo->setChecked(track.soloed);
        solo->setAccessibleName(QStringLiteral("Solo ") + track.name);
        // The style sheet reads the marks: polish again so it sees them,
        // only where one changed (a polish under a style sheet is costly).
        const bool marks[3] = {track.selected, track.muted, track.soloed};
        QWidget* const owners[3] = {this, mute, solo};
        for (int i = 0; i < 3; ++i) {
            if (polished_ && marks[i] == marks_[i]) continue;
            owners[i]->style()->unpolish(owners[i]);
            owners[i]->style()->polish(owners[i]);
            marks_[i] = marks[i];
        }
        polished_ = true;
        update();
    }

    // Read by the click handlers at the moment of the click, so a label reused for another track
    // reports the new id.
    std::string trackId;
    QColor colour;
    bool selected = false;
    QLabel* number;
    QPushButton* select;
    QLabel* icon;
    ElidedLabel* name;
    ElidedLabel* kind;
    // False until the first set, which therefore polishes all three widgets even where the marks
    // equal their initial false.
    bool polished_ = false;
    bool marks_[3] = {};
    QPushButton* mute;
    QPushButton* solo;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor::fromRgb(selected ? theme::LABEL_SELECTED : theme::LABEL_BG));
        p.fillRect(QRect(0, 0, BORDER, height()), colour);
        p.fillRect(QRect(width() - 1, 0, 1, height()), QColor::fromRgb(theme::LINE));
        p.fillRect(QRect(0, height() - 1, width(), 1), QColor::fromRgb(theme::LINE));
    }

private:
    // A checkable button flips itself before it emits clicked, which is why the handlers connected
    // in setData put the state back afterwards.
    QPushButton* toggle(const QString& objectName, const QString& text, const QString& tooltip) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(objectName);
        b->setProperty("variant", QStringLiteral("subtle"));
        b->setCheckable(true);
        b->setToolTip(plainTooltip(tooltip));
        b->setFixedWidth(28);
        return b;
    }
};

// Counts 16 steps to a bar and 4 to a beat, both from 1: step 20 gives 20 / 16 + 1 = 2 and 4 / 4 +
// 1 = 2, so "2.2". Steps between beats get a dot.
QString rulerText(int step) {
    if (step % 4 != 0) return QStringLiteral("\u00b7");
    return QStringLiteral("%1.%2").arg(step / 16 + 1).arg((step % 16) / 4 + 1);
}

RulerMark rulerMark(int step) {
    // Bars are tested first, since a multiple of 16 is a multiple of 4 as well.
    if (step % 16 == 0) return RulerMark::Bar;
    if (step % 4 == 0) return RulerMark::Beat;
    return RulerMark::None;
}

// --- SequenceContent ---------------------------------------------------

SequenceContent::SequenceContent(QWidget* parent) : QWidget(parent) {
    // Has to be in place before anything asks for this widget's accessible, or Qt would settle for
    // a general one without the cells.
    installSequenceAccessibleFactory();
    setObjectName(QStringLiteral("sequence-content"));
    // Without tracking, move events arrive only while a button is held, and hover would not follow
    // the pointer.
    setMouseTracking(true);

    rulerLabel_ = new QWidget(this);
    rulerLabel_->setObjectName(QStringLiteral("ruler-label"));
    // The ruler numbers scroll beneath this widget, so it needs an opaque background to hide them.
    rulerLabel_->setAutoFillBackground(true);
    QPalette pal = rulerLabel_->palette();
    pal.setColor(QPalette::Window, QColor::fromRgb(theme::BOX_BG));
    rulerLabel_->setPalette(pal);
    auto* layout = new QHBoxLayout(rulerLabel_);
    layout->setContentsMargins(16, 0, 8, 0);
    layout->setSpacing(0);
    QLabel* title = plainLabel(rulerLabel_, QStringLiteral("ruler-title"), QStringLiteral("Channel rack"));
    trackCount_ = plainLabel(rulerLabel_, QStringLiteral("track-count"));
    QPalette muted = trackCount_->palette();
    muted.setColor(QPalette::WindowText, QColor::fromRgb(theme::MUTED));
    trackCount_->setPalette(muted);
    layout->addWidget(title);
    layout->addWidget(trackCount_);
    layout->addStretch(1);
}

// The least width at which columns keep their full step size. With a label of 200 and a step of
// 30, 8 steps need 200 + 16 * 30 + 20 = 700 px.
int SequenceContent::naturalWidth() const {
    return metrics_.label + std::max(data_.length, MIN_COLUMNS) * metrics_.step + 2 * PAD_X;
}

int SequenceContent::naturalHeight() const {
    return theme::RULER_HEIGHT + static_cast<int>(data_.tracks.size()) * metrics_.row;
}

QWidget* SequenceContent::label(int track) const {
    if (track < 0 || track >= static_cast<int>(labels_.size())) return nullptr;
    return labels_[static_cast<size_t>(track)];
}

QRect SequenceContent::columnRect(int step) const {
    // Equal columns 4 px apart across the grid, edges rounded so that
    // neighbours never overlap.
    const int n = std::max(data_.length, 1);
    const int x0 = metrics_.label + PAD_X;
    // One gap is added because the last column has none after it. With a gap of 4, 636 px between
    // the paddings and 16 steps, the span is 640: columns start every 40 px and are 36 wide, and
    // the last ends exactly at the padding.
    const double span = width() - metrics_.label - 2 * PAD_X + theme::CELL_GAP;
    const int left = x0 + static_cast<int>(std::lround(step * span / n));
    const int right = x0 + static_cast<int>(std::lround((step + 1) * span / n)) - theme::CELL_GAP;
    // At least 1 px wide, so a column squeezed to nothing is still a valid rectangle.
    return QRect(left, 0, std::max(right - left, 1), height());
}

// In content coordinates, centred in its row. Empty for a track or step outside the data, which
// lets callers pass such positions and find that they intersect and contain nothing.
QRect SequenceContent::cellRect(int track, int step) const {
    if (track < 0 || track >= static_cast<int>(data_.tracks.size()) || step < 0 || step >= data_.length) return {};
    const QRect column = columnRect(step);
    const int top = theme::RULER_HEIGHT + track * metrics_.row + (metrics_.row - theme::CELL_HEIGHT) / 2;
    return QRect(column.left(), top, column.width(), theme::CELL_HEIGHT);
}

// The part of the grid not covered by the ruler or the pinned labels and not beyond the viewport's
// right edge. With an offset of 100, a label of 200 and a viewport of 800, it runs from x 300 to
// 899; the - 1 is there because QRect::right is inclusive.
QRect SequenceContent::visibleGrid() const {
    QRect r(scrollX_ + metrics_.label, theme::RULER_HEIGHT, width(), height() - theme::RULER_HEIGHT);
    if (auto* viewport = parentWidget()) r.setRight(std::min(r.right(), scrollX_ + viewport->width() - 1));
    else r.setRight(width() - 1);
    return r;
}

std::optional<std::pair<int, int>> SequenceContent::cellAt(QPoint point) const {
    // Cells scrolled under a label still have rectangles there, so without this test a point on
    // the label could hit one. It also ensures that y is not above the first row, so the division
    // below cannot round a negative value to row 0.
    if (!visibleGrid().contains(point)) return std::nullopt;
    const int track = (point.y() - theme::RULER_HEIGHT) / metrics_.row;
    if (track < 0 || track >= static_cast<int>(data_.tracks.size())) return std::nullopt;
    const int n = std::max(data_.length, 1);
    const double span = width() - metrics_.label - 2 * PAD_X + theme::CELL_GAP;
    // Inverts columnRect without its rounding, so the guess can be one column off and its
    // neighbours are tried too. At 40 px per column, a point 78 px into the grid guesses step 1,
    // but that cell covers 40 to 75 and step 2 starts at 80: the point is in the gap and hits
    // nothing.
    const int guess = static_cast<int>(std::floor((point.x() - metrics_.label - PAD_X) * n / span));
    for (int step = std::max(guess - 1, 0); step <= std::min(guess + 1, data_.length - 1); ++step)
        if (cellRect(track, step).contains(point)) return std::make_pair(track, step);
    return std::nullopt;
}

// Bar and step count from 1, so step 17 reads bar 2, step 2. The track must exist, because at()
// throws otherwise.
QString SequenceContent::cellName(int track, int step) const {
    const auto& t = data_.tracks.at(static_cast<size_t>(track));
    return t.name + QStringLiteral(", bar %1, step %2").arg(step / 16 + 1).arg(step % 16 + 1);
}

namespace {

// The same rows and look, only steps turned on or off: the cells to repaint,
// or none when anything else changed.
std::optional<std::vector<std::pair<int, int>>> onlyStepsChanged(const SequenceData& was, const SequenceData& now) {
    // A change of length moves the columns and a change of current step moves the ring, so neither
    // can be told by a list of switched cells.
    if (was.length != now.length || was.currentStep != now.currentStep || was.tracks.size() != now.tracks.size())
        return std::nullopt;
    // Stays empty for equal data, which differs from no value: the caller then repaints no cells,
    // instead of the whole widget.
    std::vector<std::pair<int, int>> cells;
    for (std::size_t i = 0; i < now.tracks.size(); ++i) {
        const SequenceTrack &a = was.tracks[i], &b = now.tracks[i];
        if (a.id != b.id || a.name != b.name || a.colour != b.colour || a.icon != b.icon || a.drum != b.drum ||
            a.selected != b.selected || a.audible != b.audible || a.muted != b.muted || a.soloed != b.soloed ||
            a.on.size() != b.on.size())
            return std::nullopt;
        for (std::size_t s = 0; s < b.on.size(); ++s)
            if (a.on[s] != b.on[s]) cells.emplace_back(static_cast<int>(i), static_cast<int>(s));
    }
    return cells;
}

}  // namespace

// Takes over new data and brings labels, size, painting and accessibility in line with it. The
// order matters: the data, metrics and generation are set before the labels, the geometry and the
// accessible events that read them.
void SequenceContent::setData(SequenceData data, const theme::Metrics& metrics) {
    // The former data is kept to the end of the call, to find the cells to repaint and the state
    // changes to announce.
    const SequenceData old = std::move(data_);
    data_ = std::move(data);
    // Each row gets exactly one flag per step, missing ones off and surplus ones cut, since
    // paintCell reads the flag by step without a bounds check.
    for (auto& t : data_.tracks) t.on.resize(static_cast<size_t>(std::max(data_.length, 0)), false);
    const bool sameMetrics = metrics_ == metrics;
    metrics_ = metrics;
    // A step toggled repaints its cell, not the whole grid of up to 1,024.
    const auto changedCells = sameMetrics ? onlyStepsChanged(old, data_) : std::nullopt;
    // Raised before the accessible events below, so that the cells they ask for are new ones for
    // this data.
    ++generation_;
    hover_.reset();

    // Labels are updated in place: a click on M may lead here from inside
    // the button's own signal, so a label is never deleted synchronously.
    const size_t count = data_.tracks.size();
    while (labels_.size() > count) {
        // Surplus labels leave the list and the screen at once, while the object lives until
        // control returns to the event loop.
        TrackLabel* gone = labels_.back();
        labels_.pop_back();
        gone->hide();
        gone->deleteLater();
    }
    while (labels_.size() < count) {
        auto* label = new TrackLabel(this);
        // The slots connected to the signal may lead to the label's removal, so the handlers reach
        // it only through this guarded pointer and get an empty id if it is gone.
        QPointer<TrackLabel> guard(label);
        auto idOf = [guard] { return guard ? guard->trackId : std::string(); };
        connect(label->select, &QPushButton::clicked, this, [this, idOf] { emit selectTrack(idOf()); });
        // The model decides the toggles' state: after the signal, they show
        // the last state drawn (a synchronous redraw has set the new one).
        connect(label->mute, &QPushButton::clicked, this, [this, guard, idOf] {
            emit toggleMute(idOf());
            if (guard) guard->mute->setChecked(guard->mute->property("muted").toBool());
        });
        connect(label->solo, &QPushButton::clicked, this, [this, guard, idOf] {
            emit toggleSolo(idOf());
            if (guard) guard->solo->setChecked(guard->solo->property("soloed").toBool());
        });
        labels_.push_back(label);
        // A child created after its parent is already visible stays hidden until it is shown
        // explicitly.
        label->show();
    }
    for (size_t i = 0; i < count; ++i) labels_[i]->set(data_.tracks[i], static_cast<int>(i), metrics_);

    // Only ever widens here; SequenceView::fit sets the final width afterwards and can narrow it.
    resize(std::max(width(), naturalWidth()), naturalHeight());
    // Called directly because new metrics or an added track can move labels even when the widget's
    // size, and so its resize event, does not change.
    placeLabels();
    if (changedCells) {
        for (const auto& [row, step] : *changedCells) update(cellRect(row, step).adjusted(-RING - 1, -RING - 1, RING + 1, RING + 1));
    } else {
        update();
    }

    if (QAccessible::isActive()) {
        // Cells whose on state changed announce it; anything else is a
        // new layout of the children.
        QAccessibleEvent reorder(this, QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&reorder);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(this);
        if (!iface) return;
        for (size_t i = 0; i < count && i < old.tracks.size(); ++i) {
            const auto& now = data_.tracks[i];
            const auto& was = old.tracks[i];
            // A different id means the row now holds another track, so comparing its steps would
            // announce changes nobody made.
            if (now.id != was.id) continue;
            for (size_t s = 0; s < now.on.size() && s < was.on.size(); ++s) {
                if (now.on[s] == was.on[s]) continue;
                // The same numbering as SequenceAccessible::child: with 16 steps, row 1, step 1 is
                // 1 + 17 + 1 + 1 = 20. A change to the order of children there must be made here
                // too.
                const int index = 1 + static_cast<int>(i) * (1 + data_.length) + 1 + static_cast<int>(s);
                if (QAccessibleInterface* cell = iface->child(index)) {
                    QAccessible::State changed;
                    // This marks which state changed, not its new value; the client reads that
                    // from the cell.
                    changed.checked = true;
                    QAccessibleStateChangeEvent event(cell, changed);
                    QAccessible::updateAccessibility(&event);
                }
            }
        }
    }
}

void SequenceContent::setScrollX(int x) {
    if (x == scrollX_) return;
    scrollX_ = x;
    placeLabels();
}

// Scrolling shifts the whole content left, so placing the labels at the scroll offset cancels the
// shift: with the content at -120, a label at x 120 stays at the viewport's left edge.
void SequenceContent::placeLabels() {
    rulerLabel_->setGeometry(scrollX_, 0, metrics_.label, theme::RULER_HEIGHT);
    rulerLabel_->raise();
    for (size_t i = 0; i < labels_.size(); ++i) {
        labels_[i]->setGeometry(scrollX_, theme::RULER_HEIGHT + static_cast<int>(i) * metrics_.row, metrics_.label,
                                metrics_.row);
        labels_[i]->raise();
    }
}

// The light path for the play position: it leaves labels, size and generation alone, so cached
// accessible cells stay valid while the step advances.
void SequenceContent::setCurrentStep(int step) {
    if (step == data_.currentStep) return;
    const int old = data_.currentStep;
    data_.currentStep = step;
    // Only the two columns change; the ring reaches RING px outside a cell.
    for (int s : {old, step}) {
        // A step outside the pattern has no column to repaint, so passing -1 just takes the ring
        // off the old one.
        if (s < 0 || s >= data_.length || data_.tracks.empty()) continue;
        const QRect first = cellRect(0, s);
        const QRect last = cellRect(static_cast<int>(data_.tracks.size()) - 1, s);
        update(first.united(last).adjusted(-RING - 1, -RING - 1, RING + 1, RING + 1));
    }
}

void SequenceContent::setHover(std::optional<std::pair<int, int>> cell) {
    if (cell == hover_) return;
    // Repaints the cell left and the cell entered. update() only schedules the paint, so hover_
    // has its new value by the time they are drawn.
    for (const auto& c : {hover_, cell})
        if (c) update(cellRect(c->first, c->second).adjusted(-1, -1, 1, 1));
    hover_ = cell;
}

void SequenceContent::mouseMoveEvent(QMouseEvent* event) {
    setHover(cellAt(event->position().toPoint()));
    QWidget::mouseMoveEvent(event);
}

void SequenceContent::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // Remembers where the press began, or nothing when it fell on a gap; the click itself is
    // decided on release.
    pressed_ = cellAt(event->position().toPoint());
    event->accept();
}

void SequenceContent::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    const auto cell = cellAt(event->position().toPoint());
    // A click needs press and release on the same cell, so dragging off a cell cancels it. Testing
    // cell first keeps two misses, which compare equal, from counting as a click.
    const bool click = cell && cell == pressed_;
    // Cleared before the signal, whose slots may call setData and replace the rows.
    pressed_.reset();
    if (click) emit cellActivated({data_.tracks[static_cast<std::size_t>(cell->first)].id, cell->second});
}

void SequenceContent::leaveEvent(QEvent* event) {
    setHover(std::nullopt);
    QWidget::leaveEvent(event);
}

bool SequenceContent::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (auto cell = cellAt(help->pos())) {
            const auto& t = data_.tracks[static_cast<size_t>(cell->first)];
            // The cell's rectangle is passed along so that Qt hides the tip once the pointer
            // leaves that cell.
            QToolTip::showText(help->globalPos(),
                               plainTooltip(t.name + QStringLiteral(" \u00b7 step %1").arg(cell->second + 1)), this,
                               cellRect(cell->first, cell->second));
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    if (event->type() == QEvent::Resize) placeLabels();
    return QWidget::event(event);
}

// Draws one cell at the painter's current opacity, which paintEvent sets for the row. Track and
// step must lie within the data.
void SequenceContent::paintCell(QPainter& p, int track, int step) const {
    const auto& t = data_.tracks[static_cast<size_t>(track)];
    // Inset by half a pixel on each side so that a 1 px outline falls on whole pixels: a 36 px
    // cell gives a shape 35 px wide.
    const QRectF r = QRectF(cellRect(track, step)).adjusted(0.5, 0.5, -0.5, -0.5);
    const bool on = t.on[static_cast<size_t>(step)];
    const bool current = step == data_.currentStep;
    const bool hovered = hover_ && hover_->first == track && hover_->second == step;
    // Every second beat gets the other shade: steps 4 to 7 and 12 to 15 of a bar.
    const bool group = (step / 4) % 2 == 1;

    QColor fill = QColor::fromRgb(group ? theme::CELL_GROUP : theme::CELL);
    QColor border = Qt::transparent;
    if (hovered) {
        fill = QColor::fromRgb(theme::CELL_HOVER);
        border = t.colour;
    }
    // Comes after the hover look and replaces it, so a cell that is on looks the same under the
    // pointer. On the current step it is lightened by a fifth towards white; an off cell there
    // gets just the ring.
    if (on) {
        fill = t.colour;
        border = t.colour;
        if (current) {
            fill = mixed(fill, Qt::white, 0.2);
            border = fill;
        }
    }
    // Up to 1,024 rounded cells: each look is drawn once into a pixmap and
    // then copied, which is far cheaper than filling a curved path.
    const bool barStart = step % 16 == 0 && !on;
    // A trait that changes the drawing has to be part of this key, or cells would be given a
    // pixmap made for another look. The size belongs to it because rounding can make columns of
    // one grid differ by a pixel.
    const QString key = QStringLiteral("%1x%2:%3:%4:%5:%6")
                            .arg(r.width())
                            .arg(r.height())
                            .arg(fill.rgba())
                            .arg(border.rgba())
                            .arg(int(barStart))
                            .arg(int(on));
    const qreal dpr = p.device()->devicePixelRatioF();
    QPixmap look = cellCache_.value(key);
    if (look.isNull()) {
        // The extra pixel makes up for the inset, so the outline fits inside, and the device pixel
        // ratio keeps the copy sharp on dense screens.
        look = QPixmap(QSize(qCeil(r.width() + 1), qCeil(r.height() + 1)) * dpr);
        look.setDevicePixelRatio(dpr);
        look.fill(Qt::transparent);
        QPainter c(&look);
        c.setRenderHint(QPainter::Antialiasing);
        const QRectF local(0.5, 0.5, r.width(), r.height());
        QPainterPath shape;
        shape.addRoundedRect(local, 4, 4);
        c.fillPath(shape, fill);
        if (barStart) {
            // bar-start: a brighter left border that follows the corners,
            // drawn as the shape's outline cut to its left edge.
            c.setClipRect(QRectF(local.left() - 1, local.top() - 1, 4, local.height() + 2));
            c.setPen(QPen(fill.lighter(150), 2));
            c.drawPath(QPainterPath(shape).translated(0.5, 0));
            c.setClipping(false);
        }
        if (border.alpha() > 0) {
            c.setPen(QPen(border, 1));
            c.drawPath(shape);
        }
        if (on) c.fillRect(QRectF(local.center().x() - 6, local.top() + 5, 12, 3), QColor(0, 0, 0, 100));
        // Painting has to end before the pixmap is shared with the cache.
        c.end();
        cellCache_.insert(key, look);
    }
    // Takes the half-pixel inset off again, so the pixmap is copied to whole pixels without
    // blurring.
    p.drawPixmap(QPointF(r.left() - 0.5, r.top() - 0.5), look);
    if (current) {
        p.setPen(QPen(QColor::fromRgb(theme::CURRENT_RING), RING));
        p.setBrush(Qt::NoBrush);
        // The ring is drawn live, as it reaches beyond the cached pixmap. Its line runs 1.5 px
        // outside the inset shape and is 2 px wide, so its outer edge lies 2.5 px from the shape
        // and 2 px from the cell.
        p.drawRoundedRect(r.adjusted(-RING / 2.0 - 0.5, -RING / 2.0 - 0.5, RING / 2.0 + 0.5, RING / 2.0 + 0.5), 5, 5);
        p.setPen(Qt::NoPen);
    }
}

void SequenceContent::paintEvent(QPaintEvent* event) {
    ++paintCount_;
    lastPaint_ = event->region();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The bounding rectangle of what needs painting. When two distant columns change, those
    // between them pass the tests below as well, but Qt clips the drawing to the real region.
    const QRect dirty = event->rect();
    const int n = data_.length;
    const int rows = static_cast<int>(data_.tracks.size());

    // Ruler.
    if (dirty.top() < theme::RULER_HEIGHT) {
        QFont font(theme::sansFamily());
        font.setPixelSize(11);
        p.setFont(font);
        for (int s = 0; s < n; ++s) {
            const QRect column = columnRect(s);
            const QRect cell(column.left(), 0, column.width(), theme::RULER_HEIGHT);
            if (!cell.intersects(dirty)) continue;
            const RulerMark mark = rulerMark(s);
            p.setPen(QColor::fromRgb(mark == RulerMark::Bar    ? theme::ACCENT
                                     : mark == RulerMark::Beat ? theme::RULER_BEAT
                                                               : theme::RULER_TEXT));
            // Bar numbers may be wider than a narrow column: never clip them.
            p.drawText(cell.adjusted(-8, 0, 8, 0), Qt::AlignCenter, rulerText(s));
        }
        p.setPen(Qt::NoPen);
    }

    for (int i = 0; i < rows; ++i) {
        const QRect row(0, theme::RULER_HEIGHT + i * metrics_.row, width(), metrics_.row);
        if (!row.intersects(dirty)) continue;
        const auto& t = data_.tracks[static_cast<size_t>(i)];
        if (t.selected) p.fillRect(row.intersected(dirty), QColor(255, 255, 255, 5));
        p.fillRect(QRect(row.left(), row.bottom(), row.width(), 1), theme::alpha(theme::LINE, 0.6));
        // Set after the row's tint and bottom line, so an inaudible track fades its cells only.
        p.setOpacity(t.audible ? 1.0 : 0.35);
        // Tested with the same margin as the repaint calls: a ring that reaches into the area from
        // a neighbouring cell has to be drawn again, or a piece of it would go missing.
        for (int s = 0; s < n; ++s)
            if (cellRect(i, s).adjusted(-RING - 1, -RING - 1, RING + 1, RING + 1).intersects(dirty)) paintCell(p, i, s);
        p.setOpacity(1.0);
    }
}

// --- SequenceView -------------------------------------------------------

SequenceView::SequenceView(QWidget* parent) : QScrollArea(parent) {
    setObjectName(QStringLiteral("sequence-scroll"));
    setFrameShape(QFrame::NoFrame);
    // fit() sizes the content itself, since it may have to be wider than the viewport.
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The height is fixed to show every row, so vertical scrolling is left to whatever holds this
    // view.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    horizontalScrollBar()->setProperty("thin", true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);

    content_ = new SequenceContent;
    setWidget(content_);
    // Has to follow setWidget, which switches the content's background filling on.
    content_->setAutoFillBackground(false);
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, content_, &SequenceContent::setScrollX);
    connect(content_, &SequenceContent::selectTrack, this, &SequenceView::selectTrack);
    connect(content_, &SequenceContent::toggleMute, this, &SequenceView::toggleMute);
    connect(content_, &SequenceContent::toggleSolo, this, &SequenceView::toggleSolo);
    connect(content_, &SequenceContent::cellActivated, this, &SequenceView::cellActivated);
    // Empty data gives the labels, geometry and fixed height a defined state before the first real
    // pattern arrives.
    content_->setData({}, theme::Metrics{});
    fit();
}

void SequenceView::setData(SequenceData data, const theme::Metrics& metrics) {
    // Resizing the content can change the scroll range and pull the value back, so the position is
    // saved before and restored once fit() is done.
    const int scroll = horizontalScrollBar()->value();
    content_->setData(std::move(data), metrics);
    fit();
    horizontalScrollBar()->setValue(scroll);
    // The bar emits valueChanged only on a real change, so the offset is passed on directly as
    // well; an equal value costs nothing.
    content_->setScrollX(horizontalScrollBar()->value());
}

const SequenceData& SequenceView::data() const { return content_->data(); }

void SequenceView::setCurrentStep(int step) { content_->setCurrentStep(step); }

void SequenceView::setTrackCount(const QString& text) { content_->trackCount_->setText(text); }

SequenceContent* SequenceView::content() const { return content_; }

void SequenceView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    fit();
}

// Called after new data and on each resize. A natural width of 970 in a view 800 px wide makes the
// content scroll and adds the bar's height; in a view 1200 px wide the content is stretched to the
// viewport and no bar is counted.
void SequenceView::fit() {
    // The content fills the width unless the pattern needs more; the
    // area's height is the content's plus the scroll bar when it shows.
    const int natural = content_->naturalWidth();
    const int available = width() - frameWidth() * 2;
    const bool scrolls = natural > available;
    const int barHeight = scrolls ? horizontalScrollBar()->sizeHint().height() : 0;
    const int height = content_->naturalHeight() + barHeight + frameWidth() * 2;
    // Setting the height can cause another resize event, which calls fit() again; the comparison
    // ends that round once the height is right.
    if (maximumHeight() != height || minimumHeight() != height) setFixedHeight(height);
    content_->resize(std::max(natural, viewport()->width()), content_->naturalHeight());
    content_->setScrollX(horizontalScrollBar()->value());
}

// Takes a point in this view's coordinates. The viewport is tested first, so a point on the scroll
// bar does not hit a cell; mapping into the content then accounts for the scrolling.
std::optional<StepKey> SequenceView::stepAt(QPoint point) const {
    if (!viewport()->geometry().contains(point)) return std::nullopt;
    const auto cell = content_->cellAt(content_->mapFrom(this, point));
    if (!cell) return std::nullopt;
    return StepKey{content_->data().tracks[static_cast<size_t>(cell->first)].id, cell->second};
}

// The visible part of a cell in this view's coordinates, cut where a label or the viewport's edge
// covers it. Empty for an unknown track, a step outside the pattern or a cell scrolled out of
// sight.
QRect SequenceView::cellRect(const StepKey& key) const {
    const auto& tracks = content_->data().tracks;
    for (size_t i = 0; i < tracks.size(); ++i) {
        if (tracks[i].id != key.trackId) continue;
        const QRect cell = content_->cellRect(static_cast<int>(i), key.step).intersected(content_->visibleGrid());
        if (cell.isEmpty()) return {};
        return QRect(content_->mapTo(this, cell.topLeft()), cell.size()).intersected(viewport()->geometry());
    }
    return {};
}

}  // namespace tembrel::ui
