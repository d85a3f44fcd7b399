#pragma once

#include "layout/LayoutControl.h"

#include <QPointer>
#include <QWidget>

// Twips per inch.
constexpr double kTwipsPerInch = 1440.0;

// Converts twips to device-independent pixels through the screen's logical DPI.
int twipsToPixels(double twips, double logicalDpi);
double pixelsToTwips(double pixels, double logicalDpi);
// The logical DPI of the screen the widget is on (96 when there is none).
double logicalDpiOf(const QWidget* widget);

// A widget whose geometry is kept in twips. The twips values are the source of
// truth; the widget's pixel geometry is always recomputed from them, so
// repeated layout passes never drift by pixel rounding. Positions are relative
// to the widget's parent (the frame for controls inside it).
class TwipsControl : public LayoutControl {
public:
    TwipsControl(QWidget* widget, float left, float top, float width, float height);

    QWidget* widget() const { return m_widget; }

    float Left() const override { return m_left; }
    float Top() const override { return m_top; }
    float Width() const override { return m_width; }
    float Height() const override { return m_height; }
    bool Visible() const override;

    void setLeft(float twips) override;
    void setTop(float twips) override;
    void setWidth(float twips) override;
    void setHeight(float twips) override;
    void setVisible(bool visible) override;

    // Re-applies the twips geometry, e.g. after the screen's DPI changed.
    void apply();

private:
    QPointer<QWidget> m_widget;
    float m_left, m_top, m_width, m_height;
};
