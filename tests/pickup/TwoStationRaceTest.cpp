#include "common/StationInput.h"
#include "common/StationParts.h"
#include "common/TestEnv.h"
#include "demo-data/DemoData.h"
#include "desk/DeskCore.h"
#include "desk/Settings.h"
#include "panel/Shape.h"
#include "panel/VerdictColors.h"
#include "pickup/PickupQueries.h"
#include "pickup/StatementHook.h"
#include "station/StationWindow.h"
#include "tds/TdsServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QProcess>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <QUuid>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>

// Two station processes scan the same codes against one event database, and
// for every code both read the row as uncollected before either stamp runs:
// the lost-stamp path is taken for every code. Each code must be accepted by
// exactly one station, and the other must say it was collected.
//
// On the embedded engine each station waits, at the start of its stamp,
// until the other has reached its own (marker files); through the TDS server
// the server holds every conditional stamp until the other station's stamp
// for the same code has arrived too.

namespace {
QString env(const char* name) {
    return QString::fromLocal8Bit(qgetenv(name));
}

QString markerFile(const QString& station, int index) {
    return env("PICKUP_RACE_COMMON") + QStringLiteral("/at-stamp-") + station + QLatin1Char('-') +
           QString::number(index);
}

void touch(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
}

enum class Engine { Embedded, Tds };
} // namespace

