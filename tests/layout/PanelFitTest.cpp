/*
 * Drives the real StationWindow through StationFixture, resizes it to each desk screen and checks
 * how Frame1's texts are drawn. Each visible, non-empty label must be drawn whole inside Frame1's
 * contents and touch no other label or the code field, and the large fields must stay at a
 * readable size. Wholeness is judged by comparing a label's grabbed pixels with the same text
 * drawn freely on a larger canvas. Other tests check that, at large screens, labels sit exactly at
 * their twips places and design font sizes, and that a shrunk font returns to its design size for
 * the next short text.
 */
#include "common/StationInput.h"
#include "desk/Desk.h"
#include "layout/PanelFit.h"
#include "layout/DesignGeometry.h"
#include "layout/TwipsControl.h"
#include "panel/ResultPanel.h"
#include "pickup/StationFixture.h"
#include "station/StationWindow.h"

#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>

#include <functional>
#include <vector>

namespace {

struct ScreenSize {
    int width, height;
};

// The desk screens the station must serve, then two smaller ones down to the
// smallest on which every verdict is known to read whole. A maximised window
// under a window manager loses the height of its title bar.
const ScreenSize kScreens[] = {{1024, 768},  {1366, 768}, {1280, 1024}, {1920, 1080},
                               {2560, 1440}, {800, 600},  {560, 420}};
// Subtracted from each screen height in resizeTo.
constexpr int kTitleBar = 30;

const char* const kLabels[] = {"XCodigo_Label", "FXDorsal_No",       "LBobs",
                               "FXProva_Tipo",  "FXProva",           "LBnome_union",
                               "FXnome_union",  "LBdata_nascimento", "FXdata_nascimento",
                               "LBemail",       "FXemail",           "LBgrupo",
                               "FXgrupo"};

// The box of the pixels that differ clearly from the background.
QRect inkBox(const QImage& image, const QColor& background) {
    // The box starts inverted so that the first inked pixel sets it. If right stays -1, nothing
    // was inked and a null QRect is returned.
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = QColor::fromRgb(line[x]);
            // Sum of the per-channel differences. Only pixels more than 60 away count, so faint
            // antialiasing at the glyph edges does not widen the box.
            const int d = std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                          std::abs(c.blue() - background.blue());
            if (d > 60) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// The label's text drawn on its own with nothing to clip it: the ink the
// operator must see whole.
QRect freeInk(const QLabel* label, const QColor& background) {
    const int w = label->width();
    const int h = label->height();
    // The text box starts at x = w + 10 on a canvas 3w + 20 wide and 6h + 20 tall. Together with
    // TextDontClip, this leaves room for text spilling up to a label's width on either side or
    // wrapping to five heights.
    QImage image(3 * w + 20, 6 * h + 20, QImage::Format_ARGB32);
    image.fill(background);
    QPainter p(&image);
    p.setFont(label->font());
    p.setPen(label->palette().color(QPalette::WindowText));
    // Copies the label's alignment and wrapping so that the free drawing lays the text out the
    // same way.
    const int flags = int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0) | Qt::TextDontClip;
    p.drawText(QRect(w + 10, 10, w, 5 * h), flags, label->text());
    p.end();
    return inkBox(image, background);
}

class PanelFit : public StationFixture {
protected:
    void SetUp() override {
        StationFixture::SetUp();
        window->show();
        // Clears any maximised or minimised state so that resizeTo sets the window size.
        window->setWindowState(Qt::WindowNoState);
    }

    void resizeTo(const ScreenSize& s) {
        window->resize(s.width, s.height - kTitleBar);
    }

    QWidget* frame() const { return window->control(QStringLiteral("Frame1")); }

