/*
 * Checks that BigTextLabel, which draws through a GlyphCache, matches a plain QLabel given the
 * same font, alignment, wrapping, margin, colour and size. render paints each label on a fixed
 * background and records the box of all pixels that differ from it. The first test compares those
 * boxes within 2 pixels and allows under 1% of pixels to differ strongly. The second counts
 * cache.made() as text, colour and type size change. The third checks bytes() against the cache's
 * bound.
 */
#include "panel/BigTextLabel.h"
#include "panel/GlyphCache.h"

#include <QFont>
#include <QImage>
#include <QLabel>

#include <gtest/gtest.h>

#include <cstdlib>

// The panel's large type comes from the glyph cache: it must land where
// QLabel would draw it, in the same colour, and be made once.

namespace {

// ink starts as an empty QRect and grows by uniting 1x1 rects, so it stays empty when no pixel
// differs from the background.
struct Drawn {
    QImage image;
    QRect ink; // the pixels that differ from the background
};

constexpr QRgb kBackground = 0xffd4d0c8;

Drawn render(QLabel& label) {
    // Filling with the Window colour makes every untouched pixel exactly kBackground, so the exact
    // comparison below finds only the text.
    label.setAutoFillBackground(true);
    QPalette p = label.palette();
    p.setColor(QPalette::Window, QColor::fromRgb(kBackground));
    label.setPalette(p);
    Drawn d;
    // RGB32 makes pixel() return opaque 0xffRRGGBB values, which is the form kBackground and the
    // colour check use.
    d.image = label.grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < d.image.height(); ++y)
        for (int x = 0; x < d.image.width(); ++x)
            if (d.image.pixel(x, y) != kBackground)
                d.ink |= QRect(x, y, 1, 1);
    return d;
}

// Both label types get identical settings, so any difference in their drawings comes from how they
// paint the text.
template <class Label> void setUp(Label& l, const QFont& font, Qt::Alignment alignment, bool wrap, QColor color) {
    l.setFont(font);
    l.setAlignment(alignment);
    l.setWordWrap(wrap);
    l.setTextFormat(Qt::PlainText);
    l.setMargin(2);
    QPalette p = l.palette();
    p.setColor(QPalette::WindowText, color);
    l.setPalette(p);
    l.resize(900, 420);
}

QFont panelFont(int pixels, bool bold) {
    QFont f(QStringLiteral("Carlito"));
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

// Share of pixels whose channels differ by more than a quarter of their range.
double differing(const QImage& a, const QImage& b) {
    // Images of different sizes count as wholly different.
    if (a.size() != b.size())
        return 1.0;
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            // 64 is a quarter of the 0 to 255 channel range, so small antialiasing differences at
            // glyph edges are not counted.
            if (std::abs(qRed(p) - qRed(q)) > 64 || std::abs(qGreen(p) - qGreen(q)) > 64 ||
                std::abs(qBlue(p) - qBlue(q)) > 64)
                ++n;
        }
    // For a 900x420 label this divides by 378000 pixels, so the 0.01 limit allows up to 3780
    // strongly differing pixels.
    return double(n) / double(a.width() * a.height());
}

struct Case {
    const char* name;
    const char* text;
    int pixels;
    bool bold;
    Qt::Alignment alignment;
    bool wrap;
    QRgb color;
};

const Case kCases[] = {
    {"bib, centred", "12345", 240, true, Qt::AlignHCenter | Qt::AlignTop, false, 0xff000000},
    {"name with accents, left", "Inês Gonçalves Jardim", 70, true, Qt::AlignLeft | Qt::AlignTop, false,
     0xff404040},
    {"remark, wrapped and centred", "Entrega ANULADA: recolha o dorsal 4321.", 90, true,
     Qt::AlignHCenter | Qt::AlignTop, true, 0xff1e6b1e},
    {"cue with a symbol from another face", "\u2714 ENTREGAR", 110, true, Qt::AlignCenter, false, 0xffffffff},
    {"right, bottom", "Prova 10 km", 80, false, Qt::AlignRight | Qt::AlignBottom, false, 0xff000080},
};

} // namespace

