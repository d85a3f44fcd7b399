#include "common/StationInput.h"
#include "desk/Desk.h"
#include "panel/ResultPanel.h"
#include "panel/Shape.h"
#include "panel/VerdictColors.h"
#include "panel/VisionSimulation.h"
#include "pickup/StationFixture.h"
#include "station/StationWindow.h"
#include "verdict-vision/VerdictCases.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>

#include <map>
#include <string>

// The verdict's cue must tell the operator what to do with the bib without
// the band's colours: every verdict on the real window, at the smallest and
// the largest desk screen, as drawn and as seen with each colour vision
// deficiency and in greyscale.

namespace {
struct ScreenSize {
    int width, height;
};
// The smallest and largest desk screens; the smallest also maximised under a
// window manager's title bar, which takes height from the cue's strip.
const ScreenSize kScreens[] = {{1366, 768}, {1366, 738}, {2560, 1440}};

// The bib is what the operator reads first, from across the desk; at a
// quarter of its type size the cue still has letters over a centimetre high
// on a 1366x768 screen (about 60 px), readable at the same distance.
constexpr double kCueShareOfBib = 0.25;
// Contrast of the cue's type on its backing in every vision: WCAG 2's bar
// for text of any size.
constexpr double kCueContrast = 4.5;
// Two cues that ask different things differ in at least this share of the
// strip's pixels, by more than a quarter of the luma range: the band's own
// colours (green against orange: 9 levels in greyscale) do not count.
constexpr int kLumaLevels = 64;
constexpr double kDifferentShare = 0.01;

struct Shown {
    QString cue;
    Request request;
    std::map<Vision, QImage> strip;
};

QRect inWindow(const QWidget* w, const QWidget* window) {
    return QRect(w->mapTo(window, QPoint(0, 0)), w->size());
}
} // namespace

class CueOnWindow : public StationFixture {
protected:
    void SetUp() override {
        StationFixture::SetUp();
        window->show();
        window->setWindowState(Qt::WindowNoState);
    }
    void showVerdict(const Verdict& v) {
        Q_EMIT desk->verdict(v);
        QCoreApplication::processEvents();
    }
    QLabel* cue() const { return label("LBsinal"); }
};

TEST_F(CueOnWindow, EveryRequestHasALargeCueOfItsOwnThatReadsWithoutColour) {
    for (const ScreenSize& s : kScreens) {
        window->resize(s.width, s.height);
        const std::string screen = std::to_string(s.width) + "x" + std::to_string(s.height);
        std::vector<Shown> shown;
        for (const VerdictCase& c : VerdictCases()) {
            SCOPED_TRACE(screen + " " + c.name);
            showVerdict(c.verdict);
            QLabel* l = cue();
            ASSERT_TRUE(l->isVisible());
            ASSERT_FALSE(l->text().isEmpty());

            // Large: against the bib's type as the fit left it.
            const int cuePx = QFontInfo(l->font()).pixelSize();
            const int bibPx = QFontInfo(label("FXDorsal_No")->font()).pixelSize();
            std::printf("%-10s %-12s cue %3d px, bib %3d px: %-40s\n", screen.c_str(), c.name, cuePx, bibPx,
                        qPrintable(l->text()));
            EXPECT_GE(cuePx, kCueShareOfBib * bibPx);

            // Whole, inside the window, clear of the frame and of every text
            // of the verdict.
            const QFontMetrics fm(l->font());
            EXPECT_LE(fm.horizontalAdvance(l->text()), l->contentsRect().width()) << "clipped sideways";
            EXPECT_LE(fm.height(), l->contentsRect().height()) << "clipped";
            const QRect at = inWindow(l, window.get());
            EXPECT_TRUE(window->rect().contains(at));
            for (const char* other : {"Frame1", "FXDorsal_No", "FXProva", "FXProva_Tipo", "FXnome_union",
                                      "LBobs", "ReconnectIndicator", "ProgressLine"}) {
                const QWidget* w = window->control(QString::fromLatin1(other));
                if (w->isVisible() && at.intersects(inWindow(w, window.get())))
                    ADD_FAILURE() << "the cue overlaps " << other;
            }

            // Readable in every vision, from the pixels on the screen.
            const QImage shot = GrabWindow(*window);
            Shown seen{l->text(), c.request, {}};
            for (Vision v : kVisions) {
                const QImage sim = SimulateVision(v, shot);
                const auto [backing, type] = TwoMainColours(sim, at);
                EXPECT_GE(ContrastRatio(backing, type), kCueContrast) << VisionName(v);
                seen.strip[v] = sim.copy(CueStrip(*window));
            }
            shown.push_back(seen);
        }
        for (std::size_t i = 0; i < shown.size(); ++i)
            for (std::size_t j = i + 1; j < shown.size(); ++j) {
                if (shown[i].request == shown[j].request)
                    continue;
                SCOPED_TRACE(screen + " " + VerdictCases()[i].name + " / " + VerdictCases()[j].name);
                EXPECT_NE(shown[i].cue, shown[j].cue);
                for (Vision v : kVisions)
                    EXPECT_GE(LumaChangedShare(shown[i].strip[v], shown[j].strip[v], kLumaLevels), kDifferentShare)
                        << VisionName(v);
            }
    }
}