    // Every shown text of the frame is whole inside it, and no two touch.
    void expectWhole(const std::string& what) {
        // contentsRect excludes the frame's border and title, so a text touching them counts as
        // outside.
        const QRect inner = frame()->contentsRect();
        std::vector<std::pair<std::string, QRect>> drawn;
        // The code field takes part in the overlap check only; it has no ink test.
        drawn.emplace_back("XCodigo", codeFieldOf(*window)->geometry());
        for (const char* name : kLabels) {
            QLabel* l = label(name);
            if (!l->isVisibleTo(frame()) || l->text().isEmpty())
                continue;
            const QColor background = l->palette().color(l->backgroundRole());
            const QRect shown = inkBox(l->grab().toImage(), background);
            const QRect whole = freeInk(l, background);
            ASSERT_FALSE(whole.isNull()) << what << " " << name;
            // A difference of at most 1 pixel between the grabbed ink and the free ink means no
            // side was cut off.
            EXPECT_LE(std::abs(shown.width() - whole.width()), 1)
                << what << " " << name << " clipped sideways";
            EXPECT_LE(std::abs(shown.height() - whole.height()), 1) << what << " " << name << " clipped";
            // Moves the ink box from label coordinates into frame coordinates so that it can be
            // compared with inner and with other labels.
            const QRect inFrame = shown.translated(l->mapTo(frame(), QPoint(0, 0)));
            EXPECT_TRUE(inner.contains(inFrame))
                << what << " " << name << " at " << inFrame.x() << "," << inFrame.y() << " "
                << inFrame.width() << "x" << inFrame.height() << " outside the frame " << inner.width() << "x"
                << inner.height();
            drawn.emplace_back(name, inFrame);
        }
        for (std::size_t i = 0; i < drawn.size(); ++i)
            for (std::size_t j = i + 1; j < drawn.size(); ++j)
                EXPECT_FALSE(drawn[i].second.intersects(drawn[j].second))
                    << what << " " << drawn[i].first << " overlaps " << drawn[j].first;
        // These large fields may be shrunk to fit, but never below kReadableLargePoints.
        for (const char* name : {"FXDorsal_No", "LBobs", "FXProva_Tipo", "FXProva"})
            EXPECT_GE(label(name)->font().pointSizeF(), kReadableLargePoints) << what << " " << name;
    }

    void expectWholeAtEverySize(const std::string& verdict) {
        for (const ScreenSize& s : kScreens) {
            resizeTo(s);
            expectWhole(verdict + " at " + std::to_string(s.width) + "x" + std::to_string(s.height));
        }
    }

