#include "layout/PanelFit.h"

#include "layout/DesignGeometry.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QLabel>
#include <QRect>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Pixels kept free between two texts and between a text and the frame's edge.
constexpr int kGap = 3;
constexpr int kMaxRemarkLines = 2;
// Each retry of the vertical fitting takes this share off the large fonts.
constexpr double kShrinkStep = 0.85;
constexpr int kMaxAttempts = 12;

double designPoints(const QLabel* label) {
    const DesignFont* f = FindDesignFont(label->objectName().toLatin1().constData());
    return f ? f->pointSize : label->font().pointSizeF();
}

QFont withPoints(const QLabel* label, double points) {
    QFont font = label->font();
    font.setPointSizeF(points);
    return font;
}

bool shown(const QWidget* w) {
    return w && w->parentWidget() && w->isVisibleTo(w->parentWidget());
}

bool hasText(const QLabel* l) {
    return shown(l) && !l->text().isEmpty();
}

// Lines the text takes when wrapped at `width`, or 0 when a word is wider.
int wrappedLines(const QFont& font, const QString& text, int width) {
    const QFontMetricsF fm(font);
    const QRectF r = fm.boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWordWrap | Qt::AlignHCenter, text);
    if (r.width() > width)
        return 0;
    return std::max(1, int(std::lround(r.height() / fm.lineSpacing())));
}

// The vertical extent of the ink, relative to the label's top, for a text
// drawn from the top in `lines` lines.
struct Ink {
    double top = 0, bottom = 0;
};

Ink inkOf(const QLabel* label, int lines) {
    const QFontMetricsF fm(label->font());
    const QRectF tight = fm.tightBoundingRect(label->text());
    return {fm.ascent() + tight.top(), (lines - 1) * fm.lineSpacing() + fm.ascent() + tight.bottom()};
}

// Largest size from `start` down to `floor` at which the text fits `width`
// on one line (or on at most kMaxRemarkLines when `wrap`); `lines` gets the
// line count. Falls back to the floor.
double fittingPoints(const QLabel* label, double start, double floor, int width, bool wrap, int* lines) {
    const QString text = label->text();
    const double full = QFontMetricsF(withPoints(label, start)).horizontalAdvance(text);
    if (full <= width) {
        *lines = 1;
        return start;
    }
    // The width scales with the size: begin the search near the answer.
    const double guess = start * (wrap ? kMaxRemarkLines : 1) * width / full;
    double pt = std::clamp(std::floor(guess * 2) / 2 + 0.5, floor, start);
    for (;; pt = std::max(floor, pt - 0.5)) {
        const QFont font = withPoints(label, pt);
        if (QFontMetricsF(font).horizontalAdvance(text) <= width) {
            *lines = 1;
            return pt;
        }
        if (wrap) {
            const int n = wrappedLines(font, text, width);
            if (n > 0 && n <= kMaxRemarkLines) {
                *lines = n;
                return pt;
            }
        }
        if (pt <= floor) {
            *lines = wrap ? std::max(1, wrappedLines(font, text, width)) : 1;
            return floor;
        }
    }
}

// One text, or one data row, in the top-to-bottom order of the frame.
struct Element {
    std::vector<QWidget*> widgets;
    std::vector<int> baseTops;        // where the resize pass put each widget
    double inkTop = 0, inkBottom = 0; // in frame coordinates, at the base tops
    int left = 0, right = 0;          // horizontal extent, for overlap
    bool movable = true;
    int shift = 0;

    double top() const { return inkTop + shift; }
    double bottom() const { return inkBottom + shift; }
    bool overlaps(const Element& o) const { return left < o.right && o.left < right; }
};

void addLabel(Element& e, QLabel* label, int lines) {
    const Ink ink = inkOf(label, lines);
    const QRect g = label->geometry();
    const double top = g.top() + ink.top;
    const double bottom = g.top() + ink.bottom;
    if (e.widgets.empty()) {
        e.inkTop = top;
        e.inkBottom = bottom;
        e.left = g.left();
        e.right = g.right() + 1;
    } else {
        e.inkTop = std::min(e.inkTop, top);
        e.inkBottom = std::max(e.inkBottom, bottom);
        e.left = std::min(e.left, g.left());
        e.right = std::max(e.right, g.right() + 1);
    }
    e.widgets.push_back(label);
    e.baseTops.push_back(g.top());
}

