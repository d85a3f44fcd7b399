/*
 * Supplies the fixed list of verdicts that the vision tool puts on the station window, plus pixel
 * measures taken from each rendered picture. The list is built once on first use and kept for the
 * whole run. Accepted-style cases share one runner's full registration data, while refusals carry
 * only the code and a remark or error text taken from DeskScan's messages. The window helpers
 * locate the cue label and the panel frame by object name. The two pixel measures work on RGB32
 * copies, so images of any format can be passed in.
 */
#include "verdict-vision/VerdictCases.h"

#include "pickup/DeskScan.h"

#include <QHash>
#include <QLabel>
#include <QPixmap>
#include <QWidget>

#include <cmath>
#include <cstdlib>

namespace {
// Every field the panel can show is filled, so the accepted layout appears complete.
Verdict registration(Verdict::Kind kind) {
    Verdict v;
    v.kind = kind;
    v.code = QStringLiteral("PK-0001");
    v.bib = QStringLiteral("1234");
    v.id = QStringLiteral("1");
    v.race = QStringLiteral("Maratona de Lisboa 2026");
    v.raceType = QStringLiteral("Maratona");
    v.name = QStringLiteral("Ana Sofia Marques");
    v.birthDate = QStringLiteral("12/04/1985");
    v.email = QStringLiteral("ana.marques@example.pt");
    v.groupName = QStringLiteral("Os Maratonistas");
    return v;
}

// Refusals leave bib, name and race empty; the in-doubt and error cases pass an empty remark and
// put their message in errorText instead.
Verdict refusal(Verdict::Kind kind, const QString& remark, const QString& errorText = QString()) {
    Verdict v;
    v.kind = kind;
    v.code = QStringLiteral("PK-0001");
    v.remark = remark;
    v.errorText = errorText;
    return v;
}

std::vector<VerdictCase> makeCases() {
    using K = Verdict::Kind;
    Verdict provisional = registration(K::Accepted);
    provisional.provisional = true;
    provisional.remark = QStringLiteral("Registada neste posto.");
    Verdict collected = registration(K::AlreadyCollected);
    // A fixed collection time keeps the AlreadyCollected picture identical from run to run.
    collected.stampedAt = QDateTime(QDate(2026, 3, 5), QTime(9, 7));
    Verdict undone = registration(K::Undone);
    undone.remark = QStringLiteral("Entrega anulada neste posto.");
    // This order is the order of the contact-sheet cells, because contactSheet takes caption i
    // from VerdictCases()[i].
    return {
        {"accepted", "Accepted", Request::HandOut, registration(K::Accepted)},
        {"reshown", "Reshown", Request::HandOut, registration(K::Reshown)},
        {"provisional", "Accepted, provisional", Request::HandOut, provisional},
        {"collected", "AlreadyCollected", Request::AlreadyHandedOut, collected},
        {"cancelled", "Cancelled", Request::DoNotHandOut, refusal(K::Cancelled, DeskScan::kCancelledMessage)},
        {"not-found", "NotFound", Request::DoNotHandOut, refusal(K::NotFound, DeskScan::kNotFoundMessage)},
        {"in-doubt", "InDoubt", Request::DoNotHandOut,
         refusal(K::InDoubt, QString(), DeskScan::kUnconfirmedMessage)},
        {"error", "Error", Request::DoNotHandOut, refusal(K::Error, QString(), DeskScan::kNotStampedMessage)},
        {"undone", "Undone", Request::TakeBack, undone},
    };
}
} // namespace

const std::vector<VerdictCase>& VerdictCases() {
    // A function-local static is initialised once, on the first call, and reused after that.
    static const std::vector<VerdictCase> cases = makeCases();
    return cases;
}

QImage GrabWindow(QWidget& window) {
    // RGB32 lets the measures below read every scanline directly as QRgb values.
    return window.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QRect CueRect(const QWidget& window) {
    const auto* cue = window.findChild<QLabel*>(QStringLiteral("LBsinal"));
    // An empty rectangle stands for a missing or hidden cue; TwoMainColours then counts no pixels.
    if (!cue || cue->isHidden())
        return {};
    // mapTo turns the label's top-left corner into window coordinates, which match the grabbed
    // picture's pixels.
    return QRect(cue->mapTo(&window, QPoint(0, 0)), cue->size());
}

QRect CueStrip(const QWidget& window) {
    const auto* frame = window.findChild<QWidget*>(QStringLiteral("Frame1"));
    // QRect::bottom() is top + height - 1, so the strip starts one row below it: a frame from y 0
    // with height 600 gives a strip from 600 that is 168 rows tall in a 768-row window.
    const int top = frame->geometry().bottom() + 1;
    return QRect(0, top, window.width(), window.height() - top);
}

namespace {
int luma(QRgb c) {
    // Rec. 709 weights, rounded to an integer from 0 to 255; pure green (0,255,0) gives 182.4,
    // which rounds to 182.
    return int(std::lround(0.2126 * qRed(c) + 0.7152 * qGreen(c) + 0.0722 * qBlue(c)));
}
} // namespace

double LumaChangedShare(const QImage& a, const QImage& b, int levels) {
    // Pictures of different sizes, or null ones, return 0, which also avoids dividing by a pixel
    // count of zero.
    if (a.size() != b.size() || a.isNull())
        return 0;
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    qint64 changed = 0;
    for (int row = 0; row < x.height(); ++row) {
        const QRgb* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const QRgb* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            if (std::abs(luma(p[col]) - luma(q[col])) > levels)
                ++changed;
    }
    // The product is computed in 64 bits; at 1366x768 that is 1,049,088 pixels, so 10,491 changed
    // pixels give about 0.01.
    return double(changed) / (qint64(x.width()) * x.height());
}

std::pair<QColor, QColor> TwoMainColours(const QImage& image, const QRect& rect) {
    QHash<QRgb, int> counts;
    const QImage img = image.convertToFormat(QImage::Format_RGB32);
    const QRect r = rect.intersected(img.rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[line[x] | 0xff000000u];
    }
    QRgb first = 0, second = 0;
    int n1 = -1, n2 = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        // A new leader pushes the old leader into second place. For counts A 10, B 30, C 20 met in
        // that order, the result is B first and C second. On a tie, the first colour met in hash
        // order keeps its place.
        if (it.value() > n1) {
            second = first;
            n2 = n1;
            first = it.key();
            n1 = it.value();
        } else if (it.value() > n2) {
            second = it.key();
            n2 = it.value();
        }
    }
    // With a single colour in the rectangle, the second stays at the initial 0 and comes back as
    // black.
    return {QColor::fromRgb(first), QColor::fromRgb(second)};
}
