#pragma once

#include <QCache>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QPointF>
#include <QString>

class QFont;
class QPainter;
class QRawFont;
class QRect;

// Images of glyphs at the panel's sizes, in the colours they are drawn in.
// The toolkit caches the images of glyphs only up to 64 pixels; text any
// larger (the bib is 240 pixels at 1366x768) is filled as curves at every
// paint, and that alone took about 2 ms of each verdict. A bib's digits, a
// name's letters and the few colours of the panel recur from one verdict to
// the next, so after the first verdicts each glyph is a copy of pixels.
class GlyphCache {
public:
    // Text below this size is left to the toolkit, which caches it itself.
    static constexpr int kFromPixels = 64;
    // Bytes of images kept; the least recently drawn go first. A bib's ten
    // digits at 240 pixels take about 1.2 MB.
    static constexpr int kDefaultBytes = 3 * 1024 * 1024;

    explicit GlyphCache(int maxBytes = kDefaultBytes);

    // Whether text in this font on a device of this pixel ratio is drawn here.
    static bool suits(const QFont& font, qreal devicePixelRatio);

    // Lays the text out in the rectangle as QPainter::drawText(rect, flags,
    // text) would (horizontal and vertical alignment, word wrap) and draws
    // it in the colour.
    void drawText(QPainter& painter, const QRect& rect, int flags, const QFont& font, const QString& text,
                  const QColor& color);

    int bytes() const { return m_images.totalCost(); }
    // Images made, for the benchmarks: a glyph drawn twice is made once.
    qint64 made() const { return m_made; }

private:
    struct Key {
        QString family;
        QString style;
        qreal pixelSize;
        int weight;
        int fontStyle;
        quint32 glyph;
        QRgb color;
        bool operator==(const Key&) const = default;
        friend size_t qHash(const Key& k, size_t seed = 0) noexcept {
            return qHashMulti(seed, k.family, k.style, k.pixelSize, k.weight, k.fontStyle, k.glyph, k.color);
        }
    };
    struct Glyph {
        QImage image;   // premultiplied, in the key's colour
        QPointF offset; // of the image's top left from the glyph's origin
    };
    const Glyph* glyph(const QRawFont& font, quint32 index, const QColor& color);

    QCache<Key, Glyph> m_images;
    qint64 m_made = 0;
};