// The label grows to hold its whole text block, so that nothing is clipped
// at its bottom edge.
void growToText(QLabel* label, int lines) {
    if (label->text().isEmpty())
        return;
    const Ink ink = inkOf(label, lines);
    const QFontMetricsF fm(label->font());
    const int needed = int(std::ceil(std::max(ink.bottom, (lines - 1) * fm.lineSpacing() + fm.height()))) + 1;
    if (label->height() < needed)
        label->resize(label->width(), needed);
}

// Spreads the elements so that overlapping ones keep kGap between their ink,
// pushing down first and then pulling up from `bottomLimit`. False when the
// texts do not fit between `topLimit` and `bottomLimit`.
bool stack(std::vector<Element>& elements, double topLimit, double bottomLimit) {
    const std::size_t n = elements.size();
    for (std::size_t i = 0; i < n; ++i) {
        Element& e = elements[i];
        if (!e.movable)
            continue;
        double needed = topLimit;
        for (std::size_t j = 0; j < i; ++j)
            if (elements[j].overlaps(e))
                needed = std::max(needed, elements[j].bottom() + kGap);
        if (e.top() < needed)
            e.shift += int(std::ceil(needed - e.top()));
    }
    std::vector<double> cap(n, bottomLimit);
    for (std::size_t k = n; k-- > 0;) {
        Element& e = elements[k];
        if (e.bottom() > cap[k]) {
            if (!e.movable)
                return false;
            e.shift -= int(std::ceil(e.bottom() - cap[k]));
        }
        for (std::size_t j = 0; j < k; ++j)
            if (elements[j].overlaps(e))
                cap[j] = std::min(cap[j], e.top() - kGap);
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (elements[i].top() < topLimit)
            return false;
        for (std::size_t j = 0; j < i; ++j)
            if (elements[j].overlaps(elements[i]) && elements[i].top() < elements[j].bottom() + kGap)
                return false;
    }
    return true;
}

struct LargeLabel {
    QLabel* label;
    bool wrap;
    int lines = 1;
};

// The cue's strip: a little band is left above it, under the frame's
// edge, and more below it, where the band meets the screen's edge, so that
// the band still reads as one colour all around.
constexpr int kCueGapAbove = 4;
constexpr int kCueGapBelow = 16;
constexpr int kMinCuePixels = 12;

// The backing's margin above and below the text: a twelfth of the type size.
int cuePadding(int pixelSize) {
    return std::max(1, pixelSize / 12);
}

// The cue's text in the strip below the frame, centred, its backing half a
// line wider than the text on each side: the largest type whose backing the
// strip holds, smaller only when the text would be wider than the window.
void fitCue(QLabel* cue, const QWidget* frame) {
    const QWidget* window = cue->parentWidget();
    if (!window || cue->text().isEmpty())
        return;
    const int top = frame->geometry().bottom() + 1 + kCueGapAbove;
    const int strip = window->height() - kCueGapBelow - top;
    const int widthLimit = window->width() - 2 * kGap;
    QFont font = cue->font();
    for (int px = std::max(kMinCuePixels, strip);; --px) {
        font.setPixelSize(px);
        const QFontMetrics fm(font);
        const bool fitsHeight = fm.height() + 2 * cuePadding(px) <= strip;
        const bool fitsWidth = fm.horizontalAdvance(cue->text()) + fm.height() <= widthLimit;
        if ((fitsHeight && fitsWidth) || px <= kMinCuePixels)
            break;
    }
    cue->setFont(font);
    const QFontMetrics fm(font);
    const int height = fm.height() + 2 * cuePadding(font.pixelSize());
    const int width = std::min(widthLimit, fm.horizontalAdvance(cue->text()) + fm.height());
    cue->setAlignment(Qt::AlignCenter);
    cue->setGeometry((window->width() - width) / 2, top + std::max(0, (strip - height) / 2), width, height);
}

} // namespace