// One station of the race: scans the codes it is given, one after the
// other, and writes "code <tab> panel colour <tab> stamp reached" per code.
TEST(TwoStationRace, Worker) {
    if (env("PICKUP_RACE_SERVER").isEmpty())
        GTEST_SKIP() << "runs only as a child of TwoStationRace.EachCodeIsAcceptedOnce";
    const bool embedded = env("PICKUP_RACE_SERVER").startsWith(QStringLiteral("sqlite:"));
    const QString common = env("PICKUP_RACE_COMMON");
    const QString me = env("PICKUP_RACE_NAME");
    const QString other = me == QStringLiteral("a") ? QStringLiteral("b") : QStringLiteral("a");
    const QString ini = common + QStringLiteral("/worker-") + me + QStringLiteral(".ini");
    {
        QSettings s(ini, Settings::format());
        s.setValue(QStringLiteral("Servers/Principal"), env("PICKUP_RACE_SERVER"));
        if (!embedded)
            s.setValue(QStringLiteral("Database/Password"), env("PICKUP_RACE_PASSWORD"));
        s.setValue(QStringLiteral("Paths/CommonAppData"), common);
    }
    // Before the station opens its connection: only connections opened
    // afterwards are traced.
    std::atomic<int> current{-1};
    std::atomic<bool> reachedStamp{false};
    std::atomic<bool> barrierTimedOut{false};
    std::unique_ptr<StatementHookScope> barrier;
    if (embedded)
        barrier = std::make_unique<StatementHookScope>([&](sqlite3*, const QString& sql) {
            if (!StatementHook::sameStatement(sql, PickupQueries::StampRegistrationMarked) &&
                !StatementHook::sameStatement(sql, PickupQueries::StampGroupMarked))
                return;
            const int index = current.load();
            reachedStamp = true;
            touch(markerFile(me, index));
            // Bounded, so that a station that never gets here fails the
            // test instead of hanging it.
            QDeadlineTimer deadline(60000);
            while (!QFile::exists(markerFile(other, index))) {
                if (deadline.hasExpired()) {
                    barrierTimedOut = true;
                    return;
                }
                QThread::msleep(1);
            }
        });
    StationParts parts(ini);
    NoReporterScope quiet;
    StationWindow window(parts.desk);
    window.Form_Load();
    while (!parts.desk.core().idle())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

    QFile codesFile(env("PICKUP_RACE_CODES"));
    ASSERT_TRUE(codesFile.open(QIODevice::ReadOnly));
    const QStringList codes =
        QString::fromUtf8(codesFile.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QFile out(env("PICKUP_RACE_OUT"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    for (int i = 0; i < codes.size(); ++i) {
        current = i;
        reachedStamp = false;
        codeFieldOf(window)->setText(codes[i]);
        releaseEnter(window);
        while (!parts.desk.core().idle())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const QColor c = static_cast<Shape*>(window.control(QStringLiteral("Shape1")))->FillColor();
        // Through the TDS server the server's own barrier tells it.
        const char* reached = !embedded ? "-" : reachedStamp ? "stamp" : "no-stamp";
        out.write((codes[i] + QLatin1Char('\t') + c.name() + QLatin1Char('\t') + QLatin1String(reached) +
                   QLatin1Char('\n'))
                      .toUtf8());
        out.flush();
    }
    EXPECT_FALSE(barrierTimedOut);
    window.close();
}

class TwoStationRace : public ::testing::TestWithParam<Engine> {};

TEST_P(TwoStationRace, EachCodeIsAcceptedOnce) {
    if (!env("PICKUP_RACE_SERVER").isEmpty())
        GTEST_SKIP();
    TempDir dir;
    const QString db = dir.file(QStringLiteral("event.db"));
    const DemoCodes codes = createDemoDatabase(db);
    QDir().mkpath(dir.file(QStringLiteral("Vekta Software")));
    std::unique_ptr<TdsServer> server;
    QString dataSource = QStringLiteral("sqlite:") + db;
    const QString password = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (GetParam() == Engine::Tds) {
        server = std::make_unique<TdsServer>(TdsServer::Options{db, dir.file(QStringLiteral("tds-server.log")), password});
        ASSERT_TRUE(server->start()) << server->why().toStdString();
        ASSERT_EQ(server->command(QStringLiteral("stamp_barrier 2")), QStringLiteral("ok stamp_barrier"));
        dataSource = server->dataSource();
    }
    QStringList raced = codes.moreValid;
    raced << codes.group << codes.groupEmpty << codes.valid;
    QFile list(dir.file(QStringLiteral("codes.txt")));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write(raced.join(QLatin1Char('\n')).toUtf8());
    list.close();

    QList<QProcess*> workers;
    for (const QString& name : {QStringLiteral("a"), QStringLiteral("b")}) {
        auto* p = new QProcess;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("PICKUP_RACE_SERVER"), dataSource);
        e.insert(QStringLiteral("PICKUP_RACE_PASSWORD"), password);
        e.insert(QStringLiteral("PICKUP_RACE_NAME"), name);
        e.insert(QStringLiteral("PICKUP_RACE_COMMON"), dir.path());
        e.insert(QStringLiteral("PICKUP_RACE_CODES"), list.fileName());
        e.insert(QStringLiteral("PICKUP_RACE_OUT"), dir.file(QStringLiteral("out-") + name));
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p->setProcessEnvironment(e);
        p->setProcessChannelMode(QProcess::ForwardedChannels);
        p->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=TwoStationRace.Worker")});
        ASSERT_TRUE(p->waitForStarted());
        workers.append(p);
    }
    for (QProcess* p : workers) {
        EXPECT_TRUE(p->waitForFinished(300000));
        EXPECT_EQ(p->exitCode(), 0);
        delete p;
    }

    QHash<QString, int> greens;
    QHash<QString, int> reds;
    for (const QString& name : {QStringLiteral("a"), QStringLiteral("b")}) {
        QFile out(dir.file(QStringLiteral("out-") + name));
        ASSERT_TRUE(out.open(QIODevice::ReadOnly));
        for (const QString& line :
             QString::fromUtf8(out.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QStringList parts = line.split(QLatin1Char('\t'));
            ASSERT_EQ(parts.size(), 3);
            // Both stations reached the stamp: a red is a lost stamp, not a
            // row read after the other's commit.
            if (GetParam() == Engine::Embedded) {
                EXPECT_EQ(parts[2], QStringLiteral("stamp")) << parts[0].toStdString();
            }
            if (parts[1] == VerdictColors::AcceptedGreen.name())
                ++greens[parts[0]];
            else if (parts[1] == VerdictColors::CollectedRed.name())
                ++reds[parts[0]];
            else
                ADD_FAILURE() << parts[0].toStdString() << " got " << parts[1].toStdString();
        }
    }
    for (const QString& code : raced) {
        EXPECT_EQ(greens.value(code), 1) << code.toStdString();
        EXPECT_EQ(reds.value(code), 1) << code.toStdString();
    }
    if (server) {
        // Every code's two stamps met at the server: both stations had read
        // the row before either stamp ran.
        const QJsonArray releases = server->stats().value(QStringLiteral("barrier_releases")).toArray();
        EXPECT_EQ(releases.size(), raced.size());
        for (const auto& r : releases)
            EXPECT_EQ(r.toInt(), 2);
        EXPECT_TRUE(server->logLines().filter(QStringLiteral("barrier timed out")).isEmpty());
        EXPECT_TRUE(server->unsupported().isEmpty()) << server->unsupported().join(QLatin1Char('\n')).toStdString();
        return;
    }
    QSqlDatabase check = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("race-check"));
    check.setDatabaseName(db);
    ASSERT_TRUE(check.open());
    {
        QSqlQuery q(check);
        for (const QString& code : codes.moreValid) {
            q.prepare(QStringLiteral("SELECT pickup_code_checked FROM tbMaratonas_Inscricoes WHERE pickup_code = ?"));
            q.addBindValue(code);
            ASSERT_TRUE(q.exec());
            ASSERT_TRUE(q.next());
            EXPECT_FALSE(q.value(0).isNull()) << code.toStdString();
        }
    }
    check.close();
    check = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("race-check"));
}

INSTANTIATE_TEST_SUITE_P(Engines, TwoStationRace, ::testing::Values(Engine::Embedded, Engine::Tds),
                         [](const auto& info) {
                             return std::string(info.param == Engine::Embedded ? "Embedded" : "Tds");
                         });
