#pragma once
// The 23 line icons, painted from one table of paths on a 24-unit grid:
// strokes 1.7 units wide with round caps and joins in the given colour, no
// fill, except play (a filled triangle), stop (a filled rounded square)
// and pause (two 4-unit bars).

#include <QColor>
#include <QIcon>
#include <QPainter>
#include <QRectF>
#include <string_view>
#include <vector>

namespace tembrel::ui::icons {

inline constexpr int SIZE = 18;
inline constexpr int SMALL = 15;

// play, pause, stop, loop, save, folder, export, plus, search, drum, piano,
// violin, wave, mixer, headphones, volume, copy, trash, undo, redo, help,
// close, metro.
const std::vector<std::string_view>& names();
bool exists(std::string_view name);
// Paints the icon scaled into rect. An unknown name paints nothing.
void paint(QPainter& painter, const QRectF& rect, std::string_view name, const QColor& colour);
// An icon of 18 px (15 px when small) for buttons and labels, in colour,
// with a dimmed variant for disabled buttons.
QIcon icon(std::string_view name, const QColor& colour, bool small = false);
QPixmap pixmap(std::string_view name, const QColor& colour, int px, qreal devicePixelRatio = 1.0);

}  // namespace tembrel::ui::icons
