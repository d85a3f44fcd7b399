/*
 * Checks the desk's progress counter from end to end: how its figure is written, what it counts,
 * when its reads run and how the line looks once the figure is stale. The Progress fixture builds
 * on StationFixture, sets a locale and wraps the counter's readStarted and readFinished signals in
 * ProgressReads. SetUp waits for the first read, so every test starts with a current figure. Tests
 * then scan or call readNow, wait through ProgressReads for the read that follows, and compare the
 * counter and the shown line with a recount done straight on the rows.
 */
#include "common/StationInput.h"
#include "pickup/ProgressCounter.h"
#include "desk/Desk.h"
#include "pickup/ProgressCounter.h"
#include "pickup/Journal.h"
#include "pickup/ProgressReads.h"
#include "pickup/StatementHook.h"
#include "pickup/StationFixture.h"
#include "sound/Sound.h"
#include "common/DeskLink.h"
#include "station/StationWindow.h"
#include "values/ComboBox.h"
#include "values/UserLocale.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QLabel>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>

#include <mutex>

// The desk's progress figure: what it counts, how it is written, when it is
// read (never between a scan and its verdict) and how it shows that it is no
// longer current.

TEST(ProgressText, GroupsThousandsWithTheDesksSymbol) {
    // One row per case: the number, the grouping symbol to use, and the text expected.
    struct Case {
        qint64 n;
        QString grouping;
        QString text;
    };
    const Case cases[] = {
        {0, QStringLiteral("."), QStringLiteral("0")},
        {999, QStringLiteral("."), QStringLiteral("999")},
        {1000, QStringLiteral("."), QStringLiteral("1.000")},
        {1234, QStringLiteral("."), QStringLiteral("1.234")},
        {100000, QStringLiteral("."), QStringLiteral("100.000")},
        {1234567, QStringLiteral(" "), QStringLiteral("1 234 567")},
        {1000000, QStringLiteral(","), QStringLiteral("1,000,000")},
        {-1234, QStringLiteral("."), QStringLiteral("-1.234")},
    };
    // The number is streamed on failure so that a failing row can be told apart from the others.
    for (const Case& c : cases)
        EXPECT_EQ(ProgressCounter::grouped(c.n, c.grouping), c.text) << c.n;
    EXPECT_EQ(ProgressCounter::text(1234, 5000, QStringLiteral(".")),
              QStringLiteral("Entregues 1.234 de 5.000"));
    // A read time adds " às HH:mm" and drops the seconds, so 14:03:59 shows as 14:03.
    EXPECT_EQ(ProgressCounter::text(1234, 5000, QStringLiteral("."),
                                    QDateTime(QDate(2026, 3, 5), QTime(14, 3, 59))),
              QStringLiteral("Entregues 1.234 de 5.000 às 14:03"));
}

class Progress : public StationFixture {
protected:
    void SetUp() override {
        StationFixture::SetUp();
        // The line texts below are built with "." as the grouping symbol, so this locale must hold
        // for the whole test; TearDown undoes it.
        grouping = std::make_unique<ScopedUserLocale>(QLocale(QStringLiteral("pt_PT")), QStringLiteral(","),
                                                      QStringLiteral("."));
        // Made before the first settle so that waitUntilIdle can see the first read end.
        reads = std::make_unique<ProgressReads>(counter());
        ASSERT_TRUE(settle()) << "the first read never ended";
        ASSERT_TRUE(counter().haveFigure()) << "the first figure was never read";
    }
    void TearDown() override {
        // reads holds a reference to the desk's counter, so it goes before the fixture tears the
        // desk down.
        reads.reset();
        grouping.reset();
        StationFixture::TearDown();
    }
    ProgressCounter& counter() { return desk->counter(); }
    QLabel* line() { return progressLineOf(*window); }
    // Runs the events asked for so far (the desk's work included) and waits
    // for the reads they started.
    bool settle() {
        StationFixture::settle();
        return reads->waitUntilIdle();
    }
    // Scans and waits for the read its verdict asks for, which comes at most
    // the counter's gap later.
    bool scanAndRead(const QString& code) {
        // The mark is taken before the scan, so only a read started after it can end the wait.
        const int mark = reads->started();
        scan(code);
        // The base settle is used here, not settle(): waitUntilIdle could return before the
        // verdict's read has started, since that read may come up to a gap later.
        StationFixture::settle();
        return reads->waitForReadAfter(mark);
    }

