/*
 * Paints the library's two 16 x 16 button pictures in code and returns them as icons. Each icon
 * holds two drawings of the same picture, a coloured one for the normal state and a grey one for
 * the disabled state.
 */
#include "Glyphs.h"

#include <QPainter>
#include <QPixmap>

namespace host {

namespace {
QPixmap Draw(const std::string& name, bool enabled) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QColor ink = enabled ? QColor(20, 60, 130) : QColor(150, 150, 150);
    if (name == "glyphPesquisa") {
        p.setPen(QPen(ink, 2));
        p.setBrush(enabled ? QColor(200, 225, 255) : QColor(230, 230, 230));
        p.drawEllipse(QRectF(2, 2, 8, 8));
        p.setPen(QPen(ink, 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(10, 10), QPointF(14, 14));
    } else {
        p.setPen(QPen(ink, 1));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(1.5, 2.5, 13, 12));
        p.fillRect(QRectF(2, 3, 12, 3), enabled ? QColor(190, 40, 40) : QColor(170, 170, 170));
        p.setPen(ink);
        // Two rows of three day cells: x starts at 3.5, 7 and 10.5, y at 7.5 and 10.5, so the last
        // ends at (12.5, 12), inside the frame.
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 3; ++c) p.drawRect(QRectF(3.5 + c * 3.5, 7.5 + r * 3, 2, 1.5));
    }
    return pm;
}
}  // namespace

QIcon BuiltInGlyph(const std::string& name) {
    // Draw paints the calendar for every name but the magnifier's, so unknown names must be
    // stopped here.
    if (name != "glyphPesquisa" && name != "glyphCalendario") return {};
    QIcon icon;
    icon.addPixmap(Draw(name, true), QIcon::Normal);
    icon.addPixmap(Draw(name, false), QIcon::Disabled);
    return icon;
}

}  // namespace host
