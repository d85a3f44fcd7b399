#pragma once

#include <QColor>
#include <QWidget>

// A rectangle with a solid fill: the coloured verdict surface behind the frame.
class Shape : public QWidget {
    Q_OBJECT
public:
    explicit Shape(QWidget* parent = nullptr);

    QColor FillColor() const { return m_fill; }
    void setFillColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_fill{192, 192, 192};
};
