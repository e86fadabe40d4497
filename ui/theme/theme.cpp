/*
 * Turns a page size into flags and the flags into measurements, and makes the choices of colour,
 * motion and font that depend on input or on the machine.
 */
#include "ui/theme/theme.h"

#include <QFontDatabase>
#include <QApplication>

namespace tembrel::ui::theme {

// Text that QColor cannot read as a colour gives the accent.
QColor instrumentColour(const std::string& hex) {
    QColor c(QString::fromStdString(hex));
    return c.isValid() ? c : QColor::fromRgb(ACCENT);
}

// The flags overlap: a 580 by 400 page is compact, drawer, narrow and landscape at once.
SizeClass sizeClassFor(QSize page) {
    SizeClass s;
    s.wide = page.width() >= 1700;
    s.compact = page.width() <= 1200;
    s.drawer = page.width() <= 900;
    s.narrow = page.width() <= 600;
    s.landscape = page.width() > page.height() && page.height() <= 500;
    return s;
}

// Later blocks override earlier ones, so they run from wide to narrow. At 580 px, step becomes 22
// and then 23, while inspectorWidth stays at the compact 176.
Metrics metricsFor(const SizeClass& size) {
    Metrics m;
    if (size.wide) {
        m.row = 58;
        m.step = 27;
        m.libraryWidth = 250;
        m.pianoScroll = 305;
    }
    if (size.compact) {
        m.libraryWidth = 205;
        m.inspectorWidth = 176;
        m.label = 203;
        m.step = 22;
        m.nameCut = 82;
    }
    if (size.drawer) m.libraryWidth = 245;
    if (size.narrow) {
        m.header = 68;
        m.pianoScroll = 225;
        m.label = 181;
        m.row = 50;
        m.step = 23;
    }
    if (size.landscape) m.header = 52;
    return m;
}

bool reducedMotion() {
    const QByteArray forced = qgetenv("TEMBREL_REDUCED_MOTION");
    // When set, the variable decides alone: 1 reduces motion, other values keep it.
    if (!forced.isEmpty()) return forced == "1";
    // A desktop's platform theme reports its animation setting as Qt's
    // general UI effect; Qt's generic theme (no desktop) reports none, and
    // then motion stays on.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
    if (qgetenv("XDG_CURRENT_DESKTOP").isEmpty()) return false;
    return !QApplication::isEffectEnabled(Qt::UI_General);
}

namespace {
QString firstInstalled(const QStringList& families, QFontDatabase::SystemFont fallback) {
    const QStringList installed = QFontDatabase::families();
    for (const QString& f : families)
        if (installed.contains(f, Qt::CaseInsensitive)) return f;
    return QFontDatabase::systemFont(fallback).family();
}
}  // namespace

QString sansFamily() {
    // Looked up once and kept for the process; the application object must exist by the first
    // call.
    static const QString family = firstInstalled({"Segoe UI", "Arial", "DejaVu Sans"}, QFontDatabase::GeneralFont);
    return family;
}

QString monoFamily() {
    static const QString family =
        firstInstalled({"Consolas", "Courier New", "DejaVu Sans Mono"}, QFontDatabase::FixedFont);
    return family;
}

}  // namespace tembrel::ui::theme
