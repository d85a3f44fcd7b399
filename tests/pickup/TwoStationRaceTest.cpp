#include "common/TestEnv.h"
#include "demo-data/DemoData.h"
#include "pickup/Shape.h"
#include "pickup/VerdictColors.h"
#include "station/Settings.h"
#include "station/frmMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <gtest/gtest.h>

// Two station processes scan the same codes against one database file at the
// same moment. Each code must be accepted by exactly one of them.

namespace {
QString env(const char* name) {
    return QString::fromLocal8Bit(qgetenv(name));
}
} // namespace

TEST(PickupRace, Worker) {
    if (env("PICKUP_RACE_DB").isEmpty())
        GTEST_SKIP() << "runs only as a child of PickupRace.TwoStationsAcceptEachCodeOnce";
    const QString common = env("PICKUP_RACE_COMMON");
    const QString ini =
        common + QStringLiteral("/worker-") + env("PICKUP_RACE_NAME") + QStringLiteral(".ini");
    {
        QSettings s(ini, QSettings::IniFormat);
        s.setValue(QStringLiteral("Servers/Principal"), QStringLiteral("sqlite:") + env("PICKUP_RACE_DB"));
        s.setValue(QStringLiteral("Paths/CommonAppData"), common);
    }
    Settings::useFile(ini);
    NoReporterScope quiet;
    frmMain window;
    window.Form_Load();

    QFile codesFile(env("PICKUP_RACE_CODES"));
    ASSERT_TRUE(codesFile.open(QIODevice::ReadOnly));
    const QStringList codes =
        QString::fromUtf8(codesFile.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);

    // Start together: wait for the parent's go file.
    while (!QFile::exists(env("PICKUP_RACE_GO")))
        QThread::msleep(5);

    QFile out(env("PICKUP_RACE_OUT"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    for (const QString& code : codes) {
        window.XCodigo()->setText(code);
        window.XCodigo_KeyUp(13, 0);
        const QColor c = static_cast<Shape*>(window.control(QStringLiteral("Shape1")))->FillColor();
        out.write((code + QLatin1Char('\t') + c.name() + QLatin1Char('\n')).toUtf8());
    }
    window.Form_Unload();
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
    for (const QString name : {QStringLiteral("a"), QStringLiteral("b")}) {
        auto* p = new QProcess;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("PICKUP_RACE_DB"), db);
        e.insert(QStringLiteral("PICKUP_RACE_NAME"), name);
        e.insert(QStringLiteral("PICKUP_RACE_COMMON"), dir.path());
        e.insert(QStringLiteral("PICKUP_RACE_CODES"), list.fileName());
        e.insert(QStringLiteral("PICKUP_RACE_GO"), dir.file(QStringLiteral("go")));
        e.insert(QStringLiteral("PICKUP_RACE_OUT"), dir.file(QStringLiteral("out-") + name));
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p->setProcessEnvironment(e);
        p->setProcessChannelMode(QProcess::ForwardedChannels);
        p->start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_filter=PickupRace.Worker")});
        ASSERT_TRUE(p->waitForStarted());
        workers.append(p);
    }
    QThread::msleep(1500); // both have loaded and connected
    QFile go(dir.file(QStringLiteral("go")));
    ASSERT_TRUE(go.open(QIODevice::WriteOnly));
    go.close();
    for (QProcess* p : workers) {
        ASSERT_TRUE(p->waitForFinished(120000));
        EXPECT_EQ(p->exitCode(), 0);
        delete p;
    }

    QHash<QString, int> greens;
    QHash<QString, int> verdicts;
    for (const QString name : {QStringLiteral("a"), QStringLiteral("b")}) {
        QFile out(dir.file(QStringLiteral("out-") + name));
        ASSERT_TRUE(out.open(QIODevice::ReadOnly));
        for (const QString& line :
             QString::fromUtf8(out.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QStringList parts = line.split(QLatin1Char('\t'));
            ASSERT_EQ(parts.size(), 2);
            ++verdicts[parts[0]];
            if (parts[1] == VerdictColors::AcceptedGreen.name())
                ++greens[parts[0]];
            else
                EXPECT_EQ(parts[1], VerdictColors::CollectedRed.name()) << parts[0].toStdString();
        }
    }
    for (const QString& code : raced) {
        EXPECT_EQ(verdicts.value(code), 2) << code.toStdString();
        EXPECT_EQ(greens.value(code), 1) << code.toStdString();
    }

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
