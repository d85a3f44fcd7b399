// Every server gone in the middle of a queue: the desk goes on from its copy
// of the event, says so in every way an operator can notice, keeps each
// handout, and hands them to the server once it answers again, each once,
// with the moment the bib left the desk.
#include "desk/DeskCore.h"
#include "pickup/Journal.h"
#include "offline/OfflineDecision.h"
#include "offline/OfflineReplay.h"
#include "offline/OfflineOutbox.h"
#include "panel/ResultPanel.h"
#include "panel/Shape.h"
#include "panel/VerdictColors.h"
#include "station/StationWindow.h"
#include "common/StationInput.h"
#include "common/StationParts.h"
#include "db/Connection.h"
#include "tds/OfflineDeskFixture.h"
#include "tds/TdsStationFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>

namespace {

QDateTime stampTime(const Value& v) {
    // As the server writes it: "yyyy-MM-dd HH:mm:ss[.zzz]".
    const QString text = v.isNull() ? QString() : v.asText();
    return QDateTime::fromString(text.left(23).leftJustified(23, QLatin1Char('0')).replace(19, 1, QLatin1Char('.')),
                                 QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

template <class Base> class OfflineOutage : public OfflineDeskFixture<Base> {
protected:
    using Fixture = OfflineDeskFixture<Base>;
    using typename Fixture::Timing;
    using Fixture::conflictLines;
    using Fixture::hatched;
    using Fixture::journalText;
    using Fixture::status;
    using Fixture::statusLine;
    using Fixture::timedScan;
    using Fixture::waitFor;

    // The whole outage: a burst of scans from the copy, another desk's stamp
    // meanwhile, the server back, and the checks of what each side holds.
    // stampElsewhere(code, time): another desk's stamp on the server's data.
    void outage(const std::function<void()>& stop, const std::function<void()>& back,
                const std::function<void(const QString&, const QString&)>& stampElsewhere) {
        ASSERT_TRUE(waitFor([this] { return status().copyAge.isValid(); }, 60000)) << "no copy was taken";
        const auto& codes = this->codes;
        this->scan(codes.valid);
        ASSERT_EQ(this->panelColor(), VerdictColors::AcceptedGreen) << this->remark().toStdString();
        EXPECT_FALSE(hatched());

        stop();
        const QStringList handed = codes.moreValid.mid(10, 6);
        QList<QDateTime> handedAt;
        qint64 longestAway = 0;
        for (int i = 0; i < handed.size(); ++i) {
            SCOPED_TRACE(handed[i].toStdString());
            this->sounds.clear();
            const QDateTime before = QDateTime::currentDateTime();
            const Timing t = timedScan(handed[i]);
            handedAt << before;
            longestAway = std::max(longestAway, t.longestAwayMs);
            // The first scan finds the server gone; every one is decided within 3 s.
            EXPECT_GE(t.tookMs, 0);
            EXPECT_LT(t.tookMs, 3000);
            EXPECT_EQ(this->panelColor(), VerdictColors::AcceptedGreen) << this->remark().toStdString();
            EXPECT_TRUE(hatched());
            EXPECT_TRUE(this->remark().startsWith(ResultPanel::kProvisionalText)) << this->remark().toStdString();
            EXPECT_EQ(this->sounds, QStringList{QStringLiteral("provisional.wav")});
        }
        EXPECT_LT(longestAway, 500) << "the window stopped repainting";
        EXPECT_TRUE(status().offline);
        EXPECT_EQ(status().waiting, handed.size());
        EXPECT_TRUE(statusLine().contains(QStringLiteral("SEM SERVIDOR"))) << statusLine().toStdString();
        EXPECT_TRUE(statusLine().contains(QStringLiteral("6 entregas por enviar"))) << statusLine().toStdString();

        // Refusals from the copy are provisional too, and this desk's own
        // handouts count as collected.
        struct Refusal {
            QString code;
            QColor colour;
            QString remark;
        } refusals[] = {
            {handed[1], VerdictColors::CollectedRed, OfflineDecision::kOwnHandoutRemark},
            // Accepted live just before the outage: this desk's own too.
            {codes.valid, VerdictColors::CollectedRed, OfflineDecision::kOwnHandoutRemark},
            {codes.collected, VerdictColors::CollectedRed, QString()},
            {codes.unknown, VerdictColors::RefusalOrange, QString()},
        };
        for (const Refusal& r : refusals) {
            SCOPED_TRACE(r.code.toStdString());
            this->sounds.clear();
            this->scan(r.code);
            EXPECT_EQ(this->panelColor(), r.colour) << this->remark().toStdString();
            EXPECT_TRUE(hatched());
            EXPECT_TRUE(this->remark().startsWith(ResultPanel::kProvisionalText)) << this->remark().toStdString();
            if (!r.remark.isEmpty()) {
                EXPECT_TRUE(this->remark().contains(r.remark)) << this->remark().toStdString();
            }
            EXPECT_EQ(this->sounds, QStringList{QStringLiteral("error.wav")});
        }
        EXPECT_EQ(journalText().count(QStringLiteral(";entregue (provisório);")), handed.size());

        // Another desk's stamp reaches the server while this desk is cut off.
        const QString otherStamp = QStringLiteral("2026-01-02 03:04:05.000");
        stampElsewhere(handed[2], otherStamp);

        const QDateTime backAt = QDateTime::currentDateTime();
        back();
        ASSERT_TRUE(waitFor([this] { return !status().offline && status().waiting == 0 && this->desk->core().idle(); },
                            60000))
            << statusLine().toStdString();
        for (int i = 0; i < handed.size(); ++i) {
            SCOPED_TRACE(handed[i].toStdString());
            const Value stamp = this->registrationStamp(handed[i]);
            ASSERT_FALSE(stamp.isNull());
            if (i == 2) {
                EXPECT_EQ(stamp.asText().left(19), otherStamp.left(19)) << "the other desk's stamp was overwritten";
                continue;
            }
            // The moment of the handout, not of the replay.
            const QDateTime when = stampTime(stamp);
            ASSERT_TRUE(when.isValid()) << stamp.asText().toStdString();
            EXPECT_LT(when, backAt);
            EXPECT_LE(std::abs(handedAt[i].msecsTo(when)), 3000) << stamp.asText().toStdString();
        }
        const QStringList conflicts = conflictLines();
        ASSERT_EQ(conflicts.size(), 1) << conflicts.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(conflicts[0].contains(handed[2])) << conflicts[0].toStdString();
        EXPECT_EQ(status().conflicts, 1);
        EXPECT_TRUE(statusLine().contains(QStringLiteral("1 conflito"))) << statusLine().toStdString();
        // The journal follows each provisional handout to its end.
        const QString journal = journalText();
        EXPECT_EQ(journal.count(QLatin1Char(';') + Journal::kConfirmedWord + QLatin1Char(';')), handed.size() - 1)
            << journal.toStdString();
        EXPECT_EQ(journal.count(QLatin1Char(';') + Journal::kRefusedWord + QLatin1Char(';')), 1);
        EXPECT_TRUE(journal.contains(OfflineConflictFile::kStampedElsewhere));
        EXPECT_FALSE(statusLine().contains(QStringLiteral("SEM SERVIDOR"))) << statusLine().toStdString();

        // Live again: confirmed, not provisional.
        this->sounds.clear();
        this->scan(codes.moreValid.value(20));
        EXPECT_EQ(this->panelColor(), VerdictColors::AcceptedGreen) << this->remark().toStdString();
        EXPECT_FALSE(hatched());
        EXPECT_EQ(this->sounds, QStringList{QStringLiteral("OK.wav")});
        EXPECT_FALSE(this->registrationStamp(codes.moreValid.value(20)).isNull());
    }
};

using OfflineOverTds = OfflineOutage<TdsStationFixture>;
using OfflineOverEmbedded = OfflineOutage<StationFixture>;

} // namespace

TEST_F(OfflineOverTds, KilledServerLeavesProvisionalVerdictsThatAreStampedOnceWhenItIsBack) {
    qsizetype mark = 0;
    outage([this] { server->kill(); },
           [this, &mark] {
               ASSERT_TRUE(server->restart()) << server->why().toStdString();
               mark = server->logLines().size();
           },
           [this](const QString& code, const QString& when) {
               exec(QStringLiteral("UPDATE tbMaratonas_Inscricoes SET pickup_code_checked = '%1' WHERE pickup_code = '%2'")
                        .arg(when, code));
           });
    // One conditional stamp per handout the server still accepts, and the
    // live scan's: nothing was sent twice, and the handout another desk had
    // stamped was refused on reading, not sent.
    const QStringList sent =
        server->logLines().mid(mark).filter(QStringLiteral("UPDATE tbMaratonas_Inscricoes SET pickup_code_checked"));
    EXPECT_EQ(sent.size(), 6) << sent.join(QLatin1Char('\n')).toStdString();
}

TEST_F(OfflineOverEmbedded, UnreachableFileLeavesProvisionalVerdictsThatAreStampedOnceWhenItIsBack) {
    // The file goes out of reach with its side files, as a share that drops
    // takes them all.
    const QString away = dbPath + QStringLiteral(".away");
    const auto move = [](const QString& from, const QString& to) {
        ASSERT_TRUE(QFile::rename(from, to));
        for (const char* side : {"-wal", "-shm"})
            if (QFile::exists(from + QLatin1String(side))) {
                ASSERT_TRUE(QFile::rename(from + QLatin1String(side), to + QLatin1String(side)));
            }
    };
    outage([this, away, move] { move(dbPath, away); },
           [this, away, move] { move(away, dbPath); },
           [away](const QString& code, const QString& when) {
               // The file is out of the desk's reach, not of the other desk's.
               QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other-desk"));
               db.setDatabaseName(away);
               ASSERT_TRUE(db.open());
               QSqlQuery q(db);
               q.prepare(QStringLiteral("UPDATE tbMaratonas_Inscricoes SET pickup_code_checked = ? WHERE pickup_code = ?"));
               q.addBindValue(when);
               q.addBindValue(code);
               EXPECT_TRUE(q.exec()) << q.lastError().text().toStdString();
               EXPECT_EQ(q.numRowsAffected(), 1);
               q.finish();
               db.close();
               db = QSqlDatabase();
               QSqlDatabase::removeDatabase(QStringLiteral("other-desk"));
           });
}

TEST_F(OfflineOverTds, FrozenLinkSwitchesToTheCopyWithinTheBound) {
    ASSERT_TRUE(waitFor([this] { return status().copyAge.isValid(); }, 60000));
    scan(codes.valid);
    ASSERT_EQ(panelColor(), VerdictColors::AcceptedGreen);
    server->freeze(true);
    const Timing t = timedScan(codes.moreValid.value(30));
    EXPECT_GE(t.tookMs, 0);
    EXPECT_LT(t.tookMs, 3000);
    EXPECT_LT(t.longestAwayMs, 500);
    // The next scans go straight to the copy.
    const Timing next = timedScan(codes.moreValid.value(31));
    EXPECT_GE(next.tookMs, 0);
    EXPECT_LT(next.tookMs, 500);
    EXPECT_TRUE(hatched());
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen) << remark().toStdString();
    EXPECT_TRUE(hatched());
    server->freeze(false);
    ASSERT_TRUE(waitFor([this] { return !status().offline && status().waiting == 0 && desk->core().idle(); }, 90000))
        << statusLine().toStdString();
    EXPECT_FALSE(registrationStamp(codes.moreValid.value(30)).isNull());
    EXPECT_FALSE(registrationStamp(codes.moreValid.value(31)).isNull());
}

TEST_F(OfflineOverTds, ClosingIsNotHeldUpByACopyUpdateOnAFrozenLink) {
    ASSERT_TRUE(waitFor([this] { return status().copyAge.isValid(); }, 60000));
    scan(codes.valid);
    ASSERT_EQ(panelColor(), VerdictColors::AcceptedGreen);
    server->freeze(true);
    ASSERT_GE(timedScan(codes.moreValid.value(32)).tookMs, 0);
    ASSERT_TRUE(status().offline);
    // The scan the desk gave up on ends by its own deadline; a copy update
    // then hangs on the frozen link, up to its own.
    ASSERT_TRUE(waitFor([this] { return desk->core().idle(); }, 60000));
    desk->core().serverPicked();
    waitFor([] { return false; }, 300);
    QElapsedTimer closing;
    closing.start();
    closeStation();
    EXPECT_LT(closing.elapsed(), 2000);
    server->freeze(false);
}

TEST_F(OfflineOverTds, AScanWhoseStampWasSentIsWaitedForNotDecidedFromTheCopy) {
    ASSERT_TRUE(waitFor([this] { return status().copyAge.isValid(); }, 60000));
    // The server holds each stamp until a second desk stamps too: this
    // desk's stamp is on its way when the switch's bound passes.
    ASSERT_EQ(server->command(QStringLiteral("stamp_barrier 2")), QStringLiteral("ok stamp_barrier"));
    Connection otherDesk;
    otherDesk.setConnectionString(desk->servers().check().serverString());
    otherDesk.Open();
    const QString code = codes.moreValid.value(40);
    QTimer::singleShot(OfflineMode::kSwitch + std::chrono::milliseconds(1500), [&] {
        otherDesk.Execute(QStringLiteral("UPDATE tbMaratonas_Inscricoes SET pickup_code_checked = GETDATE() "
                                         "WHERE pickup_code = ? AND pickup_code_checked IS NULL"),
                          {Value(codes.moreValid.value(41))});
    });
    const Timing t = timedScan(code);
    EXPECT_GT(t.tookMs, OfflineMode::kSwitch.count());
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen) << remark().toStdString();
    EXPECT_FALSE(hatched());
    EXPECT_FALSE(status().offline);
    EXPECT_EQ(status().waiting, 0);
    EXPECT_FALSE(registrationStamp(code).isNull());
    EXPECT_EQ(sounds, QStringList{QStringLiteral("OK.wav")});
    otherDesk.Close();
}

