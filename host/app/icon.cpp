/*
 * Paints the icon in layers on one opaque image: a dark ground, a rounded panel with a vertical
 * gradient, the step grid, then the notes. Later shapes cover earlier ones, so the order of
 * drawing matters. Positions are fixed pixels that suit an ICON_SIZE of 256.
 */
#include "host/app/icon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "host/app/identity.h"

namespace tembrel::app {

QImage paintAppIcon() {
    QImage image(ICON_SIZE, ICON_SIZE, QImage::Format_RGB32);
    image.fill(QColor(0x18, 0x18, 0x18));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient glow(0, 0, 0, ICON_SIZE);
    glow.setColorAt(0, QColor(0x2a, 0x2a, 0x30));
    glow.setColorAt(1, QColor(0x14, 0x14, 0x18));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawRoundedRect(QRectF(12, 12, 232, 232), 44, 44);

    // A step-sequencer grid: four tracks of eight steps, some of them lit.
    static constexpr const char* rows[] = {"10001000", "00100010", "10101010", "01000101"};
    static const QColor lit[] = {QColor(0xff, 0x7a, 0x45), QColor(0xff, 0xc8, 0x4a), QColor(0x4a, 0xd4, 0xc8),
                                 QColor(0x8a, 0x7d, 0xff)};
    const double cell = 22, gap = 5, left = 30, top = 120;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 8; ++c) {
            // Cells repeat every 27 pixels: the last column starts at 30 + 7 * 27 = 219 and ends
            // at 241, just inside the panel's right edge at 244.
            QRectF rect(left + c * (cell + gap), top + r * (cell + gap), cell, cell);
            p.setBrush(rows[r][c] == '1' ? lit[r] : QColor(0x34, 0x34, 0x3c));
            p.drawRoundedRect(rect, 5, 5);
        }
    }

    // A beamed pair of notes above the grid.
    p.setBrush(QColor(0xf2, 0xf2, 0xf2));
    p.drawEllipse(QRectF(70, 78, 34, 26));
    p.drawEllipse(QRectF(150, 68, 34, 26));
    p.drawRect(QRectF(98, 32, 7, 60));
    p.drawRect(QRectF(178, 22, 7, 60));
    // The beam spans from the first stem's left edge, 98, to the second's right edge, 178 + 7 =
    // 185; its corners must move with the stems.
    QPainterPath beam;
    beam.moveTo(98, 32);
    beam.lineTo(185, 22);
    beam.lineTo(185, 38);
    beam.lineTo(98, 48);
    beam.closeSubpath();
    p.drawPath(beam);
    return image;
}

}  // namespace tembrel::app