    // A registration whose every field is as long as the desk meets.
    void makeLong(const QString& code, bool collected) {
        const QString name = QStringLiteral("Maria da Conceição Albuquerque Vasconcelos Magalhães Queirós");
        const QString raceType = QStringLiteral("Meia Maratona Internacional de Lisboa 21");
        // Guards the lengths that the test relies on: a 60-character name and a 40-character race
        // type.
        ASSERT_EQ(name.size(), 60);
        ASSERT_EQ(raceType.size(), 40);
        // collected writes a pickup timestamp, otherwise NULL, so that one registration scans as
        // already collected.
        exec(QStringLiteral("UPDATE tbMaratonas_Inscricoes SET nome_union = '%1', dorsal_no = 1234567, "
                            "email = 'maria.conceicao.vasconcelos@correio.exemplo.pt', "
                            "pickup_code_checked = %2 WHERE pickup_code = '%3'")
                 .arg(name, collected ? QStringLiteral("'2026-03-05 09:07:00'") : QStringLiteral("NULL"),
                      code));
        // Changes the race type description of the race that this registration's code belongs to.
        exec(QStringLiteral("UPDATE tbMaratonas_Provas_Tipos SET descrit = '%1' WHERE prova_tipo_id = "
                            "(SELECT p.prova_tipo_id FROM tbMaratonas_Provas p JOIN tbMaratonas_Inscricoes i "
                            "ON i.prova_id = p.prova_id WHERE i.pickup_code = '%2')")
                 .arg(raceType, code));
    }
};

TEST_F(PanelFit, EveryDemoVerdictIsWholeAtEveryDeskScreen) {
    const std::pair<const char*, QString> verdicts[] = {
        {"accepted", codes.valid},
        {"collected", codes.collected},
        {"cancelled", codes.cancelled},
        {"not found", codes.unknown},
        {"no bib", codes.noBib},
        {"no race nor group", codes.noRaceNoGroup},
        {"group accepted", codes.group},
        {"group collected", codes.groupCollected},
        {"group without members", codes.groupEmpty},
        {"expired", codes.expired},
    };
    for (const auto& [verdict, code] : verdicts) {
        scan(code);
        // A grey panel means no verdict was shown, so a layout check would prove nothing.
        ASSERT_FALSE(panelColor() == QColor(192, 192, 192)) << verdict << ": no verdict shown";
        expectWholeAtEverySize(verdict);
    }
    // The same code again shows the saved copies.
    scan(codes.valid);
    scan(codes.valid);
    expectWholeAtEverySize("re-show");
}

TEST_F(PanelFit, LongContentsStayWholeAtEveryDeskScreen) {
    ASSERT_GE(codes.moreValid.size(), 2);
    makeLong(codes.moreValid[0], false);
    makeLong(codes.moreValid[1], true);

    scan(codes.moreValid[0]);
    ASSERT_EQ(text("FXDorsal_No"), QStringLiteral("1234567"));
    ASSERT_EQ(text("FXnome_union").size(), 60);
    expectWholeAtEverySize("long accepted");

    scan(codes.moreValid[1]);
    ASSERT_FALSE(remark().isEmpty());
    expectWholeAtEverySize("long collected");

    QString description = QStringLiteral(
        "The connection cannot be used to perform this operation. It is either closed or invalid in this "
        "context. ");
    // Doubles the text until it has at least 200 characters, then cuts it to exactly 200.
    while (description.size() < 200)
        description += description;
    description.truncate(200);
    Verdict failed;
    failed.kind = Verdict::Kind::Error;
    failed.errorText = description;
    // Emits the verdict directly instead of scanning, to get an error remark of a chosen length.
    Q_EMIT desk->verdict(failed);
    ASSERT_TRUE(remark().startsWith(QStringLiteral("Erro: ")));
    expectWholeAtEverySize("long error");
}

TEST_F(PanelFit, WhereTheDesignFitsTheTextsStayWhereThePassPutThem) {
    const double dpi = logicalDpiOf(window.get());
    for (const QString& code : {codes.valid, codes.group}) {
        scan(code);
        for (const ScreenSize& s : {ScreenSize{1920, 1080}, ScreenSize{2560, 1440}}) {
            resizeTo(s);
            for (const char* name : kLabels) {
                const std::string what = code.toStdString() + " " + std::to_string(s.width) + " " + name;
                QLabel* l = label(name);
                TwipsControl* t = window->twips(QString::fromLatin1(name));
                ASSERT_NE(t, nullptr) << what;
                // On these large screens the design fits, so each label's y equals its twips top
                // converted with the window's logical DPI.
                EXPECT_EQ(l->y(), twipsToPixels(t->Top(), dpi)) << what;
                // The x position is compared only for left-aligned labels.
                if (l->alignment() & Qt::AlignLeft) {
                    EXPECT_EQ(l->x(), twipsToPixels(t->Left(), dpi)) << what;
                }
                EXPECT_EQ(l->font().pointSizeF(), FindDesignFont(name)->pointSize) << what;
            }
        }
    }
}

TEST_F(PanelFit, ShrinkingStartsAgainFromTheDesignedSize) {
    // A long remark shrinks the line; the next short one is back at its size.
    resizeTo({1024, 768});
    Verdict failed;
    failed.kind = Verdict::Kind::Error;
    failed.errorText = QStringLiteral("Sem ligação à base de dados. Escolha outro servidor ou chame o técnico de "
                                      "serviço ao evento.");
    Q_EMIT desk->verdict(failed);
    // At 1024 x 768 the long error remark makes LBobs shrink below 36 points.
    EXPECT_LT(label("LBobs")->font().pointSizeF(), 36);
    Verdict refused;
    refused.kind = Verdict::Kind::Cancelled;
    refused.remark = QStringLiteral("Inscrição anulada");
    Q_EMIT desk->verdict(refused);
    // The short remark brings LBobs back to 36 points with word wrap off, so the shrinking
    // restarted from the design.
    EXPECT_EQ(label("LBobs")->font().pointSizeF(), 36);
    EXPECT_FALSE(label("LBobs")->wordWrap());
}

} // namespace
