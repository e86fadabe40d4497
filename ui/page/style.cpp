/*
 * Builds the page's whole style sheet as one string from the theme's colours and a size class.
 * Each rule is appended in turn, with colours turned into text by the two helpers. Rules find
 * their widgets by object name or by dynamic properties such as cls, variant and active, so a
 * widget must carry these to get its look. A more specific selector wins, and between equals the
 * later rule does, so the order of some rules matters. Nothing follows a later resize: a new size
 * class needs a new call and the result set again.
 */
#include "ui/page/style.h"

#include <QColor>
#include <QStringList>

namespace tembrel::ui {

namespace {

// Gives #rrggbb. fromRgb ignores the alpha byte of the constant, so colours that must be
// see-through go through rgba instead.
QString hex(QRgb c) { return QColor::fromRgb(c).name(); }
// The opacity comes from `a` alone, not from the colour. Fixed notation with three decimals keeps
// a plain number in the sheet: 0.11 is written as 0.110.
QString rgba(QRgb c, double a) {
    const QColor q = QColor::fromRgb(c);
    return QString("rgba(%1,%2,%3,%4)").arg(q.red()).arg(q.green()).arg(q.blue()).arg(a, 0, 'f', 3);
}

}  // namespace

QString styleSheet(const theme::SizeClass& s, const theme::Metrics& m) {
    using namespace theme;
    QString css;
    auto rule = [&css](const QString& text) { css += text + "\n"; };
    // A complete declaration with its semicolon, ready to be spliced into a rule. The quotes are
    // needed because family names can contain spaces, as in Courier New.
    const QString mono = QString("font-family:'%1';").arg(monoFamily());

    // Fonts come from the page's QFont: a font rule on every widget here
    // would override the sizes the painted views and labels set.
    rule(QString("#page, #document, #workspace, #main-column { background:%1; color:%2; }").arg(hex(BG), hex(TEXT)));
    // Bare type names are the weakest selectors, so this is only the default text colour; rules
    // with a property or an object name override it.
    rule(QString("QLabel, QPushButton, QLineEdit, QComboBox, QSpinBox, QCheckBox { color:%1; }").arg(hex(TEXT)));
    rule("QScrollArea, QScrollArea > QWidget > QWidget#mixer-strips, #song-clips { background:transparent; }");
    // A scroll area's direct child is its viewport and the grandchild its content. One object name
    // plus three type names outrank a bare object name, so the content stays transparent even if
    // such a rule gives it a background.
    rule("QScrollArea#document-scroll > QWidget > QWidget { background:transparent; }");
    rule(QString("QToolTip { background:%1; color:%2; border:1px solid %3; padding:4px 6px; font-size:12px; }")
             .arg(hex(PANEL), hex(TEXT), hex(LINE)));

    // Regions.
    rule(QString("#header { background:%1; border-bottom:1px solid %2; }").arg(hex(PANEL), hex(LINE)));
    // Landscape is tested first because it can hold together with narrow: a 580 by 400 page is
    // both, and gets 20 px, not 18.
    rule(QString("#brand-name { font-size:%1px; font-weight:700; }").arg(s.landscape ? 20 : s.narrow ? 18 : 22));
    // The object name outranks the general field rule further down, so the field stays without
    // frame and background although that rule comes later.
    rule(QString("#project-name { background:transparent; border:none; font-weight:600; font-size:%1px; padding:0 2px; }")
             .arg(s.narrow ? 12 : 16));
    rule(QString("#save-status { font-size:%1px; color:%2; }").arg(s.narrow ? 10 : 12).arg(hex(MUTED)));
    rule(QString("QWidget[cls=\"save-dot\"] { background:%1; border-radius:2px; }").arg(hex(BASS)));
    rule(QString("QWidget[cls=\"audio-dot\"] { background:%1; border-radius:2px; }").arg(hex(DOT_IDLE)));
    // The property sits on the surrounding status widget and the dot is matched as its descendant;
    // the extra selectors let this colour win over the idle one.
    rule(QString("#audio-status[ready=\"true\"] QWidget[cls=\"audio-dot\"] { background:%1; }").arg(hex(BASS)));
    rule(QString("#transport { background:%1; border-bottom:1px solid %2; }").arg(hex(TRANSPORT_BG), hex(LINE)));
    rule(QString("QWidget[cls=\"divider\"] { background:%1; }").arg(hex(LINE)));
    // Minimum and maximum width share one marker, which fixes the width at 41 px when narrow and
    // 56 px otherwise.
    rule(QString("#bpm { background:transparent; border:none; font-size:%1px; font-weight:700; min-width:%2px; max-width:%2px; }")
             .arg(s.narrow ? 18 : 20)
             .arg(s.narrow ? 41 : 56));
    // Narrow must be tested before drawer: every page of at most 600 px also counts as a drawer
    // page, so the other order would never give 21 px.
    rule(QString("#position { %1 font-size:%2px; }").arg(mono).arg(s.narrow ? 21 : s.drawer ? 23 : 26));
    rule(QString("#mode-switch { border:1px solid %1; border-radius:8px; background:%2; }").arg(hex(LINE), hex(BG)));
    rule(QString("#library { background:%1; border-right:1px solid %2; }").arg(hex(PANEL), hex(LINE)));
    // Frames the library on all four sides in place of the right edge only. Both selectors weigh
    // the same, so this has to come after the general rule.
    if (s.drawer) rule(QString("#library { border:1px solid %1; }").arg(hex(LINE)));
    rule("QLabel[cls=\"library-title\"] { font-size:15px; font-weight:600; }");
    rule(QString("#library-note { border:1px solid %1; border-radius:10px; background:%2; }").arg(hex(LINE), hex(BG)));
    rule("QLabel[cls=\"note-strong\"] { font-weight:600; }");
    rule(QString("QLabel[cls=\"section-title\"] { font-size:%1px; font-weight:600; }").arg(s.landscape ? 18 : 21));
    rule(QString("#sequence-box { background:%1; border:1px solid %2; border-radius:10px; }").arg(hex(BOX_BG), hex(LINE)));
    rule(QString("#sequence-footer { border-top:1px solid %1; }").arg(hex(LINE)));
    rule(QString("#song { background:%1; border:1px solid %2; border-radius:10px; }").arg(hex(PANEL), hex(LINE)));
    rule("QLabel[cls=\"song-title\"] { font-weight:600; }");
    rule(QString("#editor { background:%1; border:1px solid %2; border-radius:10px; }").arg(hex(BOX_BG), hex(LINE)));
    rule(QString("#editor-top { border-bottom:1px solid %1; background:transparent; }").arg(hex(LINE)));
    rule(QString("#inspector { background:%1; border-left:1px solid %2; }").arg(hex(TRANSPORT_BG), hex(LINE)));
    // Moves the dividing line from the left edge to the top. It too relies on coming after the
    // general inspector rule.
    if (s.narrow) rule(QString("#inspector { border-left:none; border-top:1px solid %1; }").arg(hex(LINE)));
    rule(QString("#editor-hint { border-top:1px solid %1; }").arg(hex(LINE)));
    rule(QString("#drum-name { color:%1; font-weight:700; font-size:15px; }").arg(hex(DRUM)));
    rule(QString("QLabel[cls=\"drum-text\"] { color:%1; }").arg(hex(MUTED)));
    rule(QString("#footer { background:%1; border-top:1px solid %2; }").arg(hex(PANEL), hex(LINE)));
    rule(QString("#drawer-shade { background:rgba(0,0,0,0.35); }"));

    // Texts.
    rule(QString("QLabel[cls=\"caption\"] { color:%1; font-size:12px; }").arg(hex(MUTED)));
    rule(QString("QLabel[cls=\"muted-small\"] { color:%1; font-size:12px; }").arg(hex(MUTED)));
    rule(QString("QLabel[cls=\"hint\"] { color:%1; font-size:11px; }").arg(hex(MUTED)));
    rule(QString("#tempo-caption { line-height:1.1; }"));

    // Buttons.
    rule(QString("QPushButton { background:transparent; color:%1; border:1px solid transparent; border-radius:7px;"
                 " min-height:34px; padding:6px 11px; }")
             .arg(hex(TEXT)));
    rule("QPushButton:hover { background:rgba(255,255,255,0.05); }");
    // The page's own focus ring stands in for the style's.
    rule("QPushButton:focus, QSlider:focus, QCheckBox:focus { outline:none; }");
    rule("QPushButton:disabled { color:rgba(237,237,237,0.35); border-color:rgba(65,65,65,0.35); }");
    // The variant's background weighs as much as the plain hover rule and comes later, so it would
    // hide the hover effect. The variant therefore brings its own hover rule, which has one more
    // condition and wins.
    rule(QString("QPushButton[variant=\"solid\"] { background:%1; color:%2; font-weight:650; border:none; }"
                 "QPushButton[variant=\"solid\"]:hover { background:%3; }")
             .arg(hex(ACCENT), hex(ACCENT_INK), hex(ACCENT_HOVER)));
    rule(QString("QPushButton[variant=\"outline\"] { border:1px solid %1; }").arg(hex(LINE)));
    rule(QString("QPushButton[variant=\"subtle\"] { color:%1; }").arg(hex(MUTED)));
    // Equal minimum and maximum widths fix the button at 34 px of content; without clearing the
    // base padding, 11 px would be added on each side.
    rule("QPushButton[variant=\"icon\"] { min-width:34px; max-width:34px; padding:0; }");
    rule(QString("QPushButton[variant=\"icon\"] { color:%1; }").arg(hex(MUTED)));
    rule(QString("QPushButton[variant=\"dashed\"] { border:1px dashed %1; min-width:40px; padding:0; }").arg(hex(LINE)));
    // Lowers the 34 px minimum height of the base rule, which would otherwise still apply to small
    // buttons.
    rule("QPushButton[variant=\"small\"] { min-height:20px; padding:0 4px; font-size:12px; }");
    rule("#bpm-down, #bpm-up { min-width:23px; max-width:23px; min-height:28px; padding:0; font-size:16px; }");
    rule(QString("#play { border-radius:9px; padding:0; }"));
    // An object name with a property outranks the variant rules, so the half-strength accent shows
    // whichever variant the button has.
    rule(QString("#play[pending=\"true\"] { background:%1; }").arg(rgba(ACCENT, 0.5)));
    rule("#stop { min-width:40px; max-width:40px; min-height:40px; max-height:40px; padding:0; }");
    rule(QString("QPushButton[variant=\"toggle\"] { min-width:34px; max-width:34px; padding:0; color:%1; }").arg(hex(MUTED)));
    // One accent at three strengths: full for the text, 11% for the fill and 22% for the border.
    const QString activeLook = QString("color:%1; background:%2; border:1px solid %3;")
                                   .arg(hex(ACCENT), rgba(ACCENT, 0.11), rgba(ACCENT, 0.22));
    // Two property conditions outrank the single one of the plain toggle, so the active look does
    // not depend on the order of the rules.
    rule(QString("QPushButton[variant=\"toggle\"][active=\"true\"] { %1 }").arg(activeLook));
    rule(QString("QPushButton[variant=\"mode\"] { min-height:28px; padding:2px 12px; color:%1; border:none; }"
                 "QPushButton[variant=\"mode\"][active=\"true\"] { background:#4a4a4a; color:%2; }")
             .arg(hex(MUTED), hex(TEXT)));
    rule(QString("QPushButton[variant=\"tab\"] { padding:6px 12px; color:%1; }"
                 "QPushButton[variant=\"tab\"][active=\"true\"] { background:#484848; border:1px solid #5b5b5b; color:%2; }")
             .arg(hex(MUTED), hex(TEXT)));
    // The fourth marker takes a whole declaration or nothing: narrow pages fix the tabs at 79 px,
    // wider ones let the label set the width. Each arg call fills the lowest markers left, so the
    // calls must keep the order of the numbers.
    rule(QString("QPushButton[cls=\"pattern-tab\"] { background:%1; border:1px solid %2; padding:4px 12px; min-height:%3px; %4 }"
                 "QPushButton[cls=\"pattern-tab\"][active=\"true\"] { border:1px solid %5; background:%6; color:%7; }")
             .arg(hex(PANEL), hex(LINE))
             .arg(s.landscape ? 28 : 32)
             .arg(s.narrow ? "min-width:79px; max-width:79px;" : "")
             .arg(rgba(ACCENT, 0.55), rgba(ACCENT, 0.09), hex(TEXT)));
    // On narrow pages a clip is exactly 78 px wide; elsewhere 96 px is only a minimum and a long
    // label may widen it. The playing state changes colours but not the border width, so clips
    // don't move during playback.
    rule(QString("QPushButton[cls=\"clip\"] { background:%1; border:1px solid %2; border-radius:8px; padding:4px 10px;"
                 " min-height:40px; text-align:left; %3 }"
                 "QPushButton[cls=\"clip\"][playing=\"true\"] { background:%4; border:1px solid %5; }")
             .arg(hex(BOX_BG), hex(LINE))
             .arg(s.narrow ? "min-width:78px; max-width:78px;" : "min-width:96px;")
             .arg(rgba(ACCENT, 0.25), hex(ACCENT)));
    rule(QString("QPushButton[cls=\"mute\"], QPushButton[cls=\"solo\"] { min-width:26px; max-width:26px; min-height:24px;"
                 " padding:0; border:1px solid %1; border-radius:5px; font-size:11px; font-weight:700; color:%2; }")
             .arg(hex(LINE), hex(MUTED)));
    // Muting shows in the drum colour and soloing in the accent, which keeps the two states apart
    // at a glance.
    rule(QString("QPushButton[cls=\"mute\"][muted=\"true\"] { color:%1; background:%2; }").arg(hex(DRUM), rgba(DRUM, 0.12)));
    rule(QString("QPushButton[cls=\"solo\"][soloed=\"true\"] { color:%1; background:%2; }")
             .arg(hex(ACCENT), rgba(ACCENT, 0.15)));
    // The sequence view's own buttons.
    rule(QString("#track-select { background:transparent; border:none; padding:0; min-height:0; text-align:left; }"
                 "#track-select:hover { background:rgba(255,255,255,0.04); }"
                 "#track-mute, #track-solo { min-width:26px; max-width:26px; min-height:24px; max-height:24px; padding:0;"
                 " border:1px solid %1; border-radius:5px; font-size:11px; font-weight:700; color:%2; }")
             .arg(hex(LINE), hex(MUTED)));
    rule(QString("#track-mute[muted=\"true\"] { color:%1; background:%2; }").arg(hex(DRUM), rgba(DRUM, 0.12)));
    rule(QString("#track-solo[soloed=\"true\"] { color:%1; background:%2; }").arg(hex(ACCENT), rgba(ACCENT, 0.15)));
    // With a 2 px margin on both sides, the handle fills 6 of the bar's 10 px. Its minimum length
    // of 30 px keeps it easy to grab when the content is very long, and the zero-sized line
    // controls remove the arrow buttons.
    rule(QString("QScrollBar:vertical { width:10px; background:%1; margin:0; }"
                 "QScrollBar::handle:vertical { background:#4a4a4a; border-radius:4px; min-height:30px; margin:2px; }"
                 "QScrollBar:horizontal { height:10px; background:%1; margin:0; }"
                 "QScrollBar::handle:horizontal { background:#4a4a4a; border-radius:4px; min-width:30px; margin:2px; }"
                 "QScrollBar::add-line, QScrollBar::sub-line { width:0; height:0; }"
                 "QScrollBar::add-page, QScrollBar::sub-page { background:transparent; }")
             .arg(hex(BG)));
    // Bars marked thin take these values wherever the rule stands, since the property makes the
    // selector more specific than the general one.
    rule("QScrollBar[thin=\"true\"]:horizontal { height:6px; background:transparent; }"
         "QScrollBar[thin=\"true\"]::handle:horizontal { background:#4a4a4a; border-radius:3px; min-width:30px; }"
         "QScrollBar[thin=\"true\"]::add-line, QScrollBar[thin=\"true\"]::sub-line { width:0; }");

    // Fields.
    rule(QString("QLineEdit, QComboBox, QSpinBox { background:%1; border:1px solid %2; border-radius:6px; min-height:30px;"
                 " padding:0 8px; color:%3; selection-background-color:%4; }")
             .arg(hex(BG), hex(LINE), hex(TEXT), hex(ACCENT)));
    rule("#instrument-search { min-height:34px; }");
    rule("QComboBox::drop-down { border:none; width:18px; }");
    // The open list is a view of its own inside the combo box, so the field's colours have to be
    // given to it separately.
    rule(QString("QComboBox QAbstractItemView { background:%1; border:1px solid %2; selection-background-color:%3; color:%4; }")
             .arg(hex(PANEL), hex(LINE), rgba(ACCENT, 0.3), hex(TEXT)));

    // Sliders: the accent, or the track's colour where the view sets one.
    rule(QString("QSlider::groove:horizontal { height:4px; background:%1; border-radius:2px; }"
                 "QSlider::sub-page:horizontal { background:%2; border-radius:2px; }"
                 "QSlider::handle:horizontal { background:%3; width:12px; margin:-5px 0; border-radius:6px; }"
                 "QSlider::groove:vertical { width:4px; background:%1; border-radius:2px; }"
                 "QSlider::add-page:vertical { background:%2; border-radius:2px; }"
                 "QSlider::handle:vertical { background:%3; height:12px; margin:0 -5px; border-radius:6px; }")
             .arg(hex(LINE), hex(ACCENT), hex(TEXT)));
    rule(QString("QCheckBox::indicator:checked { background:%1; border:1px solid %1; border-radius:3px; }"
                 "QCheckBox::indicator:unchecked { background:%2; border:1px solid %3; border-radius:3px; }")
             .arg(hex(ACCENT), hex(BG), hex(LINE)));

    // Library rows and mixer strips.
    rule("QWidget[cls=\"library-row\"] { border-radius:8px; }"
         "QWidget[cls=\"library-row\"]:hover { background:rgba(255,255,255,0.04); }");
    rule("#library-name { font-weight:600; }");
    // Fixes both dimensions, giving a square of 28 px inside the border; the base padding and
    // minimum height would stretch it.
    rule(QString("QPushButton[variant=\"add\"] { min-width:28px; max-width:28px; min-height:28px; max-height:28px; padding:0;"
                 " border:1px solid %1; border-radius:7px; font-size:16px; color:%2; }")
             .arg(hex(LINE), hex(MUTED)));
    rule(QString("QLabel[cls=\"group-heading\"] { color:%1; font-size:11px; font-weight:600; }").arg(hex(MUTED)));
    rule(QString("QWidget[cls=\"strip\"] { background:%1; border-radius:6px; }").arg(hex(STRIP_BG)));
    rule(QString("QLabel[cls=\"mono\"] { %1 }").arg(mono));
    rule(QString("QLabel[cls=\"readout\"] { color:%1; font-size:12px; }").arg(hex(MUTED)));
    (void)m;
    return css;
}

}  // namespace tembrel::ui