// A second station on the same machine and desk folder (another operator
// logged in at once) must not write or replay the first one's outbox: it
// says so on its status line, in Portuguese, and hands out only with a
// server; the first one keeps its copy.
TEST_F(OfflineOverEmbedded, ASecondStationOnTheSameDeskFolderSaysSoAndKeepsOff) {
    ASSERT_TRUE(status().kept);
    StationParts parts(dir->file(QStringLiteral("station.ini")));
    auto second = std::make_unique<StationWindow>(parts.desk);
    second->Form_Load();
    ASSERT_TRUE(waitFor([&parts] { return parts.desk.idle(); }, 60000));
    EXPECT_FALSE(parts.desk.core().offlineStatus().kept);
    EXPECT_TRUE(statusLineOf(*second)->text().contains(QStringLiteral("Outro programa do posto")))
        << statusLineOf(*second)->text().toStdString();
    EXPECT_FALSE(statusLineOf(*second)->isHidden());
    second.reset();
    EXPECT_TRUE(status().kept);
}

// Until the window's first frame the desk starts no background work; a scan
// before then that finds no server still goes to the copy, and the copy's
// keeper starts with the mode, so that the mode ends once the server is back.
TEST_F(OfflineOverEmbedded, AScanBeforeTheBackgroundStartsUsesTheCopyAndTheKeeperEndsTheMode) {
    ASSERT_TRUE(waitFor([this] { return status().copyAge.isValid(); }, 60000)) << "no copy was taken";
    closeStation();
    const QString away = dbPath + QStringLiteral(".away");
    ASSERT_TRUE(QFile::rename(dbPath, away));
    for (const char* side : {"-wal", "-shm"})
        QFile::remove(dbPath + QLatin1String(side));

    // A desk as the window makes it, whose first frame has not come.
    Desk early(*settings, soundOut);
    early.pickServer(1);
    ASSERT_TRUE(waitFor([&early] { return early.idle(); }, 60000));
    QList<Verdict> verdicts;
    QObject::connect(&early, &Desk::verdict, [&verdicts](const Verdict& v) { verdicts.append(v); });
    early.enter(codes.moreValid.value(30));
    ASSERT_TRUE(waitFor([&verdicts] { return !verdicts.isEmpty(); }, 30000));
    EXPECT_TRUE(verdicts.front().provisional);
    EXPECT_EQ(verdicts.front().kind, Verdict::Kind::Accepted);
    EXPECT_TRUE(early.core().offlineStatus().offline);

    ASSERT_TRUE(QFile::rename(away, dbPath));
    EXPECT_TRUE(waitFor([&early] { return !early.core().offlineStatus().offline && early.idle(); }, 60000))
        << "the keeper never found the server back";
    EXPECT_FALSE(registrationStamp(codes.moreValid.value(30)).isNull());
}
