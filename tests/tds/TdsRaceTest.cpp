/*
 * The test binary runs as its own children. The parent test builds the demo database, starts one
 * TDS server with a two-stamp barrier and launches two copies of itself filtered to
 * TdsRace.Worker, handing each everything through environment variables. Each worker writes an ini
 * file, loads a station window, scans the listed codes in order and writes one "code<TAB>colour"
 * line per scan. The parent then requires one green and one red per code, and a release of two
 * stamps per code at the barrier.
 */
#include "desk/DeskCore.h"
#include "common/TestEnv.h"
#include "demo-data/DemoData.h"
#include "panel/Shape.h"
#include "panel/VerdictColors.h"
#include "desk/Settings.h"
#include "station/StationWindow.h"
#include "common/StationInput.h"
#include "common/StationParts.h"
#include "tds/TdsServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QLineEdit>
#include <QProcess>
#include <QSettings>
#include <QUuid>
#include <gtest/gtest.h>

// Two station processes scan the same codes through one TDS server. The
// server holds every conditional stamp until the other station's stamp for
// the same code has arrived too, so both have read the row as uncollected
// before either stamp runs: the lost-stamp path is taken for every code.

namespace {
// An unset variable gives an empty string, and that is how each test tells which role it plays.
QString env(const char* name) {
    return QString::fromLocal8Bit(qgetenv(name));
}
} // namespace

