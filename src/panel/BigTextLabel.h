#pragma once

#include <QLabel>

class GlyphCache;

// A label of the panel: its text, when large, is drawn from the window's
// glyph cache instead of being filled as curves at every paint. Anything the
// cache does not draw (rich text, small type, a scaled screen) is painted
// by QLabel as always.
class BigTextLabel : public QLabel {
    Q_OBJECT
public:
    BigTextLabel(const QString& text, QWidget* parent, GlyphCache* cache);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    GlyphCache* m_cache;
};
