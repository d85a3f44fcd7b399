/*
 * Draws text from cached, pre-coloured glyph images. drawText() lays the text out with QTextLayout
 * and asks glyph() for each glyph of each run, drawing it at its pixel-rounded position. glyph()
 * renders a missed glyph once from the raw font's alpha map into premultiplied ARGB, and stores it
 * in m_images at its byte size, so the cache evicts by memory. A glyph too large for the whole
 * cache is drawn by drawGlyphRun instead.
 */
#include "panel/GlyphCache.h"

#include <QFont>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>

#include <cmath>

GlyphCache::GlyphCache(int maxBytes) : m_images(maxBytes) {}

bool GlyphCache::suits(const QFont& font, qreal devicePixelRatio) {
    // QFontInfo gives the resolved pixel size even for a font set in points; any screen scale but
    // exactly 1.0 is refused.
    return devicePixelRatio == 1.0 && QFontInfo(font).pixelSize() >= kFromPixels;
}

const GlyphCache::Glyph* GlyphCache::glyph(const QRawFont& font, quint32 index, const QColor& color) {
    // The colour is part of the key: one glyph in two colours is two images.
    const Key key{font.familyName(), font.styleName(), font.pixelSize(), font.weight(), int(font.style()), index,
                  color.rgba()};
    if (const Glyph* g = m_images.object(key))
        return g;
    // The alpha map's format varies with the platform, hence the switch below.
    const QImage alpha = font.alphaMapForGlyph(index, QRawFont::PixelAntialiasing);
    auto g = std::make_unique<Glyph>();
    // The glyph's image starts where its outline's box does, whole pixels
    // from the origin, as the toolkit places its own cached glyphs.
    const QRectF box = font.boundingRect(index);
    g->offset = QPointF(std::floor(box.left()), std::floor(box.top()));
    g->image = QImage(alpha.size(), QImage::Format_ARGB32_Premultiplied);
    const int r = color.red(), gr = color.green(), b = color.blue(), a = color.alpha();
    for (int y = 0; y < alpha.height(); ++y) {
        auto* out = reinterpret_cast<QRgb*>(g->image.scanLine(y));
        const uchar* in = alpha.constScanLine(y);
        for (int x = 0; x < alpha.width(); ++x) {
            int coverage = 0;
            switch (alpha.format()) {
            case QImage::Format_Alpha8:
            case QImage::Format_Grayscale8:
                coverage = in[x];
                break;
            case QImage::Format_Indexed8:
                coverage = qGray(alpha.color(in[x]));
                break;
            default:
                coverage = qAlpha(alpha.pixel(x, y));
                break;
            }
            // Coverage scaled by the colour's alpha, then each channel premultiplied by it.
            // Coverage 255 with alpha 128 gives k 128; red 200 becomes 200*128/255 = 100.
            const int k = coverage * a / 255;
            out[x] = qRgba(r * k / 255, gr * k / 255, b * k / 255, k);
        }
    }
    // Counts every render, including one too large to keep.
    ++m_made;
    const int cost = int(g->image.sizeInBytes());
    // An image larger than the whole cache is not kept.
    if (cost > m_images.maxCost())
        return nullptr;
    const Glyph* kept = g.get();
    // QCache takes ownership and may delete older images to stay within its cost.
    m_images.insert(key, g.release(), cost);
    return kept;
}

void GlyphCache::drawText(QPainter& painter, const QRect& rect, int flags, const QFont& font,
                          const QString& text, const QColor& color) {
    // A line break in the text breaks the line, as it does for drawText.
    QString lines = text;
    // QTextLayout does not break at '\n'; a line separator does.
    lines.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(lines, font);
    QTextOption option;
    option.setWrapMode(flags & Qt::TextWordWrap ? QTextOption::WordWrap : QTextOption::ManualWrap);
    layout.setTextOption(option);
    // Lines a font's leading apart, as QPainter::drawText sets them.
    const qreal leading = QFontMetricsF(font).leading();
    layout.beginLayout();
    // Starting at minus the leading puts the first line at 0 and leading only between lines. Two
    // lines of 20 with leading 2 sit at 0 and 22, for a height of 42.
    qreal height = -leading;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(rect.width());
        height += leading;
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();

    qreal top = rect.top();
    // Without a vertical flag the block starts at the rect's top.
    if (flags & Qt::AlignBottom)
        top += rect.height() - height;
    else if (flags & Qt::AlignVCenter)
        top += (rect.height() - height) / 2;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        qreal left = rect.left();
        if (flags & Qt::AlignRight)
            left += rect.width() - line.naturalTextWidth();
        else if (flags & Qt::AlignHCenter)
            left += (rect.width() - line.naturalTextWidth()) / 2;
        // Rounded so every glyph of the line lands on the same whole-pixel grid as its cached
        // image.
        const QPointF origin(std::round(left - line.x()), std::round(top));
        for (const QGlyphRun& run : line.glyphRuns()) {
            const QRawFont raw = run.rawFont();
            const QList<quint32> indexes = run.glyphIndexes();
            const QList<QPointF> positions = run.positions();
            for (qsizetype k = 0; k < indexes.size(); ++k) {
                const QPointF at = origin + positions[k];
                if (const Glyph* g = glyph(raw, indexes[k], color)) {
                    // An empty image, such as a space's, draws nothing but is still a cache hit.
                    if (!g->image.isNull())
                        painter.drawImage(QPointF(std::round(at.x()) + g->offset.x(),
                                                  std::round(at.y()) + g->offset.y()),
                                          g->image);
                    continue;
                }
                // Too large to keep: drawn as the toolkit draws it.
                QGlyphRun one;
                one.setRawFont(raw);
                one.setGlyphIndexes({indexes[k]});
                one.setPositions({QPointF()});
                painter.setPen(color);
                painter.drawGlyphRun(at, one);
            }
        }
    }
}
