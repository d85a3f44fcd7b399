// A stamp whose answer never comes back: the desk must find out whether it
// committed before it tells the operator anything, over the real driver.
#include "common/WindowWatch.h"
#include "db/Connection.h"
#include "db/OperatorMessages.h"
#include "common/DeskLink.h"
#include "desk/DeskCore.h"
#include "pickup/DeskScan.h"
#include "panel/VerdictColors.h"
#include "station/StationWindow.h"
#include "common/StationInput.h"
#include "tds/TdsStationFixture.h"

#include <QLabel>

namespace {

class LostAnswer : public TdsStationFixture {
protected:
    void SetUp() override {
        TdsStationFixture::SetUp();
        observed = QObject::connect(desk.get(), &Desk::verdict,
                                    [this](const Verdict& v) { verdicts.push_back(v); });
    }
    void TearDown() override {
        QObject::disconnect(observed);
        TdsStationFixture::TearDown();
    }
    int stampsSent(qsizetype mark, const char* table) const {
        // One log line per statement the server was sent.
        return int(server->logLines().mid(mark).filter(QStringLiteral("UPDATE %1 SET").arg(QLatin1String(table))).size());
    }
    std::vector<Verdict> verdicts;
    QMetaObject::Connection observed;
};

// The answers to the stamp of a registration and to the commit of a group
// are lost after the server carried them out.
TEST_F(LostAnswer, ACommittedStampWhoseAnswerWasLostIsAcceptedAndShownAgain) {
    struct Case {
        const char* what;
        QString code;
        const char* lose;
    } cases[] = {
        {"registration", codes.moreValid.value(1), "UPDATE tbMaratonas_Inscricoes SET pickup_code_checked"},
        {"group", codes.group, "COMMIT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        verdicts.clear();
        sounds.clear();
        ASSERT_EQ(server->command(QStringLiteral("lose_answer ") + QLatin1String(c.lose)),
                  QStringLiteral("ok lose_answer"));
        scan(c.code);
        ASSERT_EQ(verdicts.size(), 1u);
        EXPECT_EQ(verdicts[0].kind, Verdict::Kind::Accepted) << remark().toStdString();
        EXPECT_TRUE(verdicts[0].confirmedAfterFailure);
        EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen);
        EXPECT_EQ(remark(), DeskScan::kConfirmedRemark);
        EXPECT_EQ(sounds, QStringList{QStringLiteral("OK.wav")});
        if (QLatin1String(c.what) == QLatin1String("group"))
            EXPECT_FALSE(groupStamp(c.code).isNull());
        else
            EXPECT_FALSE(registrationStamp(c.code).isNull());

        // Enter again re-shows it, without another stamp.
        const qsizetype mark = server->logLines().size();
        scan(c.code);
        EXPECT_EQ(verdicts.back().kind, Verdict::Kind::Reshown);
        EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen);
        EXPECT_EQ(stampsSent(mark, "tbMaratonas_Inscricoes") + stampsSent(mark, "tbMaratonas_Grupos"), 0);
    }
}

TEST_F(LostAnswer, AStampThatNeverRanIsNotGreenAndTheRescanStampsOnce) {
    const QString code = codes.moreValid.value(4);
    server->command(QStringLiteral("error 10054 UPDATE tbMaratonas_Inscricoes SET pickup_code_checked"));
    scan(code);
    ASSERT_EQ(verdicts.size(), 1u);
    EXPECT_EQ(verdicts[0].kind, Verdict::Kind::Error);
    EXPECT_EQ(verdicts[0].errorText, DeskScan::kNotStampedMessage);
    EXPECT_EQ(text("FXDorsal_No"), QString());
    EXPECT_TRUE(registrationStamp(code).isNull());

    const qsizetype mark = server->logLines().size();
    scan(code);
    EXPECT_EQ(verdicts.back().kind, Verdict::Kind::Accepted);
    EXPECT_FALSE(verdicts.back().confirmedAfterFailure);
    EXPECT_FALSE(registrationStamp(code).isNull());
    EXPECT_EQ(stampsSent(mark, "tbMaratonas_Inscricoes"), 1);
}

