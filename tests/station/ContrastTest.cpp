/*
 * Measures the contrast between the station window's texts and whatever lies behind them, and
 * fails any pair under 4.5:1. The helpers turn sRGB colours into relative luminance and then into
 * the WCAG ratio. The Contrast fixture points the journal at a path inside a plain file, so
 * journalling fails and the status line has a trouble state to show. One test scans each kind of
 * code and checks every visible panel label against the frame's face. The other drives the link
 * and a progress read through their states and checks the figure and the status line in each one.
 * Every pair measured is printed with both colours and its ratio.
 */
#include "common/StationInput.h"
#include "desk/Desk.h"
#include "desk/Desk.h"
#include "pickup/ProgressCounter.h"
#include "pickup/Journal.h"
#include "pickup/ProgressCounter.h"
#include "pickup/ProgressReads.h"
#include "panel/ResultPanel.h"
#include "pickup/StationFixture.h"
#include "panel/VerdictColors.h"
#include "common/DeskLink.h"
#include "station/StationWindow.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QLabel>
#include <QSettings>
#include <QThread>
#include <cmath>
#include <cstdio>
#include <vector>

// The texts the operator reads on the verdict band (the progress figure and
// the status line), in each of their states, against what is behind them:
// their own backing when they fill one, else every colour the band takes.
// WCAG 2 contrast ratio, at least 4.5:1 for text of this size.

namespace {
// Turns an 8-bit sRGB channel into linear light. Values up to 0.04045 of full scale are scaled
// linearly and larger ones follow the gamma curve. For example, 10 gives 10/255 = 0.0392, which is
// on the linear side, so the result is 0.0392/12.92 ≈ 0.00304, while 255 gives 1.0.
double channel(int c) {
    const double s = c / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
}
// The weights sum to 1, so white gives 1.0 and black gives 0.
double luminance(const QColor& c) {
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}
// Divides the lighter luminance by the darker one, each plus 0.05, so the order of the arguments
// does not matter. Black on white gives 1.05/0.05 = 21, the largest possible ratio, and equal
// colours give 1.
double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct Band {
    const char* name;
    QColor colour;
};
// Every colour the verdict band takes. A label without a backing of its own is checked against all
// five, because the band can be any of them behind it.
const Band kBands[] = {{"green", VerdictColors::AcceptedGreen},
                       {"red", VerdictColors::CollectedRed},
                       {"orange", VerdictColors::RefusalOrange},
                       {"blue", VerdictColors::UndoneBlue},
                       {"grey", VerdictColors::EmptyGrey}};
} // namespace

class Contrast : public StationFixture {
protected:
    // The journal's folder cannot be made (a file stands in its way), so
    // the journal's trouble can be seen.
    void configure(QSettings& s) override {
        // The base settings come first, so this only overrides the journal's path.
        StationFixture::configure(s);
        QFile blocker(dir->file(QStringLiteral("blocked")));
        // The file has to exist, so that the journal path built inside it below cannot become a
        // folder.
        EXPECT_TRUE(blocker.open(QIODevice::WriteOnly));
        s.setValue(QStringLiteral("Paths/Journal"), blocker.fileName() + QStringLiteral("/journal"));
    }
    ProgressCounter& counter() { return desk->counter(); }
    // Scans and waits for the read its verdict asks for.
    bool scanAndRead(const QString& code) {
        // Created before the scan, so the counter is already being watched when the scan's verdict
        // asks for a read.
        ProgressReads reads(counter());
        scan(code);
        StationFixture::settle();
        // False when no read came; callers assert on it.
        return reads.waitForReadAfter(0);
    }
    // The label's text against what is behind it, the worst case first.
    void check(const char* state, const QLabel* label) {
        SCOPED_TRACE(state);
        // An ASSERT inside this helper returns only from check, not from the test that called it.
        ASSERT_FALSE(label->isHidden()) << "nothing is shown in this state";
        ASSERT_FALSE(label->text().isEmpty());
        const QColor text = label->palette().color(QPalette::WindowText);
        std::vector<std::pair<const char*, QColor>> behind;
        // A label that fills its own background is measured against that fill alone. Otherwise the
        // band shows through it, so every band colour counts.
        if (label->autoFillBackground())
            behind.emplace_back("its backing", label->palette().color(QPalette::Window));
        else
            for (const Band& b : kBands)
                behind.emplace_back(b.name, b.colour);
        for (const auto& [name, colour] : behind) {
            const double ratio = contrast(text, colour);
            std::printf("contrast %-28s %-12s text %3d,%3d,%3d on %3d,%3d,%3d: %5.2f:1\n", state, name, text.red(),
                        text.green(), text.blue(), colour.red(), colour.green(), colour.blue(), ratio);
            EXPECT_GE(ratio, 4.5) << name;
        }
    }
};

