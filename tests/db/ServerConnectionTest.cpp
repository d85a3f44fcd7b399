#include "db/Connection.h"
#include "db/FakeServers.h"
#include "db/Printing.h"
#include "common/TestEnv.h"
#include "db/ConnectionSeal.h"
#include "db/ConnectionCheck.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

const QString& kPassword = kTestPassword;

QString serverString(int port) {
    return QStringLiteral(
               "Provider=SQLOLEDB.1;Persist Security Info=False;User ID=maratona.admin;Password=") +
           kPassword + QStringLiteral(";Initial Catalog=Maratona;Data Source=127.0.0.1,") +
           QString::number(port) + QStringLiteral(";Connect Timeout=15");
}

// Opens synchronously and gives the error and the seconds it took.
std::pair<std::optional<AppError>, double> timedOpen(Connection& cn) {
    QElapsedTimer t;
    t.start();
    try {
        cn.Open();
    } catch (const AppError& e) {
        return {e, t.elapsed() / 1000.0};
    }
    return {std::nullopt, t.elapsed() / 1000.0};
}

TEST(ServerConnection, RefusedPortFailsFastWithoutThePassword) {
    Connection cn;
    cn.setConnectionString(serverString(RefusedPort()));
    cn.setConnectionTimeout(10);
    const auto [error, seconds] = timedOpen(cn);
    ASSERT_TRUE(error.has_value());
    EXPECT_LT(seconds, 5.0);
    EXPECT_NE(error->number(), 0);
    EXPECT_FALSE(error->description().isEmpty());
    EXPECT_FALSE(error->description().contains(kPassword));
    EXPECT_EQ(cn.State(), adStateClosed);
}

TEST(ServerConnection, SilentServerGivesUpAfterTheLoginTimeout) {
    SilentServer server;
    Connection cn;
    cn.setConnectionString(serverString(server.port()));
    cn.setConnectionTimeout(2);
    const auto [error, seconds] = timedOpen(cn);
    ASSERT_TRUE(error.has_value());
    EXPECT_GE(seconds, 1.0);
    EXPECT_LT(seconds, 20.0) << "the login timeout was not honoured";
    EXPECT_FALSE(error->description().contains(kPassword));
}

// A login waited for on one thread is cut short from another (the close of
// the station): it fails at once, as at its timeout, and so does every open
// until the waits are resumed; then the timeout holds again.
TEST(ServerConnection, ALoginCutShortFromAnotherThreadEndsAtOnce) {
    SilentServer server;
    Connection cn;
    cn.setConnectionString(serverString(server.port()));
    cn.setConnectionTimeout(15);
    std::thread closer([&cn] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cn.cutWaits();
    });
    const auto [error, seconds] = timedOpen(cn);
    closer.join();
    ASSERT_TRUE(error.has_value());
    EXPECT_GE(seconds, 0.2);
    EXPECT_LT(seconds, 2.0) << "the cut did not end the login's wait";
    EXPECT_EQ(cn.State(), adStateClosed);
    const auto [again, againSeconds] = timedOpen(cn);
    ASSERT_TRUE(again.has_value());
    EXPECT_LT(againSeconds, 0.5) << "an open after the cut waited";
    cn.resumeWaits();
    cn.setConnectionTimeout(1);
    const auto [resumed, resumedSeconds] = timedOpen(cn);
    ASSERT_TRUE(resumed.has_value());
    EXPECT_GE(resumedSeconds, 0.9) << "the cut outlived resumeWaits()";
}

// A named instance is found through the browser service; the lookup counts
// against the login timeout, and the port it gives is the one dialled.
TEST(ServerConnection, NamedInstanceIsLookedUpWithinTheLoginTimeout) {
    const int refused = RefusedPort();
    SilentServer other; // another instance on the host: dialling it would hang
    const QString instanceString = QStringLiteral("User ID=u;Password=") + kPassword +
                                   QStringLiteral(";Data Source=127.0.0.1\\VEKTA;Connect Timeout=15");
    Connection cn;
    cn.setConnectionString(instanceString);
    cn.setConnectionTimeout(2);
    {
        FakeBrowser browser(
            QStringLiteral("ServerName;H;InstanceName;OTHER;IsClustered;No;Version;16.0;tcp;%1;;"
                           "ServerName;H;InstanceName;Vekta;IsClustered;No;Version;16.0;tcp;%2;;")
                .arg(other.port())
                .arg(refused)
                .toLatin1());
        if (!browser.bound())
            GTEST_SKIP() << "UDP port 1434 is taken on this machine";
        const auto [error, seconds] = timedOpen(cn);
        ASSERT_TRUE(error.has_value());
        // Refused at the instance's own port: quick, and not a lookup failure.
        EXPECT_LT(seconds, 1.5);
        EXPECT_FALSE(error->description().contains(QStringLiteral("not found")));
        ASSERT_FALSE(browser.requests().isEmpty());
        EXPECT_EQ(browser.requests().front(), QByteArray("VEKTA\0", 6));
    }
    // Nobody answers the lookup: it gives up with the login timeout.
    const auto [error, seconds] = timedOpen(cn);
    ASSERT_TRUE(error.has_value());
    EXPECT_GE(seconds, 1.5);
    EXPECT_LT(seconds, 6.0);
    EXPECT_TRUE(error->description().contains(QStringLiteral("VEKTA"))) << error->description().toStdString();
    EXPECT_FALSE(error->description().contains(kPassword));
}

