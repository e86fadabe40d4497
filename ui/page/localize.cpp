/*
 * Translates widgets by the message keys stored on them as dynamic properties. The mark functions
 * store a key and run apply on that object at once; localizeDocument runs the same apply over a
 * whole tree, so both give the same texts. apply reads the marks and leaves them in place, which
 * is why a pass can be repeated after each language change.
 */
#include "ui/page/localize.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QInputDevice>
#include <QLabel>
#include <QLineEdit>
#include <QVariant>
#include <QWidget>

namespace tembrel::ui {

namespace {

constexpr const char* TEXT = "i18n";
constexpr const char* TOOLTIP = "i18nTitle";
constexpr const char* NAME = "i18nAriaLabel";
constexpr const char* PLACEHOLDER = "i18nPlaceholder";
constexpr const char* DELETE_HINT = "deleteHint";

// An object of another type gets a "text" property instead, which sets the text of a class that
// declares one and otherwise just stores the value.
void setText(QObject* object, const QString& text) {
    if (auto* label = qobject_cast<QLabel*>(object)) {
        label->setText(text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(object)) {
        button->setText(text);
    } else if (auto* box = qobject_cast<QGroupBox*>(object)) {
        box->setTitle(text);
    } else {
        object->setProperty("text", text);
    }
}

QString key(const QObject* object, const char* mark) { return object->property(mark).toString(); }

// An absent mark reads as an invalid QVariant and leaves that text alone. Objects that are not
// widgets stop after the text mark.
void apply(QObject* object) {
    if (object->property(TEXT).isValid()) setText(object, trq(ss(key(object, TEXT))));
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget) return;
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        for (int i = 0; i < combo->count(); ++i)
            if (const QVariant k = combo->itemData(i, ITEM_KEY_ROLE); k.isValid())
                combo->setItemText(i, trq(ss(k.toString())));
    if (widget->property(TOOLTIP).isValid()) widget->setToolTip(plainTooltip(trq(ss(key(widget, TOOLTIP)))));
    if (widget->property(NAME).isValid()) widget->setAccessibleName(trq(ss(key(widget, NAME))));
    if (widget->property(PLACEHOLDER).isValid())
        if (auto* line = qobject_cast<QLineEdit*>(widget)) line->setPlaceholderText(trq(ss(key(widget, PLACEHOLDER))));
    // Done last, so that it wins over a text mark on the same widget. The wording is chosen anew
    // at each pass.
    if (widget->property(DELETE_HINT).toBool()) setText(widget, qs(deleteHint()));
}

}  // namespace

void markText(QObject* widget, std::string_view k) {
    widget->setProperty(TEXT, qs(k));
    apply(widget);
}
void markTooltip(QWidget* widget, std::string_view k) {
    widget->setProperty(TOOLTIP, qs(k));
    apply(widget);
}
void markName(QWidget* widget, std::string_view k) {
    widget->setProperty(NAME, qs(k));
    apply(widget);
}
void markPlaceholder(QWidget* widget, std::string_view k) {
    widget->setProperty(PLACEHOLDER, qs(k));
    apply(widget);
}
void markDeleteHint(QWidget* widget) {
    widget->setProperty(DELETE_HINT, true);
    apply(widget);
}

void localizeDocument(QWidget* root) {
    root->setProperty("lang", qs(language()));
    apply(root);
    // findChildren goes through the whole subtree but leaves out root itself, hence the separate
    // apply above.
    for (QObject* child : root->findChildren<QObject*>()) apply(child);
}

bool isTouchUI() {
    const QByteArray forced = qgetenv("TEMBREL_TOUCH_UI");
    // A variable that is set decides alone: "1" gives touch wording, another value such as "0"
    // gives mouse wording.
    if (!forced.isEmpty()) return forced == "1";
    // A touch screen and no mouse: touch is the primary pointer.
    bool touch = false, mouse = false;
    for (const QInputDevice* device : QInputDevice::devices()) {
        if (device->type() == QInputDevice::DeviceType::TouchScreen) touch = true;
        if (device->type() == QInputDevice::DeviceType::Mouse || device->type() == QInputDevice::DeviceType::TouchPad)
            mouse = true;
    }
    return touch && !mouse;
}

std::string deleteHint() { return tr(isTouchUI() ? "Hold: Hapus" : "Klik kanan: hapus"); }

QLabel* plainLabel(QWidget* parent, const QString& objectName, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    if (!objectName.isEmpty()) label->setObjectName(objectName);
    return label;
}

QString plainTooltip(const QString& text) {
    // Qt reads a tooltip as markup when it looks like markup; a tooltip of
    // escaped text inside <p> is always shown literally.
    if (text.isEmpty()) return text;
    // Keeps line breaks and runs of spaces as written. Empty text has returned above unwrapped,
    // because an empty tooltip shows nothing and a wrapped one would no longer be empty.
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

}  // namespace tembrel::ui