TEST_F(CueOnWindow, WithoutTheCueHandingOutAndRefusingLookAlike) {
    // The measure above tells a cue from the band: on the band alone, an
    // operator with deuteranopia or protanopia, or a greyscale screen, sees
    // no difference between "hand it out" and "do not".
    window->resize(1366, 768);
    std::map<std::string, std::map<Vision, QImage>> strips;
    for (const VerdictCase& c : VerdictCases()) {
        if (std::string(c.name) != "accepted" && std::string(c.name) != "cancelled")
            continue;
        showVerdict(c.verdict);
        cue()->hide();
        const QImage shot = GrabWindow(*window);
        for (Vision v : kVisions)
            strips[c.name][v] = SimulateVision(v, shot).copy(CueStrip(*window));
    }
    for (Vision v : {Vision::Deuteranopia, Vision::Protanopia, Vision::Greyscale})
        EXPECT_LT(LumaChangedShare(strips["accepted"][v], strips["cancelled"][v], kLumaLevels), kDifferentShare)
            << VisionName(v);
    EXPECT_GE(LumaChangedShare(strips["accepted"][Vision::Normal], strips["cancelled"][Vision::Normal], 0), 0.9)
        << "the bands differ in colour";
}

TEST_F(CueOnWindow, EmptyAndCheckingPanelsShowNoCue) {
    showVerdict(VerdictCases().front().verdict);
    ASSERT_TRUE(cue()->isVisible());
    Q_EMIT desk->checking(QStringLiteral("PK-0002"));
    EXPECT_FALSE(cue()->isVisible()) << "while checking";

    showVerdict(VerdictCases().front().verdict);
    ASSERT_TRUE(cue()->isVisible());
    codeFieldOf(*window)->setText(QStringLiteral("P")); // the next code being typed
    EXPECT_FALSE(cue()->isVisible()) << "on the empty panel";
    EXPECT_EQ(panelColor(), VerdictColors::EmptyGrey);
}

TEST_F(CueOnWindow, AProvisionalHandoutKeepsItsHatchAndSaysSoInTheCue) {
    const auto find = [](const char* name) {
        for (const VerdictCase& c : VerdictCases())
            if (std::string(c.name) == name)
                return c.verdict;
        ADD_FAILURE() << name;
        return Verdict();
    };
    showVerdict(find("accepted"));
    const QString live = cue()->text();
    showVerdict(find("provisional"));
    EXPECT_TRUE(window->findChild<Shape*>(QStringLiteral("Shape1"))->hatched());
    EXPECT_TRUE(remark().startsWith(ResultPanel::kProvisionalText)) << remark().toStdString();
    EXPECT_TRUE(cue()->text().startsWith(live)) << cue()->text().toStdString();
    EXPECT_TRUE(cue()->text().contains(QStringLiteral("PROVISÓRIO"))) << cue()->text().toStdString();
}

TEST_F(CueOnWindow, ARunnerFoundBySearchIsHandedOutAgainstTheDocument) {
    Verdict v = VerdictCases().front().verdict;
    ASSERT_EQ(v.kind, Verdict::Kind::Accepted);
    v.remark = QStringLiteral("Entrega confirmada depois de uma falha de ligação.");
    showVerdict(v);
    EXPECT_FALSE(remark().contains(ResultPanel::kConfirmIdentityText)) << "a scanned code needs no document";

    v.foundBySearch = true;
    showVerdict(v);
    EXPECT_TRUE(remark().startsWith(ResultPanel::kConfirmIdentityText)) << remark().toStdString();
    EXPECT_TRUE(remark().endsWith(v.remark)) << "the verdict's own remark follows";
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen);

    Verdict undone = v;
    undone.kind = Verdict::Kind::Undone;
    undone.foundBySearch = false;
    undone.remark = QStringLiteral("Entrega anulada neste posto.");
    showVerdict(undone);
    EXPECT_EQ(panelColor(), VerdictColors::UndoneBlue);
    EXPECT_EQ(remark(), undone.remark);
}
