/*
 * Provides the shell the dialogs share: a backdrop widget covering the page, with a frame on it
 * that holds a header, a scrolling body and an action row. The constructor builds this once and
 * leaves it hidden; open() and close() then show and hide it, move the focus, update the blur of
 * the page and emit their signals. Every way out ends in close(). fitToPage() computes the
 * geometry on opening, when the page is resized and when the body's layout changes while open.
 */
#include "ui/dialogs/modal.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QGraphicsBlurEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/icons/icons.h"
#include "ui/page/localize.h"
#include "ui/theme/theme.h"

namespace tembrel::ui {

namespace {

constexpr int MAX_WIDTH = 480;
constexpr int PAGE_MARGIN = 30;   // the dialog keeps 15 px from each side
// Largest share of the page's height the frame may take; beyond it the body scrolls.
constexpr double MAX_HEIGHT = 0.9;
constexpr int PADDING = 22;
constexpr int SPACING = 14;

QString hex(QRgb rgb) { return QColor::fromRgba(rgb).name(QColor::HexRgb); }

// The frame's own look. Buttons keep the page's style (by their variant);
// only the surfaces and texts that belong to the dialog are set here.
QString frameSheet(const QString& id) {
    // The id in the first selector keeps the panel's fill and border on the frame alone; labels
    // and scroll areas are QFrames too and would match a bare QFrame rule. The modalRole values
    // must match those set in the constructor below and by the dialogs.
    return QStringLiteral(
               "QFrame#%1 { background: %2; border: 1px solid %3; border-radius: 14px; }"
               "QLabel { color: %4; background: transparent; border: none; }"
               "QLabel[modalRole=\"title\"] { color: %5; font-size: 19px; font-weight: 600; }"
               "QLabel[modalRole=\"strong\"] { color: %5; font-weight: 600; }"
               "QLabel[modalRole=\"small\"] { font-size: 12px; }"
               "QWidget[modalRole=\"body\"], QWidget[modalRole=\"header\"], QWidget[modalRole=\"row\"],"
               " QScrollArea[modalRole=\"scroll\"] { background: transparent; border: none; }"
               "QWidget[modalRole=\"actions\"] { background: transparent; border: none; border-top: 1px solid %6; }")
        .arg(id, hex(theme::PANEL), hex(theme::DIALOG_BORDER), hex(theme::MUTED), hex(theme::TEXT), hex(theme::LINE));
}

}  // namespace

Modal::Modal(QWidget* page, const QString& id, std::string_view titleKey) : QWidget(page) {
    // The frame is a child of the backdrop so that everything under the page
    // is covered while the dialog is open.
    auto* frame = new QFrame(this);
    frame_ = frame;
    frame->setObjectName(id);
    frame->setStyleSheet(frameSheet(id));

    auto* outer = new QVBoxLayout(frame);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* header = new QWidget(frame);
    header->setProperty("modalRole", "header");
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(PADDING, PADDING - 4, PADDING - 8, 4);
    title_ = plainLabel(header);
    title_->setProperty("modalRole", "title");
    title_->setWordWrap(true);
    // With an empty key the title stays unmarked, and its owner writes it through title().
    if (!titleKey.empty()) markText(title_, titleKey);
    closeButton_ = new QPushButton(header);
    closeButton_->setProperty("variant", "icon");
    closeButton_->setIcon(icons::icon("close", QColor::fromRgba(theme::MUTED)));
    closeButton_->setIconSize(QSize(icons::SIZE, icons::SIZE));
    markName(closeButton_, "Tutup");
    headerRow->addWidget(title_, 1);
    headerRow->addWidget(closeButton_, 0, Qt::AlignTop);
    outer->addWidget(header);

    auto* scroll = new QScrollArea(frame);
    scroll->setProperty("modalRole", "scroll");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setProperty("modalRole", "body");
    scroll->viewport()->setAutoFillBackground(false);
    // Created without a parent because setWidget() takes ownership and places it under the
    // viewport. fitToPage() relies on that chain of body, viewport and scroll area.
    auto* bodyWidget = new QWidget;
    bodyWidget->setProperty("modalRole", "body");
    body_ = new QVBoxLayout(bodyWidget);
    body_->setContentsMargins(PADDING, 8, PADDING, PADDING - 4);
    body_->setSpacing(SPACING - 2);
    scroll->setWidget(bodyWidget);
    outer->addWidget(scroll, 1);

    auto* actionRow = new QWidget(frame);
    actionRow->setProperty("modalRole", "actions");
    actionRow->setAttribute(Qt::WA_StyledBackground);
    actions_ = new QHBoxLayout(actionRow);
    actions_->setContentsMargins(PADDING, SPACING, PADDING, SPACING);
    actions_->setSpacing(10);
    // The stretch comes first, so buttons added later line up at the right in the order of their
    // addAction calls.
    actions_->addStretch(1);
    outer->addWidget(actionRow);

    connect(closeButton_, &QPushButton::clicked, this, &Modal::close);

    // Lets the dialog itself take the focus in open(), so Escape works before a control inside has
    // been chosen.
    setFocusPolicy(Qt::StrongFocus);
    // The page is watched for resizes, the body for layout requests; eventFilter tells them apart
    // by the watched object.
    page->installEventFilter(this);
    bodyWidget->installEventFilter(this);
    // An explicit hide keeps the dialog closed when the page is shown, and isOpen() reads that
    // same flag.
    hide();
}

namespace {

// The page behind an open dialog is blurred by 5 px, as well as darkened.
void blurPage(QWidget* page) {
    // Must run after the dialog was shown or hidden, as it asks each modal whether it is open.
    // Closing one dialog while another is open therefore keeps the blur. The blur goes on a
    // sibling of the dialogs, so they stay sharp themselves.
    auto* document = page->findChild<QWidget*>(QStringLiteral("document-scroll"), Qt::FindDirectChildrenOnly);
    if (!document) return;
    bool anyOpen = false;
    for (auto* modal : page->findChildren<Modal*>(Qt::FindDirectChildrenOnly)) anyOpen = anyOpen || modal->isOpen();
    const bool blurred = qobject_cast<QGraphicsBlurEffect*>(document->graphicsEffect()) != nullptr;
    if (anyOpen == blurred) return;
    if (anyOpen) {
        auto* blur = new QGraphicsBlurEffect(document);
        blur->setBlurRadius(5);
        blur->setBlurHints(QGraphicsBlurEffect::QualityHint);
        // The widget owns its effect: setting null below deletes the blur.
        document->setGraphicsEffect(blur);
    } else {
        document->setGraphicsEffect(nullptr);
    }
}

}  // namespace

void Modal::open() {
    QWidget* focus = QApplication::focusWidget();
    // If open() is called again while a control inside the dialog has the focus, the first opener
    // is kept.
    if (focus && !isAncestorOf(focus)) returnFocus_ = focus;
    // Sized before it is shown, since texts may have changed while it was closed.
    fitToPage();
    show();
    raise();
    blurPage(parentWidget());
    setFocus(Qt::OtherFocusReason);
    emit opened();
}

void Modal::close() {
    // Makes a repeated close harmless: closed is emitted once per opening.
    if (isHidden()) return;
    // Back to the opener before hiding, so focus does not wander to
    // whatever follows the dialog in the tab order.
    if (returnFocus_ && returnFocus_->isVisible() && returnFocus_->isEnabled())
        returnFocus_->setFocus(Qt::OtherFocusReason);
    returnFocus_ = nullptr;
    hide();
    // Only after hide(), or this dialog would still count as open and the blur would stay.
    blurPage(parentWidget());
    emit closed();
}

// isVisible() would also be false while the page's window is hidden, although the dialog had not
// been closed.
bool Modal::isOpen() const { return !isHidden(); }

QPushButton* Modal::addAction(const QString& objectName, std::string_view key, const char* variant, bool closes) {
    auto* button = new QPushButton(actions_->parentWidget());
    if (!objectName.isEmpty()) button->setObjectName(objectName);
    button->setProperty("variant", variant);
    markText(button, key);
    if (closes) {
        button->setProperty("dataClose", true);
        connect(button, &QPushButton::clicked, this, &Modal::close);
    }
    actions_->addWidget(button);
    return button;
}

// Resizes are followed even while closed, so the backdrop keeps covering the page. The base result
// is returned, so the watched widgets still get their events.
bool Modal::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        fitToPage();
    } else if (watched != parentWidget() && event->type() == QEvent::LayoutRequest && isOpen()) {
        // A text written into the body may need a taller frame.
        fitToPage();
    }
    return QWidget::eventFilter(watched, event);
}