    // The figure by the rules, from every row, without the counter's SQL.
    std::pair<qint64, qint64> expected() const {
        registrationStamp(codes.valid);
        QSqlQuery q(QSqlDatabase::database(QStringLiteral("fixture-direct")));
        EXPECT_TRUE(q.exec(
            QStringLiteral("SELECT anulado, validade, pickup_code_checked FROM tbMaratonas_Inscricoes")));
        // Formatted like the stored validade text, so comparing the strings orders them by time.
        const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        qint64 delivered = 0, valid = 0;
        while (q.next()) {
            // A NULL anulado counts as not cancelled, and so does 0; that is why cancelledZero
            // below still adds a delivery.
            const bool cancelled = !q.value(0).isNull() && q.value(0).toInt() != 0;
            // A NULL validade counts as no longer valid.
            const bool current = !q.value(1).isNull() && q.value(1).toString() >= now;
            if (cancelled || !current)
                continue;
            ++valid;
            if (!q.value(2).isNull())
                ++delivered;
        }
        return {delivered, valid};
    }

    std::unique_ptr<ScopedUserLocale> grouping;
    std::unique_ptr<ProgressReads> reads;
};

TEST_F(Progress, CountsStampedOfValidRegistrationsAndAGroupCountsItsMembers) {
    auto [d0, v0] = expected();
    // With no valid registrations, no case below could move the figure.
    ASSERT_GT(v0, 0);
    EXPECT_EQ(counter().delivered(), d0);
    EXPECT_EQ(counter().valid(), v0);
    EXPECT_TRUE(counter().current());
    EXPECT_EQ(line()->text(), ProgressCounter::text(d0, v0, QStringLiteral(".")));
    EXPECT_FALSE(line()->isHidden());

    struct Case {
        QString code;
        qint64 newlyDelivered; // of valid registrations
    };
    // Worked through: valid adds 1; cancelled and unknown are not counted as valid; collected was
    // already stamped; of the group's three members only one is both uncollected and current, so
    // it adds 1.
    const Case cases[] = {
        {codes.valid, 1},
        {codes.cancelled, 0},
        {codes.unknown, 0},
        {codes.collected, 0},
        // Three members: one already collected, one past its validity.
        {codes.group, 1},
        {codes.cancelledZero, 1},
    };
    qint64 delivered = d0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code.toStdString());
        ASSERT_TRUE(scanAndRead(c.code)) << "the verdict asked for no read";
        delivered += c.newlyDelivered;
        EXPECT_EQ(counter().delivered(), delivered);
        // A scan stamps rows but never changes their validity, so the total stays at v0.
        EXPECT_EQ(counter().valid(), v0);
        EXPECT_EQ(std::make_pair(counter().delivered(), counter().valid()), expected());
        EXPECT_EQ(line()->text(), ProgressCounter::text(delivered, v0, QStringLiteral(".")));
    }
}

