#include "db/Connection.h"
#include "db/FakeServers.h"
#include "db/ConnectionSeal.h"
#include "db/ConnectionCheck.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

// Its own process: once the application quits, no event loop of this process
// runs again.
TEST(QuitDuringCheck, CheckLeavesAtOnceWithTheOpenStillUnderWay) {
    SilentServer silent;
    const QString plain = QStringLiteral("Provider=SQLOLEDB.1;User ID=u;Password=p;Initial Catalog=Maratona;"
                                         "Data Source=127.0.0.1,%1;Connect Timeout=15")
                              .arg(silent.port());
    ConnectionSeal seal;
    Connection cn;
    ConnectionCheck check(cn, seal);
    check.setServer(seal.seal(plain.toLatin1()));
    cn.setConnectionString(plain);

    QString result = QStringLiteral("not run");
    qint64 checkMs = -1;
    QElapsedTimer t;
    QTimer::singleShot(0, qApp, [&] {
        t.start();
        const CheckResult r = check.run();
        result = r.kind == CheckResult::Kind::Opening ? QStringLiteral("...") : r.error;
        checkMs = t.elapsed();
    });
    QTimer::singleShot(500, qApp, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();

    EXPECT_EQ(result, QStringLiteral("..."));
    EXPECT_GE(checkMs, 400);
    EXPECT_LT(checkMs, 5000);
    // Still opening: the connection lets the login go when it is destroyed,
    // and the database thread ends on its own once the login returns.
    EXPECT_EQ(cn.State(), adStateConnecting);
}