TEST(TdsRace, Worker) {
    // The server variable is set only in the children's environment, so a plain run skips the
    // worker and runs only the parent below.
    if (env("PICKUP_TDS_RACE_SERVER").isEmpty())
        GTEST_SKIP() << "runs only as a child of TdsRace.BothReadBeforeEitherStampsAndOneWins";
    const QString common = env("PICKUP_TDS_RACE_COMMON");
    // Each worker gets its own file in the shared folder, for example worker-a.ini.
    const QString ini =
        common + QStringLiteral("/worker-") + env("PICKUP_TDS_RACE_NAME") + QStringLiteral(".ini");
    {
        QSettings s(ini, Settings::format());
        s.setValue(QStringLiteral("Servers/Principal"), env("PICKUP_TDS_RACE_SERVER"));
        s.setValue(QStringLiteral("Database/Password"), env("PICKUP_TDS_RACE_PASSWORD"));
        s.setValue(QStringLiteral("Paths/CommonAppData"), common);
    }
    // The QSettings above has gone out of scope, so its values are written to the file before
    // StationParts reads it.
    StationParts parts(ini);
    NoReporterScope quiet;
    StationWindow window(parts.desk);
    window.Form_Load();
    // The first scan waits until loading has finished. WaitForMoreEvents blocks between events
    // instead of spinning.
    while (!parts.desk.core().idle())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

    QFile codesFile(env("PICKUP_TDS_RACE_CODES"));
    ASSERT_TRUE(codesFile.open(QIODevice::ReadOnly));
    const QStringList codes =
        QString::fromUtf8(codesFile.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QFile out(env("PICKUP_TDS_RACE_OUT"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    for (const QString& code : codes) {
        codeFieldOf(window)->setText(code);
        releaseEnter(window);
        // The colour is read only once the core is idle again, so it is this code's verdict and
        // not the previous one's.
        while (!parts.desk.core().idle())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const QColor c = static_cast<Shape*>(window.control(QStringLiteral("Shape1")))->FillColor();
        out.write((code + QLatin1Char('\t') + c.name() + QLatin1Char('\n')).toUtf8());
        // Flushed after each line, so a worker that stops midway still leaves the results it
        // finished.
        out.flush();
    }
    window.close();
}

TEST(TdsRace, BothReadBeforeEitherStampsAndOneWins) {
    if (!env("PICKUP_TDS_RACE_SERVER").isEmpty())
        GTEST_SKIP();
    TempDir dir;
    const QString db = dir.file(QStringLiteral("event.db"));
    const DemoCodes codes = createDemoDatabase(db);
    QDir().mkpath(dir.file(QStringLiteral("Vekta Software")));
    // A fresh random password for each run; the workers receive it only through their environment.
    const QString password = QUuid::createUuid().toString(QUuid::WithoutBraces);
    TdsServer server({db, dir.file(QStringLiteral("tds-server.log")), password});
    ASSERT_TRUE(server.start()) << server.why().toStdString();
    // The exact answer confirms that the server accepted the barrier before any worker connects.
    ASSERT_EQ(server.command(QStringLiteral("stamp_barrier 2")), QStringLiteral("ok stamp_barrier"));

    // Single and group codes are mixed, and each is stamped by both stations.
    const QStringList raced{codes.valid, codes.moreValid.value(0), codes.group, codes.moreValid.value(1),
                            codes.groupEmpty};
    QFile list(dir.file(QStringLiteral("codes.txt")));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write(raced.join(QLatin1Char('\n')).toUtf8());
    list.close();

    QList<QProcess*> workers;
    // Both workers are started before either is waited for, so they scan at the same time and meet
    // at the barrier.
    for (const QString name : {QStringLiteral("a"), QStringLiteral("b")}) {
        auto* p = new QProcess;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("PICKUP_TDS_RACE_SERVER"), server.dataSource());
        e.insert(QStringLiteral("PICKUP_TDS_RACE_PASSWORD"), password);
        e.insert(QStringLiteral("PICKUP_TDS_RACE_NAME"), name);
        e.insert(QStringLiteral("PICKUP_TDS_RACE_COMMON"), dir.path());
        e.insert(QStringLiteral("PICKUP_TDS_RACE_CODES"), list.fileName());
        e.insert(QStringLiteral("PICKUP_TDS_RACE_OUT"), dir.file(QStringLiteral("out-") + name));
        // The offscreen platform lets each worker create its window without a display.
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p->setProcessEnvironment(e);
        p->setProcessChannelMode(QProcess::ForwardedChannels);
        // Reruns this same executable, limited to the worker test.
        p->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=TdsRace.Worker")});
        ASSERT_TRUE(p->waitForStarted());
        workers.append(p);
    }
    for (QProcess* p : workers) {
        // Each worker gets up to 180 seconds, since the barrier makes every stamp wait for the
        // other station.
        EXPECT_TRUE(p->waitForFinished(180000));
        EXPECT_EQ(p->exitCode(), 0);
        delete p;
    }

    // Verdicts are tallied per code across both output files; any other colour fails at once.
    QHash<QString, int> greens;
    QHash<QString, int> reds;
    for (const QString name : {QStringLiteral("a"), QStringLiteral("b")}) {
        QFile out(dir.file(QStringLiteral("out-") + name));
        ASSERT_TRUE(out.open(QIODevice::ReadOnly));
        for (const QString& line :
             QString::fromUtf8(out.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QStringList parts = line.split(QLatin1Char('\t'));
            ASSERT_EQ(parts.size(), 2);
            if (parts[1] == VerdictColors::AcceptedGreen.name())
                ++greens[parts[0]];
            else if (parts[1] == VerdictColors::CollectedRed.name())
                ++reds[parts[0]];
            else
                ADD_FAILURE() << parts[0].toStdString() << " got " << parts[1].toStdString();
        }
    }
    // One station wins each code (green) and the other finds it already collected (red); for
    // example, two greens for a code would mean both stamps ran.
    for (const QString& code : raced) {
        EXPECT_EQ(greens.value(code), 1) << code.toStdString();
        EXPECT_EQ(reds.value(code), 1) << code.toStdString();
    }
    // Every code's two stamps met at the server: both stations had read the
    // row before either stamp ran.
    const QJsonArray releases = server.stats().value(QStringLiteral("barrier_releases")).toArray();
    // One release per raced code, each freeing exactly two stamps; a timed-out barrier would show
    // in the log checked next.
    EXPECT_EQ(releases.size(), raced.size());
    for (const auto& r : releases)
        EXPECT_EQ(r.toInt(), 2);
    EXPECT_TRUE(server.logLines().filter(QStringLiteral("barrier timed out")).isEmpty());
    EXPECT_TRUE(server.unsupported().isEmpty()) << server.unsupported().join(QLatin1Char('\n')).toStdString();
}
