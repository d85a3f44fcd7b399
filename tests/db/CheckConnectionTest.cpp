/*
 * Exercises ConnectionCheck against a demo SQLite database that each test builds fresh in a
 * temporary directory. SetUp seals that database's connection string into the check as the chosen
 * server and leaves the shared Connection closed. Tests then call run() and read back the
 * connection's open count, state, timeout and string, plus the notifications a RecordingObserver
 * collected in order. Parameterised suites cover a database file deleted or replaced under an open
 * connection, and connection strings that can never open. The fixture declares check after cn,
 * seal and observer, so those are constructed before it takes them.
 */
#include "db/Connection.h"
#include "demo-data/DemoData.h"
#include "db/Printing.h"
#include "common/TestEnv.h"
#include "db/ConnectionSeal.h"
#include "db/ConnectionCheck.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

// Bound by reference, so it always holds kTestPassword's value; BadString puts it in place of %1
// and then checks that it never shows up in the error text.
const QString& kPassword = kTestPassword;

// Gives the form the connection's string must have after a reconnect, which LostFile and
// SecondOpenOfAnAttemptUsesTheMasterString compare against.
QString sqliteString(const QString& path) {
    return embeddedConnectionString(path);
}

// Expected observer sequences for a reconnect that ended with the connection open or closed; since
// they hold no "lost" or "entry", any such extra notification fails the comparison.
const QStringList kReconnectOK{QStringLiteral("started"), QStringLiteral("ended open")};
const QStringList kReconnectBad{QStringLiteral("started"), QStringLiteral("ended closed")};

// What the check tells its observer, in order.
struct RecordingObserver : ConnectionObserver {
    QStringList calls;
    // Standing passed with the latest reconnectEnded; it stays default-constructed if no reconnect
    // ended.
    OperatorMessages::ServerStanding last;
    void reconnectStarted() override { calls << QStringLiteral("started"); }
    void reconnectEnded(bool open, const OperatorMessages::ServerStanding& standing) override {
        calls << (open ? QStringLiteral("ended open") : QStringLiteral("ended closed"));
        last = standing;
    }
    void linkLost() override { calls << QStringLiteral("lost"); }
    void entryChanged(const OperatorMessages::ServerStanding&) override { calls << QStringLiteral("entry"); }
};

// A result counts as proceeding only when its kind is Proceed and its error text is empty, so a
// Proceed that carries a message fails here.
bool proceeds(const CheckResult& r) {
    return r.kind == CheckResult::Kind::Proceed && r.error.isEmpty();
}

// Deletes the database together with its -wal and -shm side files, so that no leftover log or
// shared-memory file can bring back the old contents; removing a file that is not there just
// returns false.
void removeDatabase(const QString& path) {
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(path + QString::fromLatin1(suffix));
}

// The shared connection as the server selection leaves it: closed, carrying
// the chosen server's string, with that string sealed in the master global.
class Check : public ::testing::Test {
protected:
    // Builds the demo database, makes sure the shared connection starts closed, and selects it
    // with a 15-second timeout; later tests overwrite the timeout to show that the check keeps it.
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
        // Clearing the sealed server after closing leaves nothing of this test's selection for the
        // next one.
        check.setServer({});
    }
    // Seals the plain string into the check and also puts it on the connection. An ASSERT inside
    // this helper only returns from the helper, so a failed seal still lets the caller go on.
    void select(const QString& plain) {
        check.setServer(seal.seal(plain.toLatin1()));
        ASSERT_FALSE(check.server().isEmpty());
        cn.setConnectionString(plain);
    }
    TempDir dir;
    QString path;
    ConnectionSeal seal;
    Connection cn;
    RecordingObserver observer;
    ConnectionCheck check{cn, seal, &observer};
    RecordingReporter::Scope reporter;
};

// With no sealed server, run() proceeds without opening, notifying or changing the connection.
TEST_F(Check, NoServerChosenTouchesNothing) {
    check.setServer({});
    const int opens = cn.openCount();
    EXPECT_TRUE(proceeds(check.run()));
    EXPECT_EQ(cn.openCount(), opens);
    EXPECT_EQ(cn.State(), adStateClosed);
    EXPECT_TRUE(observer.calls.isEmpty());
}

// The first run opens the closed connection once and reports started, then ended open, and the
// timeout of 37 set beforehand survives the open. The second run finds the connection open and
// only probes it: the count stays at opens + 1 and the observer hears nothing.
TEST_F(Check, ClosedConnectionIsOpenedAndThenOnlyProbed) {
    cn.setConnectionTimeout(37);
    const int opens = cn.openCount();
    EXPECT_TRUE(proceeds(check.run()));
    EXPECT_EQ(cn.State(), adStateOpen);
    EXPECT_EQ(cn.openCount(), opens + 1);
    EXPECT_EQ(cn.ConnectionTimeout(), 37);
    EXPECT_EQ(observer.calls, kReconnectOK);

    observer.calls.clear();
    EXPECT_TRUE(proceeds(check.run()));
    EXPECT_EQ(cn.openCount(), opens + 1);
    EXPECT_TRUE(observer.calls.isEmpty());
}

// What happens to the database file under an open connection, and what the
// next check must make of it.
struct LostFileCase {
    const char* name;
    bool recreate; // a fresh database at the same path, or nothing there
    // Number of opens the check makes during the reconnect that follows the failed probe.
    int opens;
    QStringList calls;
    // Connection state expected after that reconnect.
    int state;
};

