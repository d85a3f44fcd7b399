#include "common/StationInput.h"
#include "common/TestEnv.h"
#include "db/Connection.h"
#include "db/Printing.h"
#include "demo-data/DemoData.h"
#include "panel/VerdictColors.h"
#include "station/StationWindow.h"
#include "tds/TdsServer.h"
#include "tds/TdsStationFixture.h"
#include "values/ComboBox.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QUuid>
#include <gtest/gtest.h>
#include <memory>

// Opens against a server that keeps the login going: answers trickled one
// byte a second (the driver's login timeout counts only silence), or a login
// accepted and then nothing (what the ODBC layer asks right after the login
// has no timeout at all). Each open still ends by its own timeout, the
// connection is left closed, and the next open works.

namespace {
struct DeadlineCase {
    const char* name;
    const char* fault;   // the server's switch
    const char* reached; // a line of the server's log showing the fault was met
    bool async;
};

constexpr int kTimeout = 3;
// Room for the wake-ups of a loaded machine; the faults alone hold an open
// for minutes (trickle) or for ever (stall).
constexpr qint64 kGraceMs = 3000;
} // namespace

class LoginDeadline : public ::testing::TestWithParam<DeadlineCase> {
protected:
    void SetUp() override {
        dir = std::make_unique<TempDir>();
        const QString db = dir->file(QStringLiteral("event.db"));
        createDemoDatabase(db);
        password = QStringLiteral("Pw-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        server = std::make_unique<TdsServer>(
            TdsServer::Options{db, dir->file(QStringLiteral("tds.log")), password});
        ASSERT_TRUE(server->start()) << server->why().toStdString();
    }

    QString connectionString() const {
        return QStringLiteral("Provider=SQLOLEDB.1;Persist Security Info=False;User ID=maratona.admin;"
                              "Password=") +
               password + QStringLiteral(";Initial Catalog=Maratona;Data Source=") + server->dataSource() +
               QStringLiteral(";Connect Timeout=15");
    }

    // Opens as the case says and gives the error it ended with.
    std::optional<AppError> open(Connection& cn, bool async) {
        if (!async) {
            try {
                cn.Open();
            } catch (const AppError& e) {
                return e;
            }
            return std::nullopt;
        }
        QEventLoop loop;
        QObject::connect(&cn, &Connection::openFinished, &loop, &QEventLoop::quit);
        cn.OpenAsync();
        loop.exec();
        return cn.takeOpenError();
    }

    std::unique_ptr<TempDir> dir;
    QString password;
    std::unique_ptr<TdsServer> server;
};

TEST_P(LoginDeadline, EndsWithinItsTimeoutAndTheNextOpenWorks) {
    const DeadlineCase& c = GetParam();
    ASSERT_EQ(server->command(QStringLiteral("%1 1").arg(QLatin1String(c.fault))),
              QStringLiteral("ok %1").arg(QLatin1String(c.fault)));
    Connection cn;
    cn.setConnectionString(connectionString());
    cn.setConnectionTimeout(kTimeout);

    QElapsedTimer t;
    t.start();
    const std::optional<AppError> error = open(cn, c.async);
    const qint64 elapsed = t.elapsed();
    ASSERT_TRUE(error.has_value()) << "the open succeeded through the fault";
    EXPECT_TRUE(error->description().contains(QStringLiteral("Login timeout expired")))
        << error->description().toStdString();
    EXPECT_FALSE(error->description().contains(password));
    EXPECT_EQ(cn.State(), adStateClosed);
    EXPECT_LT(elapsed, kTimeout * 1000 + kGraceMs);
    EXPECT_FALSE(server->logLines().filter(QLatin1String(c.reached)).isEmpty())
        << server->logLines().join(QLatin1Char('\n')).toStdString();

    // The login that was let go does not stand in the way of the next open.
    ASSERT_EQ(server->command(QStringLiteral("%1 0").arg(QLatin1String(c.fault))),
              QStringLiteral("ok %1").arg(QLatin1String(c.fault)));
    const std::optional<AppError> again = open(cn, c.async);
    ASSERT_FALSE(again.has_value()) << again->description().toStdString();
    EXPECT_EQ(cn.State(), adStateOpen);
    const auto rs = cn.Execute(QStringLiteral("SELECT @@TRANCOUNT as valor"));
    EXPECT_EQ(rs->Fields(QStringLiteral("valor")), Value(qint64(0)));
    cn.Close();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LoginDeadline,
    ::testing::Values(DeadlineCase{"TrickleAsync", "trickle", "prelogin", true},
                      DeadlineCase{"TrickleSync", "trickle", "prelogin", false},
                      DeadlineCase{"StallAfterLoginAsync", "stall_after_login", "stalling after login", true},
                      DeadlineCase{"StallAfterLoginSync", "stall_after_login", "stalling after login", false}),
    [](const ::testing::TestParamInfo<DeadlineCase>& info) { return std::string(info.param.name); });

// At the desk: the server trickles while the station reopens its connection,
// and the operator picks the local backup meanwhile. The pick takes effect at
// once and the choice file names the backup.
class PickDuringTrickle : public TdsStationFixture {
protected:
    void configure(QSettings& s) override {
        TdsStationFixture::configure(s);
        s.setValue(QStringLiteral("Servers/Backup"), QStringLiteral("sqlite:") + dbPath);
    }
};

TEST_F(PickDuringTrickle, TheBackupPickedIsConnectedAndRemembered) {
    ASSERT_EQ(desk->servers().connection().State(), adStateOpen);
    ASSERT_FALSE(desk->servers().connection().isEmbedded());
    ASSERT_EQ(server->command(QStringLiteral("trickle 1")), QStringLiteral("ok trickle"));
    const int loginsBefore = server->logLines().filter(QStringLiteral("prelogin")).size();
    bool duringOpen = false;
    QTimer::singleShot(1500, window.get(), [&] {
        duringOpen = desk->servers().connection().State() == adStateConnecting;
        serverListOf(*window)->setListIndex(2);
        settle();
    });
    serverListOf(*window)->setListIndex(0);
    settle();
    EXPECT_TRUE(duringOpen) << "the pick did not come while the principal's open was under way";
    EXPECT_GT(server->logLines().filter(QStringLiteral("prelogin")).size(), loginsBefore)
        << "the trickled open never reached the server";
    EXPECT_EQ(desk->servers().connection().State(), adStateOpen);
    EXPECT_TRUE(desk->servers().connection().isEmbedded());
    QFile choice(choiceFile());
    ASSERT_TRUE(choice.open(QIODevice::ReadOnly));
    EXPECT_EQ(choice.readAll(), QByteArray("3\r\n"));
    scan(codes.valid);
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen) << remark().toStdString();
}
