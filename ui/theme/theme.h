#pragma once
// The one dark theme: its palette, the sizes the views and the pointer
// arithmetic compute with, and the size classes of the window. The style
// sheet and every painted view read from here, so a colour or a size is
// changed in one place.

#include <QColor>
#include <QSize>
#include <QString>

namespace tembrel::ui::theme {

// Palette.
inline constexpr QRgb BG = 0xff181818;
inline constexpr QRgb PANEL = 0xff222222;
inline constexpr QRgb LINE = 0xff414141;
inline constexpr QRgb MUTED = 0xffb5b5b5;
inline constexpr QRgb TEXT = 0xffededed;
inline constexpr QRgb ACCENT = 0xffd9792b;
inline constexpr QRgb ACCENT_HOVER = 0xffed9d54;
inline constexpr QRgb ACCENT_INK = 0xff27170b;
inline constexpr QRgb DRUM = 0xffe6964a;
inline constexpr QRgb KEYS = 0xffd1b16b;
inline constexpr QRgb STRINGS = 0xffd9792b;
inline constexpr QRgb BASS = 0xffaab875;
// Surfaces and marks named by the layout.
inline constexpr QRgb TRANSPORT_BG = 0xff2c2c2c;
inline constexpr QRgb BOX_BG = 0xff282828;       // sequence box, editor
inline constexpr QRgb LABEL_BG = 0xff2e2e2e;     // track label column
inline constexpr QRgb LABEL_SELECTED = 0xff3b3b3b;
inline constexpr QRgb CELL = 0xff414141;
inline constexpr QRgb CELL_GROUP = 0xff4b4b4b;
inline constexpr QRgb CELL_HOVER = 0xff616161;
inline constexpr QRgb CURRENT_RING = 0xfff1f1f1;
inline constexpr QRgb RULER_TEXT = 0xff999999;
inline constexpr QRgb RULER_BEAT = 0xffcccccc;
inline constexpr QRgb BLACK_KEY = 0xff2c2c2c;
inline constexpr QRgb WHITE_KEY = 0xff4a4a4a;
inline constexpr QRgb NOTE_TEXT = 0xff292929;
inline constexpr QRgb PLAYHEAD = 0xffeeeeee;
inline constexpr QRgb HOLD_RING = 0xfff7d7b7;
inline constexpr QRgb BEAT_LIGHT = 0xff595959;
inline constexpr QRgb METER_CELL = 0xff4a4a4a;
inline constexpr QRgb STRIP_BG = 0xff323232;
inline constexpr QRgb KEYCAP_BG = 0xff393939;
inline constexpr QRgb KEYCAP_BORDER = 0xff5b5b5b;
inline constexpr QRgb DIALOG_BORDER = 0xff696969;
inline constexpr QRgb BACKDROP = 0xbb121212;  // ARGB
inline constexpr QRgb TOAST_BG = 0xffededed;
inline constexpr QRgb TOAST_TEXT = 0xff2e2e2e;
inline constexpr QRgb DOT_IDLE = 0xff999999;

// A colour with a share of its opacity (0..1): an "11 % tint".
inline QColor alpha(QRgb rgb, double share) {
    QColor c = QColor::fromRgba(rgb);
    c.setAlphaF(static_cast<float>(share));
    return c;
}
// "#rrggbb" from the instrument table; the accent when unreadable.
QColor instrumentColour(const std::string& hex);

// Fixed sizes of the piano roll and step grid.
inline constexpr int KEY_COLUMN = 52;
inline constexpr int PIANO_ROW = 18;
inline constexpr int PIANO_ROWS = 25;
inline constexpr int PIANO_STEP_MIN = 22;
inline constexpr int PIANO_HEAD = 26;
inline constexpr int NOTE_HEIGHT = 14;
inline constexpr int NOTE_HANDLE = 7;
inline constexpr int CELL_HEIGHT = 29;
inline constexpr int CELL_GAP = 4;
inline constexpr int RULER_HEIGHT = 35;

// The size classes, applied in this order (a later one wins).
struct SizeClass {
    bool wide = false;       // width >= 1700
    bool compact = false;    // width <= 1200
    bool drawer = false;     // width <= 900: library becomes a drawer
    bool narrow = false;     // width <= 600
    bool landscape = false;  // landscape and height <= 500
    bool operator==(const SizeClass&) const = default;
};
SizeClass sizeClassFor(QSize page);

// The sizes that change with the class.
struct Metrics {
    int label = 224;   // --label
    int step = 24;     // --step
    int row = 53;      // --row
    int nameCut = 96;  // track names cut with an ellipsis
    int libraryWidth = 234;
    int inspectorWidth = 203;
    int pianoScroll = 252;  // piano scroller viewport
    int header = 76;
    bool operator==(const Metrics&) const = default;
};
Metrics metricsFor(const SizeClass& size);

// Reduced motion: TEMBREL_REDUCED_MOTION=1/0 wins; else the platform's
// animation setting where Qt exposes it; else motion on.
bool reducedMotion();

// The fonts: the page's families where installed, else the system's sans
// and monospace. Never a family that draws boxes.
QString sansFamily();
QString monoFamily();

}  // namespace tembrel::ui::theme