// Every text of the panel against the frame's face, in every verdict.
TEST_F(Contrast, ThePanelsTextsReadInEveryVerdict) {
    // The panel's labels are drawn on Frame1, so its Window colour is their backdrop.
    const QColor face = window->control(QStringLiteral("Frame1"))->palette().color(QPalette::Window);
    const char* const texts[] = {"XCodigo_Label", "FXDorsal_No", "LBobs", "FXProva_Tipo", "FXProva",
                                 "LBnome_union", "FXnome_union", "LBdata_nascimento", "FXdata_nascimento",
                                 "LBemail", "FXemail", "LBgrupo", "FXgrupo"};
    // Each code gives a different verdict, and every label is measured again after each scan.
    for (const QString& code : {codes.valid, codes.collected, codes.cancelled, codes.unknown, codes.group}) {
        scan(code);
        for (const char* name : texts) {
            const QLabel* l = label(name);
            // A hidden or empty label shows nothing to read in this verdict.
            if (l->isHidden() || l->text().isEmpty())
                continue;
            const QColor text = l->palette().color(QPalette::WindowText);
            const double ratio = contrast(text, face);
            std::printf("contrast %-14s %-18s text %3d,%3d,%3d on the frame: %5.2f:1\n", qPrintable(code), name,
                        text.red(), text.green(), text.blue(), ratio);
            EXPECT_GE(ratio, 4.5) << code.toStdString() << " " << name;
        }
    }
    // Puts LBobs into its checking state, which has a colour of its own.
    Q_EMIT desk->checking(QStringLiteral("X"));
    const QColor checking = label("LBobs")->palette().color(QPalette::WindowText);
    EXPECT_GE(contrast(checking, face), 4.5) << "A verificar";
    QLabel* notice = noticeOf(*window);
    // The desk's notice carries its own backing, so it is measured against that backing rather
    // than the frame.
    EXPECT_GE(contrast(notice->palette().color(QPalette::WindowText), notice->palette().color(QPalette::Window)),
              4.5)
        << "the desk's notice";
}

TEST_F(Contrast, TheFigureAndTheStatusLineReadInEveryState) {
    QLabel* figure = progressLineOf(*window);
    QLabel* status = statusLineOf(*window);

    // A connected link gives the status line its normal text.
    driveLink(*desk, DeskStatus::Link::Connected);
    check("status line, normal", status);

    ASSERT_TRUE(scanAndRead(codes.valid));
    ASSERT_TRUE(counter().current());
    // Kept so the failed-link state below can prove that the figure's colour really changed.
    const QColor current = figure->palette().color(QPalette::WindowText);
    check("progress figure, current", figure);

    // The scan above could not be journalled.
    ASSERT_FALSE(DeskStatus::journalNotice(desk->status().journalTrouble).isEmpty());
    ASSERT_TRUE(status->text().contains(DeskStatus::journalNotice(desk->status().journalTrouble))) << status->text().toStdString();
    EXPECT_FALSE(figure->text().contains(QStringLiteral("Diário"))) << "the notice belongs on the status line";
    check("status line, journal trouble", status);

    driveLink(*desk, DeskStatus::Link::Failed);
    // Without a change of colour, the "greyed" check would only repeat the current one.
    ASSERT_NE(figure->palette().color(QPalette::WindowText), current) << "the figure is not greyed";
    check("progress figure, greyed", figure);
    check("status line, failed", status);
    // A failure carrying a message shows different status text, so it is checked as a state of its
    // own.
    driveLink(*desk, DeskStatus::Link::Failed, QStringLiteral("O servidor recusou o utilizador ou a palavra-passe."));
    check("status line, failed (problem)", status);
    // Leaves the link idle once the test is done.
    driveLink(*desk, DeskStatus::Link::Idle);
}
