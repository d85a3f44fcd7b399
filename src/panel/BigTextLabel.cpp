/*
 * Paints a plain-text label through the shared GlyphCache when the cache suits the font, inside
 * the contents rect less the margin, with the label's alignment and wrapping. Every other case
 * goes to QLabel::paintEvent.
 */
#include "panel/BigTextLabel.h"

#include "panel/GlyphCache.h"

#include <QPainter>
#include <QStyle>
#include <QTextDocument>

BigTextLabel::BigTextLabel(const QString& text, QWidget* parent, GlyphCache* cache)
    : QLabel(text, parent), m_cache(cache) {}

void BigTextLabel::paintEvent(QPaintEvent* event) {
    // AutoText counts as plain only when Qt::mightBeRichText says it is not rich.
    const bool plain = textFormat() == Qt::PlainText ||
                       (textFormat() == Qt::AutoText && !Qt::mightBeRichText(text()));
    // An indent and a pixmap are QLabel's to place.
    if (!m_cache || !plain || text().isEmpty() || indent() > 0 || !pixmap().isNull() ||
        !GlyphCache::suits(font(), devicePixelRatioF())) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    drawFrame(&painter);
    QRect area = contentsRect();
    const int m = margin();
    area.adjust(m, m, -m, -m);
    // visualAlignment turns leading and trailing into left and right for a right-to-left layout,
    // as drawText reads only those flags.
    int flags = int(QStyle::visualAlignment(layoutDirection(), alignment()));
    if (wordWrap())
        flags |= Qt::TextWordWrap;
    m_cache->drawText(painter, area, flags, font(), text(), palette().color(foregroundRole()));
}
