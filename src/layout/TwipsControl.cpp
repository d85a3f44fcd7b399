#include "layout/TwipsControl.h"

#include "report/AppError.h"

#include <QScreen>
#include <cmath>

int twipsToPixels(double twips, double logicalDpi) {
    return int(std::lround(twips * logicalDpi / kTwipsPerInch));
}

double pixelsToTwips(double pixels, double logicalDpi) {
    return pixels * kTwipsPerInch / logicalDpi;
}

double logicalDpiOf(const QWidget* widget) {
    const QScreen* screen = widget ? widget->screen() : nullptr;
    return screen ? screen->logicalDotsPerInch() : 96.0;
}

TwipsControl::TwipsControl(QWidget* widget, float left, float top, float width, float height)
    : m_widget(widget), m_left(left), m_top(top), m_width(width), m_height(height) {
    apply();
}

bool TwipsControl::Visible() const {
    // The control's own flag, not whether it is on screen now: a control inside
    // a window that is not shown yet still counts as visible unless it was hidden.
    if (!m_widget)
        return false;
    QWidget* parent = m_widget->parentWidget();
    return parent ? m_widget->isVisibleTo(parent) : m_widget->isVisible();
}

void TwipsControl::setLeft(float twips) {
    m_left = twips;
    apply();
}

void TwipsControl::setTop(float twips) {
    m_top = twips;
    apply();
}

void TwipsControl::setWidth(float twips) {
    if (twips < 0)
        throw AppError(ErrNo::InvalidPropertyValue, QStringLiteral("Invalid property value"));
    m_width = twips;
    apply();
}

void TwipsControl::setHeight(float twips) {
    if (twips < 0)
        throw AppError(ErrNo::InvalidPropertyValue, QStringLiteral("Invalid property value"));
    m_height = twips;
    apply();
}

void TwipsControl::setVisible(bool visible) {
    if (m_widget)
        m_widget->setVisible(visible);
}

void TwipsControl::apply() {
    if (!m_widget)
        return;
    const double dpi = logicalDpiOf(m_widget);
    // Edges are rounded, not sizes, so neighbouring controls never gap or
    // overlap by a rounding pixel.
    const int x = twipsToPixels(m_left, dpi);
    const int y = twipsToPixels(m_top, dpi);
    const int right = twipsToPixels(double(m_left) + m_width, dpi);
    const int bottom = twipsToPixels(double(m_top) + m_height, dpi);
    m_widget->setGeometry(x, y, right - x, bottom - y);
}
