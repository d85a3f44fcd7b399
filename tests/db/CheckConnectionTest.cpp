#include "db/Connection.h"
#include "demo-data/DemoData.h"
#include "db/Printing.h"
#include "common/TestEnv.h"
#include "db/ConnectionSeal.h"
#include "db/ConnectionCheck.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

const QString& kPassword = kTestPassword;

QString sqliteString(const QString& path) {
    return embeddedConnectionString(path);
}

const QStringList kReconnectOK{QStringLiteral("create"), QStringLiteral("SQLReconnectShow"),
                               QStringLiteral("SQLReconnectShutdown"), QStringLiteral("SQLReconnectShowOK")};
const QStringList kReconnectBad{QStringLiteral("create"), QStringLiteral("SQLReconnectShow"),
                                QStringLiteral("SQLReconnectShutdown"),
                                QStringLiteral("SQLReconnectShowBad")};

void removeDatabase(const QString& path) {
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(path + QString::fromLatin1(suffix));
}

// The shared connection as the server selection leaves it: closed, carrying
// the chosen server's string, with that string sealed in the master global.
class Check : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.file(QStringLiteral("demo.db"));
        createDemoDatabase(path);
        if (cn.State() == adStateOpen)
            cn.Close();
        cn.setConnectionTimeout(15);
        select(sqliteString(path));
    }
    void TearDown() override {
        if (cn.State() == adStateOpen)
            cn.Close();
        check.setServer({});
    }
    void select(const QString& plain) {
        check.setServer(seal.seal(plain.toLatin1()));
        ASSERT_FALSE(check.server().isEmpty());
        cn.setConnectionString(plain);
    }
    TempDir dir;
    QString path;
    ConnectionSeal seal;
    Connection cn;
    ConnectionCheck check{cn, seal};
    RecordingReporter::Scope reporter;
};

TEST_F(Check, NoServerChosenTouchesNothing) {
    check.setServer({});
    const int opens = cn.openCount();
    EXPECT_EQ(check.run(), QString());
    EXPECT_EQ(cn.openCount(), opens);
    EXPECT_EQ(cn.State(), adStateClosed);
    EXPECT_TRUE(reporter.calls().isEmpty());
}

TEST_F(Check, ClosedConnectionIsOpenedAndThenOnlyProbed) {
    cn.setConnectionTimeout(37);
    const int opens = cn.openCount();
    EXPECT_EQ(check.run(), QString());
    EXPECT_EQ(cn.State(), adStateOpen);
    EXPECT_EQ(cn.openCount(), opens + 1);
    EXPECT_EQ(cn.ConnectionTimeout(), 37);
    EXPECT_EQ(reporter.calls(), kReconnectOK);

    reporter.calls().clear();
    EXPECT_EQ(check.run(), QString());
    EXPECT_EQ(cn.openCount(), opens + 1);
    EXPECT_TRUE(reporter.calls().isEmpty());
}

// What happens to the database file under an open connection, and what the
// next check must make of it.
struct LostFileCase {
    const char* name;
    bool recreate; // a fresh database at the same path, or nothing there
    int opens;
    QStringList calls;
    int state;
};

class LostFile : public Check, public ::testing::WithParamInterface<LostFileCase> {};

TEST_P(LostFile, ProbeFailsAndTheReconnectRunsItsCourse) {
    const LostFileCase& c = GetParam();
    ASSERT_EQ(check.run(), QString());
    ASSERT_EQ(cn.State(), adStateOpen);
    cn.setConnectionTimeout(23);
    removeDatabase(path);
    if (c.recreate)
        createDemoDatabase(path);
    reporter.calls().clear();
    const int opens = cn.openCount();

    EXPECT_EQ(check.run(), QString());
    EXPECT_EQ(cn.openCount() - opens, c.opens);
    EXPECT_EQ(reporter.calls(), c.calls);
    EXPECT_EQ(cn.State(), c.state);
    EXPECT_EQ(cn.ConnectionTimeout(), 23);
    // The reconnect never leaves the connection without its string.
    EXPECT_EQ(cn.ConnectionString(), sqliteString(path));
}

INSTANTIATE_TEST_SUITE_P(Check, LostFile,
                         ::testing::Values(LostFileCase{"Deleted", false, 8, kReconnectBad, adStateClosed},
                                           LostFileCase{"Replaced", true, 1, kReconnectOK, adStateOpen}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Check, SecondOpenOfAnAttemptUsesTheMasterString) {
    cn.setConnectionString(sqliteString(dir.file(QStringLiteral("missing.db"))));
    const int opens = cn.openCount();
    EXPECT_EQ(check.run(), QString());
    EXPECT_EQ(cn.openCount(), opens + 2);
    EXPECT_EQ(cn.State(), adStateOpen);
    EXPECT_EQ(cn.ConnectionString(), sqliteString(path));
    EXPECT_EQ(reporter.calls(), kReconnectOK);
}

TEST_F(Check, ReconnectsWithoutTheProgressComponent) {
    NoReporterScope noComponent;
    EXPECT_EQ(check.run(), QString());
    EXPECT_EQ(cn.State(), adStateOpen);
    EXPECT_TRUE(reporter.calls().isEmpty());
}

// Connection strings the station could never open: the check says why,
// without the password, and does not crash.
class BadString : public Check, public ::testing::WithParamInterface<const char*> {};

TEST_P(BadString, CheckReturnsAClearError) {
    const QString plain = QString::fromLatin1(GetParam()).arg(kPassword);
    select(plain);
    const QString result = check.run();
    EXPECT_TRUE(result.contains(QStringLiteral("connection string"), Qt::CaseInsensitive))
        << result.toStdString();
    EXPECT_FALSE(result.contains(kPassword));
    EXPECT_EQ(cn.State(), adStateClosed);
    EXPECT_EQ(reporter.calls(), kReconnectBad);
}

INSTANTIATE_TEST_SUITE_P(
    Check, BadString,
    ::testing::Values("Provider=SQLOLEDB.1;User ID=a;Password=%1;Initial Catalog=Maratona;Connect Timeout=15",
                      "Provider=SQLOLEDB.1;Password=%1;Data Source=odbc:dsn;Connect Timeout=15",
                      "Provider=SQLOLEDB.1;Password=%1;Data Source=host,port;Connect Timeout=15",
                      "Provider=SQLOLEDB.1;Password=%1;Data Source=sqlite:;Connect Timeout=15",
                      "Password=%1;Data Source=host;Connect Timeout=soon", "Password=%1 Data Source host"));

} // namespace
