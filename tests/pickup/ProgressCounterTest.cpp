#include "pickup/ProgressCounter.h"
#include "pickup/DeskRecord.h"
#include "pickup/StatementHook.h"
#include "pickup/StationFixture.h"
#include "pickup/sound/Sound.h"
#include "report/ReconnectStatus.h"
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
    for (const Case& c : cases)
        EXPECT_EQ(ProgressCounter::grouped(c.n, c.grouping), c.text) << c.n;
    EXPECT_EQ(ProgressCounter::text(1234, 5000, QStringLiteral(".")),
              QStringLiteral("Entregues 1.234 de 5.000"));
    EXPECT_EQ(ProgressCounter::text(1234, 5000, QStringLiteral("."),
                                    QDateTime(QDate(2026, 3, 5), QTime(14, 3, 59))),
              QStringLiteral("Entregues 1.234 de 5.000 às 14:03"));
}

class Progress : public StationFixture {
protected:
    void SetUp() override {
        StationFixture::SetUp();
        grouping = std::make_unique<ScopedUserLocale>(QLocale(QStringLiteral("pt_PT")), QStringLiteral(","),
                                                      QStringLiteral("."));
        ASSERT_TRUE(settle()) << "the first figure was never read";
        // Each scan's figure at once; the spacing has a test of its own.
        counter().setMinGap(0);
        ASSERT_GE(counter().readsStarted(), 1);
    }
    void TearDown() override {
        grouping.reset();
        StationFixture::TearDown();
    }
    ProgressCounter& counter() { return window->deskRecord()->counter(); }
    QLabel* line() { return window->deskRecord()->statusLine(); }
    // Runs the events asked for so far (the desk's work included) and waits
    // for the reads they started.
    bool settle() {
        StationFixture::settle();
        QDeadlineTimer patience(60000);
        while (counter().busy() && !patience.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(1);
        }
        QCoreApplication::processEvents();
        return !counter().busy();
    }

    // The figure by the rules, from every row, without the counter's SQL.
    std::pair<qint64, qint64> expected() const {
        registrationStamp(codes.valid);
        QSqlQuery q(QSqlDatabase::database(QStringLiteral("fixture-direct")));
        EXPECT_TRUE(q.exec(
            QStringLiteral("SELECT anulado, validade, pickup_code_checked FROM tbMaratonas_Inscricoes")));
        const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        qint64 delivered = 0, valid = 0;
        while (q.next()) {
            const bool cancelled = !q.value(0).isNull() && q.value(0).toInt() != 0;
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
};

TEST_F(Progress, CountsStampedOfValidRegistrationsAndAGroupCountsItsMembers) {
    auto [d0, v0] = expected();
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
        const int reads = counter().readsStarted();
        scan(c.code);
        ASSERT_TRUE(settle());
        EXPECT_GT(counter().readsStarted(), reads);
        delivered += c.newlyDelivered;
        EXPECT_EQ(counter().delivered(), delivered);
        EXPECT_EQ(counter().valid(), v0);
        EXPECT_EQ(std::make_pair(counter().delivered(), counter().valid()), expected());
        EXPECT_EQ(line()->text(), ProgressCounter::text(delivered, v0, QStringLiteral(".")));
    }
}

TEST_F(Progress, TheCountRunsOnlyAfterTheVerdictsSound) {
    std::mutex m;
    QStringList events;
    auto seen = [&] {
        std::lock_guard lock(m);
        return events;
    };
    StatementHook::set([&](sqlite3*, const QString& sql) {
        if (StatementHook::sameStatement(sql, ProgressCounter::kQuery)) {
            std::lock_guard lock(m);
            events << QStringLiteral("count");
        }
    });
    soundOut.onRequest = [&](const QString&) {
        std::lock_guard lock(m);
        events << QStringLiteral("sound");
    };
    for (const QString& code : {codes.moreValid[0], codes.unknown, codes.moreValid[0], codes.collected}) {
        SCOPED_TRACE(code.toStdString());
        {
            std::lock_guard lock(m);
            events.clear();
        }
        scan(code);
        ASSERT_TRUE(settle());
        EXPECT_EQ(seen(), (QStringList{QStringLiteral("sound"), QStringLiteral("count")}));
    }
}

TEST_F(Progress, AnUnreachableDatabaseGreysTheFigureWithTheTimeItWasRead) {
    scan(codes.valid);
    ASSERT_TRUE(settle());
    ASSERT_TRUE(counter().current());
    const QString figure = line()->text();
    const QColor currentColour = line()->palette().color(QPalette::WindowText);
    const QDateTime readAt = counter().readAt();

    // The database file goes away under the station.
    ASSERT_TRUE(QFile::rename(dbPath, dbPath + QStringLiteral(".gone")));
    counter().readNow();
    ASSERT_TRUE(settle());
    EXPECT_FALSE(counter().current());
    EXPECT_EQ(counter().readAt(), readAt);
    EXPECT_EQ(line()->text(), figure + QStringLiteral(" às ") + readAt.toString(QStringLiteral("HH:mm")));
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
    const int before = counter().readsStarted();
    counter().readNow();
    for (int i = 0; i < 10; ++i)
        counter().readNow();
    ASSERT_TRUE(settle());
    EXPECT_EQ(counter().readsStarted(), before + 2);
}

TEST_F(Progress, VerdictsInARushGiveOneReadPerGap) {
    counter().setMinGap(60000);
    counter().readNow(); // the gap runs from this read's start
    ASSERT_TRUE(settle());
    const int before = counter().readsStarted();
    for (int i = 0; i < 5; ++i) {
        scan(codes.moreValid[i]);
        QCoreApplication::processEvents();
    }
    // Asked for, waiting for its turn, not started.
    EXPECT_EQ(counter().readsStarted(), before);
    EXPECT_TRUE(counter().busy());
    EXPECT_FALSE(counter().reading());
    // The period's read takes the waiting one's place: one read for all five.
    counter().readNow();
    ASSERT_TRUE(settle());
    EXPECT_EQ(counter().readsStarted(), before + 1);
    EXPECT_EQ(std::make_pair(counter().delivered(), counter().valid()), expected());
}

TEST_F(Progress, AReconnectGreysTheFigureUntilTheConnectionIsBack) {
    ASSERT_TRUE(counter().current());
    const QString figure = line()->text();
    const QColor currentColour = line()->palette().color(QPalette::WindowText);
    struct Case {
        ReconnectStatus::State state;
        bool current;
    };
    const Case cases[] = {
        {ReconnectStatus::Reconnecting, false},
        {ReconnectStatus::Failed, false},
        {ReconnectStatus::Restored, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.state));
        ReconnectStatus::instance().set(c.state);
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
    ReconnectStatus::instance().set(ReconnectStatus::Idle);
}

TEST_F(Progress, AChangeOfServerGreysTheFigureUntilTheNewServerIsRead) {
    ASSERT_TRUE(counter().current());
    const QString figure = line()->text();
    // The backup entry: the same file here, so the same figure once read.
    window->FXServidor()->setListIndex(2);
    EXPECT_FALSE(counter().current());
    EXPECT_EQ(line()->text(),
              figure + QStringLiteral(" às ") + counter().readAt().toString(QStringLiteral("HH:mm")));
    ASSERT_TRUE(settle());
    EXPECT_TRUE(counter().current());
    EXPECT_EQ(line()->text(), figure);
}
