#include "desk/DeskCore.h"
#include "common/TestEnv.h"
#include "demo-data/DemoData.h"
#include "pickup/PickupQueries.h"
#include "panel/Shape.h"
#include "pickup/StatementHook.h"
#include "panel/VerdictColors.h"
#include "desk/Settings.h"
#include "station/StationWindow.h"
#include "common/StationInput.h"
#include "common/StationParts.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <iostream>

// Two station processes scan the same codes against one database file. For
// every code each station waits, at the start of its stamp, until the other
// has read the row as well: both have seen it uncollected before either stamp
// commits, so one of them must lose the stamp. Each code must be accepted by
// exactly one station, and the other must say it was collected.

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
} // namespace

TEST(PickupRace, Worker) {
    if (env("PICKUP_RACE_DB").isEmpty())
        GTEST_SKIP() << "runs only as a child of PickupRace.TwoStationsAcceptEachCodeOnce";
    const QString common = env("PICKUP_RACE_COMMON");
    const QString me = env("PICKUP_RACE_NAME");
    const QString other = me == QStringLiteral("a") ? QStringLiteral("b") : QStringLiteral("a");
    const QString ini = common + QStringLiteral("/worker-") + me + QStringLiteral(".ini");
    {
        QSettings s(ini, Settings::format());
        s.setValue(QStringLiteral("Servers/Principal"), QStringLiteral("sqlite:") + env("PICKUP_RACE_DB"));
        s.setValue(QStringLiteral("Paths/CommonAppData"), common);
    }
    StationParts parts(ini);
    NoReporterScope quiet;

    std::atomic<int> current{-1};
    std::atomic<bool> reachedStamp{false};
    std::atomic<bool> barrierTimedOut{false};
    StatementHookScope barrier([&](sqlite3*, const QString& sql) {
        if (!StatementHook::sameStatement(sql, PickupQueries::StampRegistrationMarked) &&
            !StatementHook::sameStatement(sql, PickupQueries::StampGroupMarked))
            return;
        const int index = current.load();
        reachedStamp = true;
        touch(markerFile(me, index));
        // Bounded, so that a station that never gets here fails the test
        // instead of hanging it.
        QDeadlineTimer deadline(60000);
        while (!QFile::exists(markerFile(other, index))) {
            if (deadline.hasExpired()) {
                barrierTimedOut = true;
                return;
            }
            QThread::msleep(1);
        }
    });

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
        out.write((codes[i] + QLatin1Char('\t') + c.name() + QLatin1Char('\t') +
                   QLatin1String(reachedStamp ? "stamp" : "no-stamp") + QLatin1Char('\n'))
                      .toUtf8());
    }
    EXPECT_FALSE(barrierTimedOut);
    window.close();
}

TEST(PickupRace, TwoStationsAcceptEachCodeOnce) {
    if (!env("PICKUP_RACE_DB").isEmpty())
        GTEST_SKIP();
    TempDir dir;
    const QString db = dir.file(QStringLiteral("event.db"));
    const DemoCodes codes = createDemoDatabase(db);
    QDir().mkpath(dir.file(QStringLiteral("Vekta Software")));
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
        e.insert(QStringLiteral("PICKUP_RACE_DB"), db);
        e.insert(QStringLiteral("PICKUP_RACE_NAME"), name);
        e.insert(QStringLiteral("PICKUP_RACE_COMMON"), dir.path());
        e.insert(QStringLiteral("PICKUP_RACE_CODES"), list.fileName());
        e.insert(QStringLiteral("PICKUP_RACE_OUT"), dir.file(QStringLiteral("out-") + name));
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p->setProcessEnvironment(e);
        p->setProcessChannelMode(QProcess::ForwardedChannels);
        p->start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_filter=PickupRace.Worker")});
        ASSERT_TRUE(p->waitForStarted());
        workers.append(p);
    }
    for (QProcess* p : workers) {
        ASSERT_TRUE(p->waitForFinished(300000));
        EXPECT_EQ(p->exitCode(), 0);
        delete p;
    }

    QHash<QString, int> greens;
    qsizetype lostStamps = 0;
    QHash<QString, int> verdicts;
    for (const QString& name : {QStringLiteral("a"), QStringLiteral("b")}) {
        QFile out(dir.file(QStringLiteral("out-") + name));
        ASSERT_TRUE(out.open(QIODevice::ReadOnly));
        for (const QString& line :
             QString::fromUtf8(out.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QStringList parts = line.split(QLatin1Char('\t'));
            ASSERT_EQ(parts.size(), 3);
            ++verdicts[parts[0]];
            EXPECT_EQ(parts[2], QStringLiteral("stamp")) << parts[0].toStdString();
            if (parts[1] == VerdictColors::AcceptedGreen.name()) {
                ++greens[parts[0]];
            } else {
                EXPECT_EQ(parts[1], VerdictColors::CollectedRed.name()) << parts[0].toStdString();
                // Red after reaching the stamp: the row was read uncollected
                // and the stamp changed nothing.
                if (parts[2] == QStringLiteral("stamp"))
                    ++lostStamps;
            }
        }
    }
    for (const QString& code : raced) {
        EXPECT_EQ(verdicts.value(code), 2) << code.toStdString();
        EXPECT_EQ(greens.value(code), 1) << code.toStdString();
    }
    std::cout << "lost-stamp path reached for " << lostStamps << " of " << raced.size() << " codes\n";
    EXPECT_EQ(lostStamps, raced.size());

    QSqlDatabase check = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("race-check"));
    check.setDatabaseName(db);
    ASSERT_TRUE(check.open());
    {
        QSqlQuery q(check);
        for (const QString& code : codes.moreValid) {
            q.prepare(QStringLiteral(
                "SELECT pickup_code_checked FROM tbMaratonas_Inscricoes WHERE pickup_code = ?"));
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
