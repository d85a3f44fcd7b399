// A lock held on the embedded file for longer than the engine waits: the
// window stays alive and the scan ends in the operator's words.
#include "common/WindowWatch.h"
#include "db/OperatorMessages.h"
#include "desk/DeskCore.h"
#include "pickup/StationFixture.h"
#include "panel/VerdictColors.h"
#include "station/StationWindow.h"
#include "common/StationInput.h"

#include <QLabel>
#include <QKeyEvent>
#include <QLineEdit>

namespace {

using DeskResponsiveness = StationFixture;

TEST_F(DeskResponsiveness, ALockHeldForSecondsNeitherFreezesTheWindowNorStampsAnything) {
    std::vector<Verdict> verdicts;
    const auto observed = QObject::connect(desk.get(), &Desk::verdict,
                                           [&](const Verdict& v) { verdicts.push_back(v); });
    WriteLock lock(dbPath);
    lock.take();
    codeFieldOf(*window)->setText(codes.valid);
    releaseEnter(*window);
    WindowWatch watch;
    watch.waitForVerdict(*window, *desk, 30000);
    lock.release();
    QObject::disconnect(observed);

    ASSERT_TRUE(desk->core().idle());
    EXPECT_LT(watch.longestAwayMs, 1000) << "the window's thread was held";
    EXPECT_TRUE(watch.keyEchoed);
    EXPECT_TRUE(watch.resized);
    ASSERT_EQ(verdicts.size(), 1u);
    EXPECT_EQ(verdicts[0].kind, Verdict::Kind::Error);
    EXPECT_EQ(verdicts[0].errorText, OperatorMessages::text(OperatorMessages::Fault::Busy));
    EXPECT_FALSE(remark().contains(QStringLiteral("locked")));
    EXPECT_TRUE(registrationStamp(codes.valid).isNull());
}

// Enter while the desk is busy: the code stays, nothing is stamped for it,
// and the operator is told to press Enter again once the verdict shows.
TEST_F(DeskResponsiveness, AnEnterDuringAScanIsNotActedOnAndTheOperatorIsToldSo) {
    WriteLock lock(dbPath);
    lock.take();
    codeFieldOf(*window)->setText(codes.valid);
    releaseEnter(*window);
    const QString second = codes.moreValid.value(0);
    codeFieldOf(*window)->setText(second);
    sounds.clear();
    releaseEnter(*window);
    EXPECT_EQ(codeFieldOf(*window)->text(), second);
    EXPECT_TRUE(noticeOf(*window)->isVisibleTo(window.get()));
    EXPECT_TRUE(noticeOf(*window)->text().contains(QStringLiteral("Prima Enter de novo")));
    EXPECT_EQ(sounds, QStringList{QStringLiteral("error.wav")});
    lock.release();
    settle();
    // The first code's verdict shows; the second is still to be read.
    EXPECT_TRUE(noticeOf(*window)->text().contains(QStringLiteral("NÃO foi lido")));
    EXPECT_TRUE(registrationStamp(second).isNull());

    pressEnter();
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen);
    EXPECT_FALSE(registrationStamp(second).isNull());
    EXPECT_FALSE(noticeOf(*window)->isVisibleTo(window.get()));
}

// The scanner types the next code while the last one is still being
// checked: the verdict that comes in the middle must not cut it.
TEST_F(DeskResponsiveness, AVerdictArrivingWhileTheNextCodeIsTypedLeavesItWhole) {
    WriteLock lock(dbPath);
    lock.take();
    codeFieldOf(*window)->setText(codes.valid);
    releaseEnter(*window);
    codeFieldOf(*window)->selectAll();
    const QString next = codes.moreValid.value(1);
    auto type = [&](const QString& keys) {
        for (const QChar ch : keys) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
            QCoreApplication::sendEvent(codeFieldOf(*window), &press);
        }
    };
    type(next.left(3));
    lock.release();
    settle(); // the first code's verdict shows here
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen);
    type(next.mid(3));
    EXPECT_EQ(codeFieldOf(*window)->text(), next);
    pressEnter();
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen);
    EXPECT_FALSE(registrationStamp(next).isNull());
}

} // namespace
