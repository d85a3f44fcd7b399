#include "panel/Shape.h"

#include <QBrush>
#include <QImage>
#include <QPaintEvent>
#include <QPen>
#include <QPainter>

Shape::Shape(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void Shape::setFillColor(const QColor& color) {
    if (color == m_fill)
        return;
    m_fill = color;
    update();
}

void Shape::setHatched(bool hatched) {
    if (hatched == m_hatched)
        return;
    m_hatched = hatched;
    update();
}

namespace {
// One period of the stripes, the same in both directions at 45 degrees:
// tiled from the widget's corner, partial repaints line up, and a repaint
// costs one fill instead of stroking wide lines across the whole band.
QImage stripeTile() {
    const int stripe = 28; // as wide as a finger, readable from across the desk
    const int period = stripe * 3;
    QImage tile(period, period, QImage::Format_ARGB32_Premultiplied);
    tile.fill(Qt::transparent);
    QPainter p(&tile);
    QPen pen(QColor(255, 255, 255, 150), stripe);
    pen.setCapStyle(Qt::FlatCap);
    p.setPen(pen);
    // Each stripe runs on past the tile, so that its flat ends lie outside;
    // the neighbours' stripes reach into the tile at its corners.
    for (int x = -period; x <= period; x += period)
        p.drawLine(x - period, 2 * period, x + 2 * period, -period);
    return tile;
}
} // namespace

void Shape::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), m_fill);
    if (!m_hatched)
        return;
    static const QImage tile = stripeTile();
    painter.setBrushOrigin(0, 0);
    painter.fillRect(event->rect(), QBrush(tile));
}
