#pragma once

#include <QColor>
#include <QWidget>

// A rectangle with a solid fill: the coloured verdict surface behind the frame.
// Hatched, it carries wide light stripes over the fill: a verdict the desk
// gave without a server, which must never be taken for a confirmed one.
class Shape : public QWidget {
    Q_OBJECT
public:
    explicit Shape(QWidget* parent = nullptr);

    QColor FillColor() const { return m_fill; }
    void setFillColor(const QColor& color);
    bool hatched() const { return m_hatched; }
    void setHatched(bool hatched);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_fill{192, 192, 192};
    bool m_hatched = false;
};