// A login with no time limit against a server that never answers: neither
// destroying the connection nor closing it may wait for that login.
TEST(ServerConnection, DestroyedOrClosedWhileOpeningDoesNotWaitForTheLogin) {
    SilentServer server;
    for (const bool closeFirst : {false, true}) {
        SCOPED_TRACE(closeFirst ? "closed, then destroyed" : "destroyed");
        Connection cn;
        int notices = 0;
        QObject::connect(&cn, &Connection::openFinished, &cn, [&] { ++notices; });
        cn.setConnectionString(serverString(server.port()));
        cn.setConnectionTimeout(0);
        cn.OpenAsync();
        // Let the login get under way on the database thread.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_EQ(cn.State(), adStateConnecting);
        if (closeFirst) {
            cn.Close();
            EXPECT_EQ(cn.State(), adStateClosed);
            QCoreApplication::processEvents();
            EXPECT_EQ(notices, 1) << "the open that was let go must end with its notice";
            const std::optional<AppError> error = cn.takeOpenError();
            ASSERT_TRUE(error.has_value());
            EXPECT_FALSE(error->description().contains(kPassword));
            EXPECT_FALSE(cn.takeOpenError().has_value()) << "handed out once";
            // The connection is usable again at once: another open starts.
            cn.OpenAsync();
            EXPECT_EQ(cn.State(), adStateConnecting);
        } else {
            EXPECT_EQ(notices, 0);
        }
    }
    // The notice of an abandoned open must not reach a destroyed object.
    QCoreApplication::processEvents();
}

// The check against a server that hangs at login: the first open of the
// first attempt waits the reconnect's 10 s login timeout while the
// application's events keep being handled; the open that uses the master
// string and every later one are refused at once.
TEST(ServerCheck, WaitHandlesEventsAndNestedChecksAnswerDots) {
    SilentServer silent;
    const QString master = serverString(RefusedPort());
    struct Ends : ConnectionObserver {
        QStringList calls;
        void reconnectStarted() override { calls << QStringLiteral("started"); }
        void reconnectEnded(bool open, const OperatorMessages::ServerStanding&) override {
            calls << (open ? QStringLiteral("open") : QStringLiteral("closed"));
        }
        void linkLost() override {}
        void entryChanged(const OperatorMessages::ServerStanding&) override {}
    } observer;
    ConnectionSeal seal;
    Connection cn;
    ConnectionCheck check{cn, seal, &observer};
    ASSERT_EQ(cn.State(), adStateClosed);
    check.setServer(seal.seal(master.toLatin1()));
    cn.setConnectionString(serverString(silent.port()));
    cn.setConnectionTimeout(3);
    const int opens = cn.openCount();

    QStringList nested;
    QTimer timer;
    timer.setInterval(200);
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] {
        const CheckResult r = check.run();
        nested.append(r.kind == CheckResult::Kind::Opening ? QStringLiteral("...") : r.error);
        if (nested.size() == 5)
            timer.stop();
    });
    timer.start();
    QElapsedTimer t;
    t.start();
    const CheckResult result = check.run();
    const double seconds = t.elapsed() / 1000.0;
    timer.stop();
    check.setServer({});

    EXPECT_TRUE(result.proceed());
    EXPECT_EQ(nested, QStringList(5, QStringLiteral("...")));
    EXPECT_GE(seconds, 8.0) << "the reconnect did not use its own 10 s login timeout";
    EXPECT_LT(seconds, 40.0);
    EXPECT_EQ(cn.openCount() - opens, 8);
    EXPECT_EQ(cn.State(), adStateClosed);
    EXPECT_EQ(cn.ConnectionTimeout(), 3);
    EXPECT_EQ(cn.ConnectionString(), master);
    EXPECT_EQ(observer.calls, (QStringList{QStringLiteral("started"), QStringLiteral("closed")}));
}

} // namespace
