/*
 * Drives a Desk with no window against a demo SQLite database in a temporary folder, through the
 * same calls an operator's Enter and server choice make. The fixture writes a station settings
 * file, builds the desk from it, and records every verdict and every requested sound in one event
 * list so their order can be checked; settle() pumps the event loop until the desk is idle. The
 * DeskStatus tests need no fixture: they set status fields by hand and compare the composed line,
 * the alarm flag and the figure text.
 */
#include "common/RecordingSounds.h"
#include "common/TestEnv.h"
#include "demo-data/DemoData.h"
#include "desk/Desk.h"
#include "desk/DeskStatus.h"
#include "desk/Settings.h"
#include "pickup/ProgressCounter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <gtest/gtest.h>

// The desk without a window: what an operator's Enter becomes, and what the
// status lines say.

namespace {

class DeskAlone : public ::testing::Test {
protected:
    void SetUp() override {
        // The demo database is created first so the settings below can point at it;
        // createDemoDatabase hands back the codes the tests enter.
        db = dir.file(QStringLiteral("event.db"));
        codes = createDemoDatabase(db);
        QDir().mkpath(dir.file(QStringLiteral("common/Vekta Software")));
        const QString ini = dir.file(QStringLiteral("station.ini"));
        {
            QSettings s(ini, Settings::format());
            s.setValue(QStringLiteral("Servers/Principal"), QStringLiteral("sqlite:") + db);
            s.setValue(QStringLiteral("Paths/CommonAppData"), dir.file(QStringLiteral("common")));
            s.setValue(QStringLiteral("Paths/Journal"), dir.file(QStringLiteral("journal")));
            s.setValue(QStringLiteral("Offline/Enabled"), QStringLiteral("no"));
        }
        settings.emplace(Settings::fromFile(ini));
        // Sounds and verdicts go into the same list, which is what lets a test check that each
        // verdict comes out before its sound.
        sounds.onRequest = [this](const QString& f) { events << QStringLiteral("sound ") + f; };
        desk = std::make_unique<Desk>(*settings, sounds);
        desk->counter().setEnabled(false);
        QObject::connect(desk.get(), &Desk::verdict, [this](const Verdict& v) {
            events << QStringLiteral("verdict ") + v.code;
            verdicts.push_back(v);
        });
    }
    // Pumps events in 20 ms slices until the desk reports idle, giving up after 30 s rather than
    // hanging the run, then runs one more pass so anything posted as the desk went idle is
    // delivered too.
    void settle() {
        QElapsedTimer t;
        t.start();
        while (!desk->idle() && t.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::processEvents();
    }
    // ASSERT_TRUE in a helper returns from the helper only; the calling test goes on after a
    // failed pick.
    void pick(int item) {
        bool done = false;
        desk->pickServer(item, [&done] { done = true; });
        settle();
        ASSERT_TRUE(done);
    }
    void enter(const QString& code) {
        desk->enter(code);
        settle();
    }
    // Concatenates every file in the journal folder in listing order; a file that cannot be opened
    // is left out rather than failing the read.
    QString journalText() const {
        QString all;
        for (const QString& name : QDir(dir.file(QStringLiteral("journal"))).entryList(QDir::Files)) {
            QFile f(dir.file(QStringLiteral("journal/")) + name);
            if (f.open(QIODevice::ReadOnly))
                all += QString::fromUtf8(f.readAll());
        }
        return all;
    }

    TempDir dir;
    QString db;
    DemoCodes codes;
    // Held in an optional because it can only be built in SetUp, once the settings file exists.
    std::optional<Settings> settings;
    RecordingSounds sounds;
    QStringList events;
    std::vector<Verdict> verdicts;
    // Declared last so it is destroyed first, before the lists its verdict handler writes to.
    std::unique_ptr<Desk> desk;
};

TEST_F(DeskAlone, AnEnterBecomesAVerdictItsJournalLineAndItsSound) {
    pick(1);
    EXPECT_EQ(desk->status().link, DeskStatus::Link::Connected);
    enter(codes.valid);
    enter(codes.valid); // again: shown again, nothing stamped
    enter(codes.collected);
    enter(codes.unknown);
    ASSERT_EQ(verdicts.size(), 4u);
    EXPECT_EQ(verdicts[0].kind, Verdict::Kind::Accepted);
    EXPECT_EQ(verdicts[1].kind, Verdict::Kind::Reshown);
    EXPECT_EQ(verdicts[2].kind, Verdict::Kind::AlreadyCollected);
    EXPECT_EQ(verdicts[3].kind, Verdict::Kind::NotFound);
    // Each verdict is out to whoever paints before its sound.
    EXPECT_EQ(events, (QStringList{QStringLiteral("verdict ") + codes.valid, QStringLiteral("sound OK.wav"),
                                   QStringLiteral("verdict ") + codes.valid, QStringLiteral("sound OK.wav"),
                                   QStringLiteral("verdict ") + codes.collected, QStringLiteral("sound error.wav"),
                                   QStringLiteral("verdict ") + codes.unknown, QStringLiteral("sound error.wav")}));
    const QString journal = journalText();
    for (const QString& code : {codes.valid, codes.collected, codes.unknown})
        EXPECT_TRUE(journal.contains(code)) << code.toStdString();
    // The journal names the server by its item number and name, here item 1, "Principal".
    EXPECT_TRUE(journal.contains(QStringLiteral("1 - Principal")));
}

TEST_F(DeskAlone, AnEnterDuringAScanSoundsTheErrorAndIsNotActedOn) {
    pick(1);
    // No settle between the two calls: the first enter returns Scanning while its scan is still
    // under way, so the second meets a busy desk.
    ASSERT_EQ(desk->enter(codes.valid), DeskCore::Entered::Scanning);
    EXPECT_EQ(desk->enter(codes.moreValid.value(0)), DeskCore::Entered::Busy);
    // The busy enter only sounds the error; the first scan's verdict is not out yet, so nothing
    // else is recorded.
    EXPECT_EQ(events, QStringList{QStringLiteral("sound error.wav")});
    settle();
    ASSERT_EQ(verdicts.size(), 1u);
    EXPECT_EQ(verdicts[0].code, codes.valid);
}

TEST_F(DeskAlone, AnUnusableEntryIsNamedOnTheStatusLineAndAScanSaysWhy) {
    // The mirror has no password in these settings: SQL Server is not tried.
    pick(2);
    const QString line = desk->status().line(QDateTime::currentDateTime());
    EXPECT_TRUE(line.startsWith(QStringLiteral("Servidor 2 - Mirrored:"))) << line.toStdString();
    EXPECT_TRUE(desk->status().alarm());
    enter(codes.valid);
    ASSERT_EQ(verdicts.size(), 1u);
    EXPECT_EQ(verdicts[0].kind, Verdict::Kind::Error);
    // A scan with an unusable entry reports, as its error text, exactly the status line shown for
    // that entry.
    EXPECT_EQ(verdicts[0].errorText, line);
    // A usable entry clears it.
    pick(1);
    EXPECT_EQ(desk->status().line(QDateTime::currentDateTime()), QStringLiteral("Ligado à base de dados."));
    EXPECT_FALSE(desk->status().alarm());
}

TEST(DeskStatusLine, ComposesTheLinkTheOfflineModeAndTheJournal) {
    // A fixed now keeps the expected lines stable; every time in them is written as hours and
    // minutes.
    const QDateTime now(QDate(2026, 5, 10), QTime(14, 30));
    OfflineMode::Status kept;
    kept.kept = true;
    kept.copyAge = QDateTime(QDate(2026, 5, 10), QTime(14, 2));
    OfflineMode::Status offline = kept;
    offline.offline = true;
    offline.since = QDateTime(QDate(2026, 5, 10), QTime(14, 5));
    offline.waiting = 3;
    const QString refused = QStringLiteral("O servidor recusou o utilizador ou a palavra-passe. Chame o técnico.");
    struct Case {
        DeskStatus::Link link;
        QString problem;
        OfflineMode::Status offline;
        QString journal;
        const char* line;
        bool alarm;
    } cases[] = {
        {DeskStatus::Link::Idle, {}, {}, {}, "", false},
        {DeskStatus::Link::Connected, {}, {}, {}, "Ligado à base de dados.", false},
        {DeskStatus::Link::Connecting, {}, {}, {}, "A ligar à base de dados…", false},
        {DeskStatus::Link::Failed, {}, {}, {}, "Sem ligação à base de dados. Nova tentativa na próxima leitura.",
         true},
        {DeskStatus::Link::Failed, refused, {}, {}, "O servidor recusou o utilizador ou a palavra-passe. Chame o "
                                                    "técnico.",
         true},
        {DeskStatus::Link::Connected, {}, kept, {}, "Ligado à base de dados.  ·  Cópia local de 14:02", false},
        // From the copy the routine words of the link give way; a problem does not.
        {DeskStatus::Link::Failed, {}, offline, {},
         "SEM SERVIDOR desde 14:05: entregas PROVISÓRIAS (cópia local de 14:02)  ·  3 entregas por enviar", true},
        {DeskStatus::Link::Failed, refused, offline, {},
         "O servidor recusou o utilizador ou a palavra-passe. Chame o técnico.  ·  SEM SERVIDOR desde 14:05: "
         "entregas PROVISÓRIAS (cópia local de 14:02)  ·  3 entregas por enviar",
         true},
        {DeskStatus::Link::Connected, {}, {}, QStringLiteral("disco cheio"),
         "Ligado à base de dados.  ·  Diário não gravado: disco cheio", true},
    };
    // Each case starts from a fresh DeskStatus, so no field carries over from one case to the
    // next.
    for (const Case& c : cases) {
        DeskStatus s;
        s.link = c.link;
        s.problem = c.problem;
        s.offline = c.offline;
        s.journalTrouble = c.journal;
        EXPECT_EQ(s.line(now).toStdString(), c.line);
        EXPECT_EQ(s.alarm(), c.alarm) << c.line;
    }
}

TEST(DeskStatusLine, TheFigureIsAPastOneWhileTheLinkIsDown) {
    DeskStatus s;
    // A status with no figure set gives an empty figure text.
    EXPECT_EQ(s.figureText(QStringLiteral(".")), QString());
    s.figure = {true, 1234, 5000, QDateTime(QDate(2026, 5, 10), QTime(14, 3)), true};
    s.link = DeskStatus::Link::Connected;
    // The "." passed in is the thousands separator: 1234 prints as 1.234.
    EXPECT_EQ(s.figureText(QStringLiteral(".")), QStringLiteral("Entregues 1.234 de 5.000"));
    // While the link is connecting or failed, the same figure is marked stale and its text ends
    // with the figure's own time, 14:03.
    for (DeskStatus::Link down : {DeskStatus::Link::Connecting, DeskStatus::Link::Failed}) {
        s.link = down;
        EXPECT_TRUE(s.figureStale());
        EXPECT_TRUE(s.figureText(QStringLiteral(".")).endsWith(QStringLiteral(" às 14:03")))
            << s.figureText(QStringLiteral(".")).toStdString();
    }
}

} // namespace