TEST_F(Progress, TheCountRunsOnlyAfterTheVerdictsSound) {
    // events is written from the statement hook and from the sound request, which may run off the
    // test's thread, so every access takes m.
    std::mutex m;
    QStringList events;
    auto seen = [&] {
        std::lock_guard lock(m);
        return events;
    };
    StatementHook::set([&](sqlite3*, const QString& sql) {
        // Only the counter's own query is recorded; the scan's other statements are ignored.
        if (StatementHook::sameStatement(sql, ProgressCounter::kQuery)) {
            std::lock_guard lock(m);
            events << QStringLiteral("count");
        }
    });
    soundOut.onRequest = [&](const QString&) {
        std::lock_guard lock(m);
        events << QStringLiteral("sound");
    };
    // The same code twice covers a first scan and a repeat of it; together with an unknown code
    // and a collected one, each kind of verdict must sound before it counts.
    for (const QString& code : {codes.moreValid[0], codes.unknown, codes.moreValid[0], codes.collected}) {
        SCOPED_TRACE(code.toStdString());
        {
            std::lock_guard lock(m);
            // Cleared for each code, so each check sees one scan's events only.
            events.clear();
        }
        ASSERT_TRUE(scanAndRead(code));
        // Exactly one sound and then exactly one count, in that order.
        EXPECT_EQ(seen(), (QStringList{QStringLiteral("sound"), QStringLiteral("count")}));
    }
}

TEST_F(Progress, AnUnreachableDatabaseGreysTheFigureWithTheTimeItWasRead) {
    ASSERT_TRUE(scanAndRead(codes.valid));
    ASSERT_TRUE(counter().current());
    const QString figure = line()->text();
    const QColor currentColour = line()->palette().color(QPalette::WindowText);
    const QDateTime readAt = counter().readAt();

    // The database file goes away under the station.
    ASSERT_TRUE(QFile::rename(dbPath, dbPath + QStringLiteral(".gone")));
    counter().readNow();
    ASSERT_TRUE(settle());
    EXPECT_FALSE(counter().current());
    // A failed read keeps the time of the last good read, and the line adds that time to the old
    // figure.
    EXPECT_EQ(counter().readAt(), readAt);
    EXPECT_EQ(line()->text(), figure + QStringLiteral(" às ") + readAt.toString(QStringLiteral("HH:mm")));
    // The colours are only required to differ; no particular grey is checked.
    EXPECT_NE(line()->palette().color(QPalette::WindowText), currentColour);

    // Back: current again, in the current colour.
    ASSERT_TRUE(QFile::rename(dbPath + QStringLiteral(".gone"), dbPath));
    counter().readNow();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(counter().current());
    EXPECT_EQ(line()->text(), figure);
    EXPECT_EQ(line()->palette().color(QPalette::WindowText), currentColour);
}

TEST_F(Progress, ReadsAskedForDuringAReadFoldIntoOne) {
    const int started = reads->started(), finished = reads->finished();
    // The first call starts a read. The ten made while it runs fold into one more read, so two
    // start and two finish.
    counter().readNow();
    for (int i = 0; i < 10; ++i)
        counter().readNow();
    ASSERT_TRUE(settle());
    EXPECT_EQ(reads->started(), started + 2);
    EXPECT_EQ(reads->finished(), finished + 2);
}

// A counter of the test's own, with a gap no test outlasts: the first verdict
// reads at once, those after it wait for the gap, and a read that comes
// meanwhile takes the waiting one's place.
TEST_F(Progress, VerdictsInARushGiveOneReadPerGap) {
    // The same fixture file, reached through a connection string that the counter is given
    // directly.
    const QString plain = QStringLiteral("Provider=SQLOLEDB.1;User ID=u;Password=p;Initial Catalog=Maratona;"
                                         "Data Source=sqlite:") +
                          dbPath + QStringLiteral(";Connect Timeout=15");
    // 60000 is the gap; as the comment above says, no test outlasts it.
    ProgressCounter own([plain] { return plain; }, 60000);
    ProgressReads ownReads(own);
    // The first verdict reads at once.
    own.verdictGiven();
    ASSERT_TRUE(ownReads.waitForReadAfter(0));
    ASSERT_EQ(ownReads.started(), 1);
    // Each of these five verdicts comes within the gap, so it only asks for a read that waits for
    // its turn.
    for (int i = 0; i < 5; ++i) {
        scan(codes.moreValid[i]);
        own.verdictGiven();
        QCoreApplication::processEvents();
    }
    StationFixture::settle();
    // Asked for, waiting for its turn, not started.
    EXPECT_EQ(ownReads.started(), 1);
    EXPECT_FALSE(own.reading());
    // readNow starts a read at once, in place of the one waiting for the gap, so started reaches
    // 2.
    own.readNow();
    ASSERT_TRUE(ownReads.waitForReadAfter(1));
    EXPECT_EQ(ownReads.started(), 2);
    // The figure read now includes all five scans.
    EXPECT_EQ(std::make_pair(own.delivered(), own.valid()), expected());
}