void FitPanel(const PanelFitControls& c) {
    if (!c.frame)
        return;
    if (c.LBsinal)
        fitCue(c.LBsinal, c.frame);
    const QRect inner = c.frame->contentsRect();
    const int left = inner.left() + kGap;
    const int width = std::max(1, inner.width() - 2 * kGap);

    LargeLabel large[] = {
        {c.FXDorsal_No, false}, {c.LBobs, true}, {c.FXProva_Tipo, false}, {c.FXProva, false}};
    std::vector<int> largeTops;
    for (const LargeLabel& l : large)
        largeTops.push_back(l.label->y());

    // Rows: the values take their text's width; the block moves left when a
    // value would cross the right edge, and the values shrink when that is
    // not enough.
    int rowRight = 0;
    int rowLeft = inner.right();
    for (std::size_t i = 0; i < 4; ++i) {
        QLabel* value = c.values[i];
        value->setFont(withPoints(value, designPoints(value)));
        value->resize(value->sizeHint().width(), value->height());
        if (shown(c.captions[i]) || hasText(value)) {
            rowLeft = std::min(rowLeft, c.captions[i]->x());
            rowRight = std::max(rowRight, value->x() + (value->text().isEmpty() ? 0 : value->width()));
            rowRight = std::max(rowRight, c.captions[i]->geometry().right() + 1);
        }
    }
    const int rightEdge = inner.right() + 1 - kGap;
    if (rowRight > rightEdge) {
        const int move = std::min(rowRight - rightEdge, std::max(0, rowLeft - left));
        for (std::size_t i = 0; i < 4; ++i) {
            c.captions[i]->move(c.captions[i]->x() - move, c.captions[i]->y());
            c.values[i]->move(c.values[i]->x() - move, c.values[i]->y());
        }
        for (QLabel* value : c.values) {
            if (value->text().isEmpty())
                continue;
            double pt = designPoints(value);
            while (value->x() + value->sizeHint().width() > rightEdge && pt > kReadableRowPoints) {
                pt = std::max(kReadableRowPoints, pt - 0.5);
                value->setFont(withPoints(value, pt));
            }
            value->resize(value->sizeHint().width(), value->height());
        }
    }
    for (std::size_t i = 0; i < 4; ++i) {
        growToText(c.captions[i], 1);
        growToText(c.values[i], 1);
    }

    std::array<int, 4> captionTops{}, valueTops{};
    for (std::size_t i = 0; i < 4; ++i) {
        captionTops[i] = c.captions[i]->y();
        valueTops[i] = c.values[i]->y();
    }

    double scale = 1.0;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt, scale *= kShrinkStep) {
        for (std::size_t i = 0; i < 4; ++i) {
            c.captions[i]->move(c.captions[i]->x(), captionTops[i]);
            c.values[i]->move(c.values[i]->x(), valueTops[i]);
        }
        for (std::size_t i = 0; i < std::size(large); ++i) {
            LargeLabel& l = large[i];
            l.label->setGeometry(left, largeTops[i], width, l.label->height());
            const double design = designPoints(l.label);
            const double start = std::max(std::min(design, kReadableLargePoints), design * scale);
            double pt = start;
            l.lines = 1;
            if (!l.label->text().isEmpty())
                pt = fittingPoints(l.label, start, std::min(design, kReadableLargePoints), width, l.wrap,
                                   &l.lines);
            l.label->setFont(withPoints(l.label, pt));
            l.label->setWordWrap(l.wrap && l.lines > 1);
            growToText(l.label, l.lines);
        }

        std::vector<Element> elements;
        Element code;
        code.movable = false;
        for (QWidget* w : {c.codeCaption, c.codeField}) {
            if (!shown(w))
                continue;
            const QRect g = w->geometry();
            code.inkTop = code.widgets.empty() ? g.top() : std::min(code.inkTop, double(g.top()));
            code.inkBottom = std::max(code.inkBottom, double(g.bottom() + 1));
            code.left = code.widgets.empty() ? g.left() : std::min(code.left, g.left());
            code.right = std::max(code.right, g.right() + 1);
            code.widgets.push_back(w);
            code.baseTops.push_back(g.top());
        }
        if (!code.widgets.empty())
            elements.push_back(code);
        for (const LargeLabel& l : large) {
            if (!hasText(l.label))
                continue;
            Element e;
            addLabel(e, l.label, l.lines);
            // Centred text: only the part the text covers can meet another.
            const double advance =
                std::min<double>(width, QFontMetricsF(l.label->font()).horizontalAdvance(l.label->text()));
            const int mid = left + width / 2;
            e.left = mid - int(std::ceil(advance / 2)) - kGap;
            e.right = mid + int(std::ceil(advance / 2)) + kGap;
            elements.push_back(e);
        }
        for (std::size_t i = 0; i < 4; ++i) {
            Element e;
            if (shown(c.captions[i]) && !c.captions[i]->text().isEmpty())
                addLabel(e, c.captions[i], 1);
            if (hasText(c.values[i]))
                addLabel(e, c.values[i], 1);
            if (!e.widgets.empty())
                elements.push_back(e);
        }

        const bool fits = stack(elements, inner.top() + kGap, inner.bottom() + 1 - kGap);
        for (const Element& e : elements)
            for (std::size_t k = 0; k < e.widgets.size(); ++k)
                e.widgets[k]->move(e.widgets[k]->x(), e.baseTops[k] + e.shift);
        if (fits)
            return;
    }
}
