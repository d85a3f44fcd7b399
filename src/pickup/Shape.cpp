#include "pickup/Shape.h"

#include <QPaintEvent>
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

void Shape::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), m_fill);
    if (!m_hatched)
        return;
    // Stripes as wide as a finger, readable from across the desk; drawn from
    // the widget's corner so that partial repaints line up.
    const int stripe = 28;
    const int period = stripe * 3;
    QPen pen(QColor(255, 255, 255, 150), stripe);
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    painter.setClipRect(event->rect());
    const int span = width() + height();
    for (int x = -height(); x < span; x += period)
        painter.drawLine(x, height(), x + height(), 0);
}
