#include "Connection.h"
#include "FakeServers.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

const QString kPassword = QStringLiteral("Pw-5D2E8B41-never-shown");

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

} // namespace