void Modal::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(theme::BACKDROP));
}

void Modal::mousePressEvent(QMouseEvent* event) {
    // Presses inside the frame that no control took arrive here too.
    if (!frame_->geometry().contains(event->position().toPoint())) close();
    // Accepted in either case, so the press does not travel on to the page underneath.
    event->accept();
}

// Keys that the focused control inside the dialog ignores travel up its parents to here, so Escape
// works from those controls too.
void Modal::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// On a page of 1000 by 800 the frame is 480 wide at x 260 and at most 720 high; a wanted height of
// 500 puts it at y 150. On a page 400 wide it shrinks to 370, at x 15.
void Modal::fitToPage() {
    QWidget* page = parentWidget();
    setGeometry(page->rect());

    const int width = std::max(0, std::min(MAX_WIDTH, page->width() - PAGE_MARGIN));
    auto* scroll = static_cast<QScrollArea*>(body_->parentWidget()->parentWidget()->parentWidget());
    QWidget* bodyWidget = body_->parentWidget();
    QWidget* header = title_->parentWidget();
    QWidget* actionRow = actions_->parentWidget();

    const int border = 2;  // the frame's 1 px border on both sides
    const int inner = width - border;
    // Wrapped labels grow taller as they get narrower, so the height is asked for the actual inner
    // width; the plain size hint serves only layouts without such content.
    const int headerHeight = header->hasHeightForWidth() ? header->heightForWidth(inner) : header->sizeHint().height();
    const int bodyHeight =
        bodyWidget->hasHeightForWidth() ? bodyWidget->heightForWidth(inner) : bodyWidget->sizeHint().height();
    const int wanted = border + headerHeight + bodyHeight + actionRow->sizeHint().height();
    const int height = std::min(wanted, static_cast<int>(page->height() * MAX_HEIGHT));
    // The bar is switched off when everything fits, so it cannot take width from the body.
    scroll->setVerticalScrollBarPolicy(wanted > height ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);

    frame_->setGeometry((page->width() - width) / 2, (page->height() - height) / 2, width, height);
}

}  // namespace tembrel::ui
