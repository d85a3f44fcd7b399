#include "db/Connection.h"
#include "pickup/StationFixture.h"
#include "panel/VerdictColors.h"
#include "desk/Settings.h"
#include "station/StationWindow.h"
#include "common/StationInput.h"
#include "tds/TdsServer.h"
#include "values/ComboBox.h"

#include <QFile>
#include <QUuid>

// The three servers in the forms an installation writes them, each a TDS
// server of its own: the principal as host,port; the mirror as a host to which
// the station adds \Vekta,14333; the backup as host\instance, found through
// the instance lookup on UDP 1434. The fixed ports make this test run alone.

namespace {
constexpr int kMirrorPort = 14333;
constexpr int kBrowserPort = 1434;

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
}
} // namespace

// true: the settings file is written as text, the way an installer or an
// editor writes it; false: written through QSettings with the station's format.
class ServerSelectionOverTds : public StationFixture, public ::testing::WithParamInterface<bool> {
protected:
    bool loadInSetUp() const override { return false; }
    bool countsProgress() const override { return false; } // the login counts are the lookup's alone

    void configure(QSettings& s) override {
        password = QUuid::createUuid().toString(QUuid::WithoutBraces);
        auto make = [&](const char* name, int port, int browser) {
            auto server = std::make_unique<TdsServer>(
                TdsServer::Options{dbPath, dir->file(QString::fromLatin1(name) + QStringLiteral(".log")),
                                   password, port, browser});
            EXPECT_TRUE(server->start()) << name << ": " << server->why().toStdString();
            return server;
        };
        principal = make("principal", 0, 0);
        mirror = make("mirror", kMirrorPort, 0);
        backup = make("backup", 0, kBrowserPort);

        principalSource = principal->dataSource();
        backupSource = QStringLiteral("127.0.0.1\\Vekta");
        if (GetParam()) {
            QFile f(s.fileName());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("[Servers]\nPrincipal=" + principalSource.toUtf8() +
                    "\nMirror=127.0.0.1\nBackup=" + backupSource.toUtf8() +
                    "\n\n[Database]\nUser=maratona.admin\nPassword=" + password.toUtf8() +
                    "\n\n[Paths]\nCommonAppData=" + commonFolder().toUtf8() +
                    // The desk's copy would log in on a connection of its own.
                    "\n\n[Offline]\nEnabled=no\n");
        } else {
            s.setValue(QStringLiteral("Servers/Principal"), principalSource);
            s.setValue(QStringLiteral("Servers/Mirror"), QStringLiteral("127.0.0.1"));
            s.setValue(QStringLiteral("Servers/Backup"), backupSource);
            s.setValue(QStringLiteral("Database/Password"), password);
            s.setValue(QStringLiteral("Paths/CommonAppData"), commonFolder());
            s.setValue(QStringLiteral("Offline/Enabled"), QStringLiteral("no"));
        }
    }

    void TearDown() override {
        StationFixture::TearDown();
        for (auto* server : {principal.get(), mirror.get(), backup.get()})
            if (server) {
                EXPECT_TRUE(server->unsupported().isEmpty());
            }
    }

    void expectAcceptedThrough(TdsServer& server, const QString& code) {
        const int before = int(server.sqlTexts().filter(QStringLiteral("inscricao_id, anulado")).size());
        scan(code);
        EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen) << remark().toStdString();
        EXPECT_EQ(server.sqlTexts().filter(QStringLiteral("inscricao_id, anulado")).size(), before + 1);
    }

    QString password;
    QString principalSource;
    QString backupSource;
    std::unique_ptr<TdsServer> principal;
    std::unique_ptr<TdsServer> mirror;
    std::unique_ptr<TdsServer> backup;
};

TEST_P(ServerSelectionOverTds, EachFormReachesItsServerAndTheChoiceIsRemembered) {
    // Both ways of writing the file give the values back exactly.
    const Settings& settings = *this->settings;
    ASSERT_EQ(settings.value(Settings::PrincipalServer), principalSource);
    ASSERT_EQ(settings.value(Settings::BackupServer), backupSource);
    ASSERT_EQ(settings.value(Settings::DatabasePassword), password);
    ASSERT_TRUE(principal->running() && mirror->running() && backup->running());

    createWindow();
    loadWindow();
    EXPECT_EQ(desk->servers().connection().State(), adStateOpen);
    EXPECT_EQ(principal->stat("logins"), 1);
    EXPECT_EQ(readAll(choiceFile()), QByteArray("1\r\n"));
    expectAcceptedThrough(*principal, codes.valid);

    serverListOf(*window)->setListIndex(1);
    settle();
    EXPECT_EQ(desk->servers().connection().State(), adStateOpen);
    EXPECT_EQ(mirror->stat("logins"), 1);
    EXPECT_EQ(readAll(choiceFile()), QByteArray("2\r\n"));
    expectAcceptedThrough(*mirror, codes.moreValid.value(0));

    serverListOf(*window)->setListIndex(2);
    settle();
    EXPECT_EQ(desk->servers().connection().State(), adStateOpen);
    EXPECT_EQ(backup->stat("logins"), 1);
    EXPECT_FALSE(backup->logLines().filter(QStringLiteral("browser request 4 for Vekta")).isEmpty());
    EXPECT_EQ(readAll(choiceFile()), QByteArray("3\r\n"));
    expectAcceptedThrough(*backup, codes.moreValid.value(1));

    // The next start connects to the backup again, and only there.
    closeStation();
    createWindow();
    loadWindow();
    EXPECT_EQ(serverListOf(*window)->ListIndex(), 2);
    EXPECT_EQ(backup->stat("logins"), 2);
    EXPECT_EQ(principal->stat("logins"), 1);
    EXPECT_EQ(mirror->stat("logins"), 1);
    expectAcceptedThrough(*backup, codes.moreValid.value(2));
}

INSTANTIATE_TEST_SUITE_P(SettingsFile, ServerSelectionOverTds, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("AsInstalled") : std::string("ThroughQSettings");
                         });
