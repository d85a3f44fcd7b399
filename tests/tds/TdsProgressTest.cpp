/*
 * Checks the desk's progress counter against the database served over TDS. After a scan of each of
 * a valid, a group and an unknown code, the counter's valid and delivered figures must equal
 * counts taken on a separate direct connection. The server must then have seen exactly two logins.
 */
#include "desk/Desk.h"
#include "pickup/ProgressCounter.h"
#include "pickup/Journal.h"
#include "pickup/ProgressCounter.h"
#include "pickup/ProgressReads.h"
#include "station/StationWindow.h"
#include "tds/TdsStationFixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>

// The progress figure over TDS: the count's statement as SQL Server takes it,
// on the counter's own login.
class ProgressOverTds : public TdsStationFixture {
protected:
    // TdsStationFixture turns the counter off, and turning it on here gives the counter a login of
    // its own, which the final check counts.
    bool countsProgress() const override { return true; }
    ProgressCounter& counter() { return desk->counter(); }
    qint64 direct(const QString& where) const {
        // Called only for the side effect of opening the "fixture-direct" connection that the
        // query below uses.
        registrationStamp(codes.valid); // opens the direct connection
        QSqlQuery q(QSqlDatabase::database(QStringLiteral("fixture-direct")));
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM tbMaratonas_Inscricoes WHERE ") + where));
        // -1 stands for a query that gave no row.
        return q.next() ? q.value(0).toLongLong() : -1;
    }
};

TEST_F(ProgressOverTds, TheFigureIsReadOnItsOwnLoginAndFollowsTheStamps) {
    ProgressReads reads(counter());
    ASSERT_TRUE(reads.waitUntilIdle());
    // The cutoff is the local time when the test starts, written as text in the same form the
    // validity column is compared with.
    const QString valid = QStringLiteral("(anulado IS NULL OR anulado = 0) AND validade >= '") +
                          QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                          QStringLiteral("'");
    for (const QString& code : {codes.valid, codes.group, codes.unknown}) {
        SCOPED_TRACE(code.toStdString());
        // The mark is taken before the scan, so the wait below is satisfied only by a read that
        // starts after this scan, not by one already finished.
        const int mark = reads.started();
        scan(code);
        ASSERT_TRUE(reads.waitForReadAfter(mark)) << "the verdict asked for no read";
        ASSERT_TRUE(counter().current());
        EXPECT_EQ(counter().valid(), direct(valid));
        EXPECT_EQ(counter().delivered(),
                  direct(valid + QStringLiteral(" AND pickup_code_checked IS NOT NULL")));
    }
    EXPECT_EQ(server->stat("logins"), 2); // the lookup's and the counter's
}