// The server dies right after it stamped: nothing can be confirmed until it
// is back, and then the same desk's rescan is this pickup, not a refusal.
TEST_F(LostAnswer, WhenNoServerAnswersTheDeskSaysWaitAndTheLaterRescanIsAccepted) {
    const QString code = codes.moreValid.value(5);
    server->command(QStringLiteral("exit_after UPDATE tbMaratonas_Inscricoes SET pickup_code_checked"));
    scan(code);
    ASSERT_EQ(verdicts.size(), 1u);
    EXPECT_EQ(verdicts[0].kind, Verdict::Kind::InDoubt);
    EXPECT_EQ(remark(), DeskScan::kUnconfirmedMessage);
    EXPECT_EQ(panelColor(), VerdictColors::RefusalOrange);
    EXPECT_EQ(text("FXDorsal_No"), QString());
    EXPECT_EQ(sounds, QStringList{QStringLiteral("error.wav")});

    ASSERT_TRUE(server->restart()) << server->why().toStdString();
    EXPECT_FALSE(registrationStamp(code).isNull());
    scan(code);
    EXPECT_EQ(verdicts.back().kind, Verdict::Kind::Accepted) << remark().toStdString();
    EXPECT_TRUE(verdicts.back().confirmedAfterFailure);
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen);

    // Another code stamped earlier by someone else is still refused.
    scan(codes.collected);
    EXPECT_EQ(verdicts.back().kind, Verdict::Kind::AlreadyCollected);
}

// The other desk stamps the same code in the very moment this desk's stamp is
// lost: its stamp falls inside this desk's attempt, so only the stamp's token
// can tell whose it is. Exactly one desk may show green: the other one.
TEST_F(LostAnswer, AnotherDeskStampingAsTheAnswerIsLostKeepsTheOnlyGreen) {
    struct Case {
        const char* what;
        QString code;
        const char* beaten;
    } cases[] = {
        {"registration", codes.moreValid.value(9), "UPDATE tbMaratonas_Inscricoes SET pickup_code_checked"},
        {"group", codes.group, "UPDATE tbMaratonas_Grupos SET pickup_code_checked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        verdicts.clear();
        ASSERT_EQ(server->command(QStringLiteral("other_desk_first ") + QLatin1String(c.beaten)),
                  QStringLiteral("ok other_desk_first"));
        scan(c.code);
        ASSERT_EQ(verdicts.size(), 1u);
        EXPECT_NE(verdicts[0].kind, Verdict::Kind::Accepted) << remark().toStdString();
        EXPECT_NE(panelColor(), VerdictColors::AcceptedGreen);
        const bool group = QLatin1String(c.what) == QLatin1String("group");
        EXPECT_FALSE((group ? groupStamp(c.code) : registrationStamp(c.code)).isNull());
        // And the rescan says whose it is.
        scan(c.code);
        EXPECT_EQ(verdicts.back().kind, Verdict::Kind::AlreadyCollected) << remark().toStdString();
    }
}

// A host that stops answering without closing the link (a pulled cable): the
// window goes on as if nothing happened, and the scan ends at its limit.
TEST_F(LostAnswer, AFrozenLinkNeitherFreezesTheWindowNorHoldsTheScanPastItsLimit) {
    scan(codes.valid);
    ASSERT_EQ(panelColor(), VerdictColors::AcceptedGreen);
    server->freeze(true);
    const QString code = codes.moreValid.value(8);
    codeFieldOf(*window)->setText(code);
    releaseEnter(*window);
    WindowWatch watch;
    watch.waitForVerdict(*window, *desk, 60000);
    server->freeze(false);

    ASSERT_TRUE(desk->core().idle()) << "no verdict after " << watch.tookMs << " ms";
    // 15 s for the whole scan, then nothing is waited on; the slack is the
    // machine's, not the design's.
    EXPECT_LT(watch.tookMs, 20000);
    EXPECT_LT(watch.longestAwayMs, 1000) << "the window's thread was held";
    EXPECT_TRUE(watch.keyEchoed);
    EXPECT_TRUE(watch.resized);
    ASSERT_FALSE(verdicts.empty());
    EXPECT_EQ(verdicts.back().kind, Verdict::Kind::Error);
    EXPECT_EQ(verdicts.back().errorText, OperatorMessages::text(OperatorMessages::Fault::ConnectionLost));
    EXPECT_FALSE(remark().contains(QStringLiteral("FreeTDS")));
    EXPECT_EQ(text("FXDorsal_No"), QString());
    QCoreApplication::processEvents();
    EXPECT_EQ(desk->status().link, DeskStatus::Link::Failed);

    // The server answers again: the next scan reconnects and stamps.
    scan(code);
    EXPECT_EQ(verdicts.back().kind, Verdict::Kind::Accepted) << remark().toStdString();
    EXPECT_FALSE(registrationStamp(code).isNull());
}

} // namespace