class LostFile : public Check, public ::testing::WithParamInterface<LostFileCase> {};

// After a successful first run, the file is removed under the open connection (and recreated for
// Replaced), so the next probe fails and a reconnect begins. The timeout of 23 set between runs,
// and the string, must both survive however many opens that reconnect makes.
TEST_P(LostFile, ProbeFailsAndTheReconnectRunsItsCourse) {
    const LostFileCase& c = GetParam();
    ASSERT_TRUE(proceeds(check.run()));
    ASSERT_EQ(cn.State(), adStateOpen);
    cn.setConnectionTimeout(23);
    removeDatabase(path);
    if (c.recreate)
        createDemoDatabase(path);
    observer.calls.clear();
    const int opens = cn.openCount();

    EXPECT_TRUE(proceeds(check.run()));
    EXPECT_EQ(cn.openCount() - opens, c.opens);
    EXPECT_EQ(observer.calls, c.calls);
    EXPECT_EQ(cn.State(), c.state);
    EXPECT_EQ(cn.ConnectionTimeout(), 23);
    // The reconnect never leaves the connection without its string.
    EXPECT_EQ(cn.ConnectionString(), sqliteString(path));
}

// Deleted expects eight opens that end with the connection closed; Replaced expects a single open
// that succeeds on the new file.
INSTANTIATE_TEST_SUITE_P(Check, LostFile,
                         ::testing::Values(LostFileCase{"Deleted", false, 8, kReconnectBad, adStateClosed},
                                           LostFileCase{"Replaced", true, 1, kReconnectOK, adStateOpen}),
                         [](const auto& info) { return std::string(info.param.name); });

// The connection's own string points at a file that does not exist, so the first open fails. The
// second open, made with the check's sealed string, succeeds: two opens in all, and the connection
// is left carrying the sealed string.
TEST_F(Check, SecondOpenOfAnAttemptUsesTheMasterString) {
    cn.setConnectionString(sqliteString(dir.file(QStringLiteral("missing.db"))));
    const int opens = cn.openCount();
    EXPECT_TRUE(proceeds(check.run()));
    EXPECT_EQ(cn.openCount(), opens + 2);
    EXPECT_EQ(cn.State(), adStateOpen);
    EXPECT_EQ(cn.ConnectionString(), sqliteString(path));
    EXPECT_EQ(observer.calls, kReconnectOK);
}

// A refused login is remembered as the server's standing until an open
// succeeds; a check without an observer reconnects all the same.
TEST_F(Check, TheStandingTellsTheLastOpensFault) {
    // A check built without an observer still reconnects; the label given to setEntry appears in
    // its standing, and a successful open leaves openFault at None.
    ConnectionCheck quiet{cn, seal};
    quiet.setServer(check.server());
    quiet.setEntry(QStringLiteral("1 - Principal, host demo"), QString());
    EXPECT_TRUE(proceeds(quiet.run()));
    EXPECT_EQ(cn.State(), adStateOpen);
    EXPECT_EQ(quiet.standing().openFault, OperatorMessages::Fault::None);
    EXPECT_EQ(quiet.standing().label, QStringLiteral("1 - Principal, host demo"));

    // With the connection closed and its file gone, the next run's opens fail; the fault kept in
    // the standing must match the one passed to the observer and must not be None.
    cn.Close();
    removeDatabase(path);
    EXPECT_TRUE(proceeds(check.run()));
    EXPECT_EQ(cn.State(), adStateClosed);
    EXPECT_EQ(observer.calls, kReconnectBad);
    EXPECT_EQ(observer.last.openFault, check.standing().openFault);
    EXPECT_NE(check.standing().openFault, OperatorMessages::Fault::None);
}

// Connection strings the station could never open: the check says why,
// without the password, and does not crash.
class BadString : public Check, public ::testing::WithParamInterface<const char*> {};

// Each %1 becomes the test password. The run must fail with an error that mentions the connection
// string but not the password, must leave the connection closed, and must report a reconnect that
// ended closed.
TEST_P(BadString, CheckReturnsAClearError) {
    const QString plain = QString::fromLatin1(GetParam()).arg(kPassword);
    select(plain);
    const CheckResult checked = check.run();
    EXPECT_EQ(checked.kind, CheckResult::Kind::Failed);
    const QString result = checked.error;
    EXPECT_TRUE(result.contains(QStringLiteral("connection string"), Qt::CaseInsensitive))
        << result.toStdString();
    EXPECT_FALSE(result.contains(kPassword));
    EXPECT_EQ(cn.State(), adStateClosed);
    EXPECT_EQ(observer.calls, kReconnectBad);
}

// The cases cover no data source at all, an odbc: source, a host,port whose port is not a number,
// an empty sqlite: path, a Connect Timeout that is not a number, and a string with no separators.
INSTANTIATE_TEST_SUITE_P(
    Check, BadString,
    ::testing::Values("Provider=SQLOLEDB.1;User ID=a;Password=%1;Initial Catalog=Maratona;Connect Timeout=15",
                      "Provider=SQLOLEDB.1;Password=%1;Data Source=odbc:dsn;Connect Timeout=15",
                      "Provider=SQLOLEDB.1;Password=%1;Data Source=host,port;Connect Timeout=15",
                      "Provider=SQLOLEDB.1;Password=%1;Data Source=sqlite:;Connect Timeout=15",
                      "Password=%1;Data Source=host;Connect Timeout=soon", "Password=%1 Data Source host"));

} // namespace
