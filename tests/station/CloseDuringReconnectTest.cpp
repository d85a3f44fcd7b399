#include "db/FakeServers.h"
#include "desk/Settings.h"
#include "station/StationApp.h"
#include "common/TestEnv.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

// The operator closes the window while start-up is still waiting for a server
// that accepted the connection and never answers. The station must end at
// once and cleanly, not after the login timeouts.

TEST(CloseDuringReconnect, Station) {
    const QByteArray ini = qgetenv("PICKUP_CLOSE_INI");
    if (ini.isEmpty())
        GTEST_SKIP() << "runs only as a child of CloseDuringReconnect.EndsPromptly";
    const Settings settings = Settings::fromFile(QString::fromLocal8Bit(ini));
    QTimer::singleShot(800, qApp, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            w->close();
    });
    const int rc = RunStation(*qApp, settings);
    EXPECT_EQ(rc, 0);
}

TEST(CloseDuringReconnect, EndsPromptly) {
    if (!qgetenv("PICKUP_CLOSE_INI").isEmpty())
        GTEST_SKIP();
    SilentServer silent;
    TempDir dir;
    QDir().mkpath(dir.file(QStringLiteral("Vekta Software")));
    const QString ini = dir.file(QStringLiteral("s.ini"));
    {
        QSettings s(ini, Settings::format());
        s.setValue(QStringLiteral("Servers/Principal"), QStringLiteral("127.0.0.1,%1").arg(silent.port()));
        s.setValue(QStringLiteral("Database/Password"), QStringLiteral("close-test"));
        s.setValue(QStringLiteral("Paths/CommonAppData"), dir.path());
    }
    QProcess child;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("PICKUP_CLOSE_INI"), ini);
    e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    e.insert(QStringLiteral("HOME"), dir.path());
    child.setProcessEnvironment(e);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    QElapsedTimer t;
    t.start();
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=CloseDuringReconnect.Station")});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    // One login attempt alone would hold it for ten seconds.
    EXPECT_LT(t.elapsed(), 6000);
}
