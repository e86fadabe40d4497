#pragma once
// Texts of the page by message key. A widget carries the key of its text,
// tooltip, accessible name or placeholder as a property, and
// localizeDocument puts every marked widget under a root into the current
// language, so a language change needs nothing but another pass.

#include <QString>
#include <Qt>
#include <initializer_list>
#include <string>
#include <string_view>

#include "composer/i18n/i18n.h"

class QLabel;
class QObject;
class QWidget;

namespace tembrel::ui {

inline QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
inline std::string ss(const QString& text) { return text.toStdString(); }
// tr() as a QString.
inline QString trq(std::string_view key, std::initializer_list<TrParam> params = {}) { return qs(tr(key, params)); }

// The marks (property names are the page's data markers in camel case).
void markText(QObject* widget, std::string_view key);         // whole text
void markTooltip(QWidget* widget, std::string_view key);      // tooltip
void markName(QWidget* widget, std::string_view key);         // accessible name
void markPlaceholder(QWidget* widget, std::string_view key);  // placeholder
void markDeleteHint(QWidget* widget);                         // text: deleteHint()

// A drop-down item whose text is a message key keeps the key in this role.
inline constexpr int ITEM_KEY_ROLE = Qt::UserRole + 1;

// Puts every marked widget under root (root included) into the current
// language. Texts that operations wrote stay as written.
void localizeDocument(QWidget* root);

// "Hold: Hapus" under touch wording, else "Klik kanan: hapus", translated.
std::string deleteHint();
// Touch wording: a touch screen is the primary pointing device, or
// TEMBREL_TOUCH_UI=1 (tests). Evaluated at each call.
bool isTouchUI();

// A label that never reads its text as markup.
QLabel* plainLabel(QWidget* parent, const QString& objectName = {}, const QString& text = {});
// A tooltip that shows user data literally.
QString plainTooltip(const QString& text);

}  // namespace tembrel::ui