TEST(BigTextLabel, DrawsLargeTextWhereQLabelDoesInItsColour) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const QString text = QString::fromUtf8(c.text);
        GlyphCache cache;
        QLabel plain(text, nullptr);
        BigTextLabel cached(text, nullptr, &cache);
        setUp(plain, panelFont(c.pixels, c.bold), c.alignment, c.wrap, QColor::fromRgba(c.color));
        setUp(cached, panelFont(c.pixels, c.bold), c.alignment, c.wrap, QColor::fromRgba(c.color));
        const Drawn want = render(plain);
        const Drawn got = render(cached);
        // If made() were 0, the comparison would only show QLabel matching itself.
        ASSERT_GT(cache.made(), 0) << "the cache drew nothing";
        ASSERT_FALSE(want.ink.isEmpty());
        EXPECT_LE(std::abs(got.ink.left() - want.ink.left()), 2);
        EXPECT_LE(std::abs(got.ink.top() - want.ink.top()), 2);
        EXPECT_LE(std::abs(got.ink.right() - want.ink.right()), 2);
        EXPECT_LE(std::abs(got.ink.bottom() - want.ink.bottom()), 2);
        EXPECT_LT(differing(want.image, got.image), 0.01);
        // Where the glyphs are solid, the ink is the label's colour itself.
        bool found = false;
        for (int y = got.ink.top(); y <= got.ink.bottom() && !found; ++y)
            for (int x = got.ink.left(); x <= got.ink.right() && !found; ++x)
                found = got.image.pixel(x, y) == (c.color | 0xff000000);
        EXPECT_TRUE(found) << "no pixel in the label's own colour";
    }
}

TEST(BigTextLabel, MakesEachGlyphOnceAndLeavesSmallTypeToTheToolkit) {
    GlyphCache cache;
    BigTextLabel bib(QStringLiteral("1111"), nullptr, &cache);
    setUp(bib, panelFont(240, true), Qt::AlignHCenter, false, Qt::black);
    render(bib);
    // "1111" needs one glyph image. "1221" adds only the 2, giving 2. White text then needs both
    // digits again, giving 4, so the colour is part of what the cache keys on.
    EXPECT_EQ(cache.made(), 1) << "four ones are one glyph";
    bib.setText(QStringLiteral("1221"));
    render(bib);
    EXPECT_EQ(cache.made(), 2);
    // Another colour is another image.
    QPalette p = bib.palette();
    p.setColor(QPalette::WindowText, Qt::white);
    bib.setPalette(p);
    render(bib);
    EXPECT_EQ(cache.made(), 4);

    BigTextLabel caption(QStringLiteral("Nome:"), nullptr, &cache);
    setUp(caption, panelFont(20, false), Qt::AlignLeft, false, Qt::black);
    const Drawn small = render(caption);
    EXPECT_FALSE(small.ink.isEmpty());
    // The 20-pixel caption still draws ink, but made() stays 4, so small type does not go through
    // the cache.
    EXPECT_EQ(cache.made(), 4) << "type the toolkit caches went through the panel's cache";
}

TEST(BigTextLabel, KeepsWithinItsBoundAndStillDrawsWhatItCannotKeep) {
    // Room for about one 240-pixel digit.
    GlyphCache cache(120 * 1024);
    BigTextLabel bib(QStringLiteral("0123456789"), nullptr, &cache);
    setUp(bib, panelFont(240, true), Qt::AlignLeft, false, Qt::black);
    bib.resize(1400, 300);
    QLabel plain(QStringLiteral("0123456789"), nullptr);
    setUp(plain, panelFont(240, true), Qt::AlignLeft, false, Qt::black);
    plain.resize(1400, 300);
    const Drawn got = render(bib);
    EXPECT_LE(cache.bytes(), 120 * 1024);
    EXPECT_LT(differing(render(plain).image, got.image), 0.01);

    // A glyph larger than the whole cache is drawn all the same.
    GlyphCache tiny(1024);
    BigTextLabel big(QStringLiteral("8"), nullptr, &tiny);
    setUp(big, panelFont(240, true), Qt::AlignLeft, false, Qt::black);
    EXPECT_FALSE(render(big).ink.isEmpty());
    // The 240-pixel "8" is drawn even though the 1024-byte cache stores nothing.
    EXPECT_EQ(tiny.bytes(), 0);
}