// A held counter (start-up, before the window's first frame) starts no read:
// whatever asked for one meanwhile becomes one read at its release.
TEST_F(Progress, AHeldCounterReadsOnceWhenReleased) {
    const QString plain = QStringLiteral("Provider=SQLOLEDB.1;User ID=u;Password=p;Initial Catalog=Maratona;"
                                         "Data Source=sqlite:") +
                          dbPath + QStringLiteral(";Connect Timeout=15");
    // A gap of 0, so any delay seen here comes from the hold alone.
    ProgressCounter own([plain] { return plain; }, 0);
    ProgressReads ownReads(own);
    own.hold();
    own.readNow();
    own.verdictGiven();
    own.readNow();
    StationFixture::settle();
    // None of the three requests started a read while the counter was held.
    EXPECT_EQ(ownReads.started(), 0);
    EXPECT_FALSE(own.haveFigure());
    // On release, the requests made during the hold become a single read.
    own.release();
    ASSERT_TRUE(ownReads.waitForReadAfter(0));
    EXPECT_EQ(ownReads.started(), 1);
    EXPECT_EQ(std::make_pair(own.delivered(), own.valid()), expected());
    // Released with nothing asked for: nothing read.
    own.hold();
    own.release();
    StationFixture::settle();
    EXPECT_EQ(ownReads.started(), 1);
}

TEST_F(Progress, AReconnectGreysTheFigureUntilTheConnectionIsBack) {
    ASSERT_TRUE(counter().current());
    const QString figure = line()->text();
    const QColor currentColour = line()->palette().color(QPalette::WindowText);
    struct Case {
        DeskStatus::Link state;
        bool current;
    };
    const Case cases[] = {
        {DeskStatus::Link::Connecting, false},
        {DeskStatus::Link::Failed, false},
        {DeskStatus::Link::Connected, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.state));
        // Connecting and Failed grey the figure and add the time it was read; Connected restores
        // the plain figure and its colour.
        driveLink(*desk, c.state);
        ASSERT_TRUE(settle());
        if (c.current) {
            EXPECT_EQ(line()->text(), figure);
            EXPECT_EQ(line()->palette().color(QPalette::WindowText), currentColour);
        } else {
            EXPECT_EQ(line()->text(),
                      figure + QStringLiteral(" às ") + counter().readAt().toString(QStringLiteral("HH:mm")));
            EXPECT_NE(line()->palette().color(QPalette::WindowText), currentColour);
        }
    }
    driveLink(*desk, DeskStatus::Link::Idle);
}

TEST_F(Progress, AChangeOfServerGreysTheFigureUntilTheNewServerIsRead) {
    ASSERT_TRUE(counter().current());
    const QString figure = line()->text();
    // The backup entry: the same file here, so the same figure once read.
    serverListOf(*window)->setListIndex(2);
    EXPECT_FALSE(counter().current());
    EXPECT_EQ(line()->text(),
              figure + QStringLiteral(" às ") + counter().readAt().toString(QStringLiteral("HH:mm")));
    // Once the new server's read ends, the figure is current again.
    ASSERT_TRUE(settle());
    EXPECT_TRUE(counter().current());
    EXPECT_EQ(line()->text(), figure);
}
