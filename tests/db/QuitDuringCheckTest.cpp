#include "db/Connection.h"
#include "db/FakeServers.h"
#include "db/clsData.h"
#include "db/modEncriptSerial.h"
#include "db/modSQLConnection.h"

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
    strSQLMasterConnString = EncriptSerial(plain.toLatin1());
    objData().cnSQL().setConnectionString(plain);

    QString result = QStringLiteral("not run");
    qint64 checkMs = -1;
    QElapsedTimer t;
    QTimer::singleShot(0, qApp, [&] {
        t.start();
        result = SQLCheckConnection();
        checkMs = t.elapsed();
    });
    QTimer::singleShot(500, qApp, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();

    EXPECT_EQ(result, QStringLiteral("..."));
    EXPECT_GE(checkMs, 400);
    EXPECT_LT(checkMs, 5000);
    // Still opening: the application's teardown joins the database thread
    // once the login timeout has passed.
    EXPECT_EQ(objData().cnSQL().State(), adStateConnecting);
}
