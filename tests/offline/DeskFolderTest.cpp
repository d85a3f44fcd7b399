#include "common/TestEnv.h"
#include "db/Connection.h"
#include "demo-data/DemoData.h"
#include "pickup/DeskFiles.h"
#include "pickup/Journal.h"
#include "offline/OfflineDecision.h"
#include "offline/OfflineEventCopy.h"
#include "offline/OfflineOutbox.h"
#include "offline/OfflineReplay.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

unsigned modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

Verdict handedOut(const QString& code) {
    Verdict v;
    v.kind = Verdict::Kind::Accepted;
    v.provisional = true;
    v.code = code;
    return v;
}

} // namespace

// Where the desk keeps its files: the configured desk folder when it is one
// this user can write in, else the journal's folder as before; the journal
// goes with the desk folder unless it has its own.
TEST(DeskFolder, ConfiguredWhenUsableElseTheFolderUsedBefore) {
    TempDir dir;
    const QString desk = dir.file(QStringLiteral("desk"));
    const QString data = dir.file(QStringLiteral("data"));
    const QString journal = dir.file(QStringLiteral("journal"));
    QDir().mkpath(desk);
    QFile blocker(dir.file(QStringLiteral("a-file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    struct Case {
        const char* what;
        QString deskSetting, journalSetting, name;
        QString folder, journalFolder, deskName;
        bool passedOver;
    };
    const Case cases[] = {
        {"usable", desk, QString(), QStringLiteral("Posto 3"), desk, desk, QStringLiteral("Posto 3"), false},
        {"own journal folder", desk, journal, QString(), desk, journal, QStringLiteral("host"), false},
        {"unset", QString(), QString(), QStringLiteral("  "), data, data, QStringLiteral("host"), false},
        {"unset, journal set", QString(), journal, QString(), journal, journal, QStringLiteral("host"), false},
        {"missing", dir.file(QStringLiteral("none")), QString(), QString(), data, data, QStringLiteral("host"), true},
        {"a file", blocker.fileName(), journal, QString(), journal, journal, QStringLiteral("host"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DeskFiles::Place p =
            DeskFiles::place(c.deskSetting, c.journalSetting, c.name, data, QStringLiteral("host"));
        EXPECT_EQ(p.folder, c.folder);
        EXPECT_EQ(p.journalFolder, c.journalFolder);
        EXPECT_EQ(p.name, c.deskName);
        EXPECT_EQ(!p.why.isEmpty(), c.passedOver) << p.why.toStdString();
    }
}

// Two stations on one machine (two operators logged in) never write or
// replay one outbox at once; the second is told why, in Portuguese, and the
// folder is free again once the first has gone (also after a kill -9: the
// lock is the system's and goes with the process).
TEST(DeskFolder, OneStationAtATimeHoldsTheFolder) {
    TempDir dir;
    {
        DeskFiles::Lock first(dir.path());
        ASSERT_TRUE(first.held()) << first.problem().toStdString();
        DeskFiles::Lock second(dir.path());
        EXPECT_FALSE(second.held());
        EXPECT_EQ(second.problem(), DeskFiles::Lock::busyText(dir.path()));
        EXPECT_TRUE(second.problem().startsWith(QStringLiteral("Outro programa do posto")));
    }
    DeskFiles::Lock again(dir.path());
    EXPECT_TRUE(again.held());
    EXPECT_EQ(modeOf(dir.file(QStringLiteral("desk.lock"))), DeskFiles::kFileMode);
}

// Every file of the desk is the operators' group's to read and write, and
// nobody else's, whatever the umask of the session that made it.
TEST(DeskFolder, EveryFileIsTheGroupsWhateverTheUmask) {
    TempDir dir;
    const QString folder = dir.file(QStringLiteral("desk"));
    QDir().mkpath(folder);
    const QString db = dir.file(QStringLiteral("event.db"));
    const DemoCodes codes = createDemoDatabase(db);
    const mode_t previous = ::umask(077);
    {
        Connection cn;
        cn.setConnectionString(embeddedConnectionString(db));
        cn.Open();
        OfflineEventCopy copy(OfflineEventCopy::defaultPath(folder));
        copy.take(cn);
        OfflineCopyReader reader(copy.path());
        OfflineOutbox outbox(OfflineOutbox::defaultPath(folder));
        OfflineDesk desk(reader, outbox, QStringLiteral("Posto 1"));
        const OfflineVerdict v = desk.scan(codes.valid);
        ASSERT_TRUE(v.handout);
        OfflineConflictFile(folder).append(*v.handout, QDateTime(), OfflineConflictFile::kRowGone);
        Journal journal(folder, QStringLiteral("Posto 1"), {});
        ASSERT_TRUE(journal.record(v.verdict));
        DeskFiles::Lock lock(folder);
        for (const QString& f : QDir(folder).entryList(QDir::Files)) {
            SCOPED_TRACE(f.toStdString());
            EXPECT_EQ(modeOf(QDir(folder).filePath(f)), DeskFiles::kFileMode);
        }
        EXPECT_GE(QDir(folder).entryList(QDir::Files).size(), 6); // copy, outbox (+ its log), conflicts, journal, lock
    }
    ::umask(previous);
}

// What the operating system says reaches the operator in Portuguese, with
// what to do; its own words go to the log.
TEST(DeskFolder, SystemErrorsAreToldInPortuguese) {
    TempDir dir;
    Journal journal(dir.path(), QStringLiteral("Posto 1"), {});
    const QDateTime when(QDate(2026, 5, 1), QTime(9, 0));
    // A folder where the day file should be.
    ASSERT_TRUE(QDir().mkpath(journal.fileFor(when.date())));
    QString told;
    journal.setTroubleObserver([&told](const QString& what) { told = what; });
    EXPECT_FALSE(journal.record(handedOut(QStringLiteral("PK-1")), when));
    EXPECT_TRUE(told.contains(DeskFiles::systemErrorText(EISDIR))) << told.toStdString();
    EXPECT_FALSE(told.contains(QStringLiteral("directory"), Qt::CaseInsensitive)) << told.toStdString();

    for (const int e : {EACCES, EPERM, ENOSPC, EDQUOT, EROFS, ENOENT, ENOTDIR, EISDIR, EIO, EMFILE, ENFILE, EINVAL}) {
        const QString text = DeskFiles::systemErrorText(e);
        EXPECT_FALSE(text.contains(QString::fromLocal8Bit(std::strerror(e)), Qt::CaseInsensitive)) << e;
        EXPECT_FALSE(text.isEmpty());
    }
}

// ---- two real operators of the group taking turns at one desk -------------

namespace {
const char kTurnEnv[] = "PICKUP_DESK_TURN";

struct Users {
    QString group, first, second;
    bool made = false;
    ~Users() {
        if (!made)
            return;
        for (const QString& u : {first, second})
            QProcess::execute(QStringLiteral("userdel"), {u});
        QProcess::execute(QStringLiteral("groupdel"), {group});
    }
};

int run(const QString& program, const QStringList& args, QString* output = nullptr) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(120000))
        return -1;
    if (output)
        *output = QString::fromLocal8Bit(p.readAll());
    return p.exitCode();
}
} // namespace

// Run only as a child of the test below, as one of its users: "hand" takes
// the copy and hands out the codes from it, cut off from the server; "send"
// replays what waits in the desk's outbox. Each writes a journal line.
TEST(DeskTurnChild, Turn) {
    const QByteArray turn = qgetenv(kTurnEnv);
    if (turn.isEmpty())
        GTEST_SKIP() << "runs only as a child of DeskTurns.TheNextOperatorSendsWhatThePreviousLeftWaiting";
    const QString folder = qEnvironmentVariable("PICKUP_DESK_FOLDER");
    const QString db = qEnvironmentVariable("PICKUP_DESK_DB");
    DeskFiles::Lock lock(folder);
    ASSERT_TRUE(lock.held()) << lock.problem().toStdString();
    Connection cn;
    cn.setConnectionString(embeddedConnectionString(db));
    OfflineOutbox outbox(OfflineOutbox::defaultPath(folder));
    Journal journal(folder, QStringLiteral("Posto T"), {});
    if (turn == "hand") {
        cn.Open();
        OfflineEventCopy copy(OfflineEventCopy::defaultPath(folder));
        copy.take(cn);
        cn.Close();
        OfflineCopyReader reader(copy.path());
        OfflineDesk desk(reader, outbox, QStringLiteral("Posto T"));
        for (const QString& code : qEnvironmentVariable("PICKUP_DESK_CODES").split(QLatin1Char(' '))) {
            const OfflineVerdict v = desk.scan(code);
            ASSERT_TRUE(v.handout) << code.toStdString();
            Verdict shown = v.verdict;
            shown.provisional = true; // as the desk shows it
            ASSERT_TRUE(journal.record(shown));
        }
        return;
    }
    cn.Open();
    OfflineConflictFile conflicts(folder);
    const OfflineReplay::Report r = OfflineReplay(cn, outbox, conflicts).run();
    ASSERT_TRUE(r.finished()) << r.error.toStdString();
    for (const OfflineReplay::Outcome& o : r.outcomes)
        ASSERT_TRUE(journal.recordSettled(OfflineReplay::handoutVerdict(o), o.confirmed, o.reason));
}

// Operator A hands out while the server is away and logs out with the
// handouts waiting; operator B, another user of the same group, runs the
// station at the same desk: B's session sends them, and both write the one
// journal of the day. Each runs with umask 077.
TEST(DeskTurns, TheNextOperatorSendsWhatThePreviousLeftWaiting) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make the users";
    const QString useradd = QStandardPaths::findExecutable(QStringLiteral("useradd"));
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    ASSERT_FALSE(useradd.isEmpty() || setpriv.isEmpty()) << "useradd and setpriv are needed";
    const QString tag = QString::number(::getpid());
    Users users{QStringLiteral("pst-turn-") + tag, QStringLiteral("pst-a-") + tag, QStringLiteral("pst-b-") + tag};
    QString out;
    ASSERT_EQ(run(QStringLiteral("groupadd"), {users.group}, &out), 0) << out.toStdString();
    users.made = true;
    for (const QString& u : {users.first, users.second})
        ASSERT_EQ(run(useradd, {QStringLiteral("-M"), QStringLiteral("-N"), QStringLiteral("-g"), users.group,
                                QStringLiteral("-s"), QStringLiteral("/usr/sbin/nologin"), u},
                      &out),
                  0)
            << out.toStdString();
    const gid_t gid = ::getgrnam(users.group.toLocal8Bit().constData())->gr_gid;

    // The desk folder as the package makes it: root and the group, 2770.
    const QString folder = QStringLiteral("/tmp/pickup-desk-turns-") + tag;
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 0, gid), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 02770), 0);
    struct Remove {
        QString path;
        ~Remove() { QDir(path).removeRecursively(); }
    } remove{folder};
    // The event's database, which both may write (it stands in for the server).
    const QString db = folder + QStringLiteral("/event.db");
    const DemoCodes codes = createDemoDatabase(db);
    ASSERT_EQ(::chown(QFile::encodeName(db).constData(), 0, gid), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(db).constData(), 0660), 0);

    const QStringList handed = codes.moreValid.mid(0, 3);
    const auto turn = [&](const QString& user, const char* what) {
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kTurnEnv), QString::fromLatin1(what));
        env.insert(QStringLiteral("PICKUP_DESK_FOLDER"), folder);
        env.insert(QStringLiteral("PICKUP_DESK_DB"), db);
        env.insert(QStringLiteral("PICKUP_DESK_CODES"), handed.join(QLatin1Char(' ')));
        env.insert(QStringLiteral("HOME"), folder);
        child.setProcessEnvironment(env);
        child.start(setpriv, {QStringLiteral("--reuid=") + user, QStringLiteral("--regid=") + users.group,
                              QStringLiteral("--init-groups"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                              QStringLiteral("umask 077 && exec \"$0\" --gtest_filter=DeskTurnChild.Turn"),
                              QCoreApplication::applicationFilePath()});
        if (!child.waitForFinished(180000))
            return QStringLiteral("the child did not end");
        const QString log = QString::fromLocal8Bit(child.readAll());
        return child.exitCode() == 0 && log.contains(QStringLiteral("[  PASSED  ] 1 test")) ? QString() : log;
    };

    const QString first = turn(users.first, "hand");
    ASSERT_TRUE(first.isEmpty()) << first.toStdString();
    {
        OfflineOutbox outbox(OfflineOutbox::defaultPath(folder));
        EXPECT_EQ(outbox.unsettledCount(), handed.size());
    }
    const QString second = turn(users.second, "send");
    ASSERT_TRUE(second.isEmpty()) << second.toStdString();

    Connection cn;
    cn.setConnectionString(embeddedConnectionString(db));
    cn.Open();
    for (const QString& code : handed) {
        auto rs = cn.Execute(
            QStringLiteral("SELECT pickup_code_checked FROM tbMaratonas_Inscricoes WHERE pickup_code = ?"),
            {Value(code)});
        EXPECT_FALSE(rs->Fields(QStringLiteral("pickup_code_checked")).isNull()) << code.toStdString();
    }
    OfflineOutbox outbox(OfflineOutbox::defaultPath(folder));
    EXPECT_EQ(outbox.unsettledCount(), 0);
    // One journal of the day, written by both.
    const QStringList journals = QDir(folder).entryList({QStringLiteral("journal-*.csv")}, QDir::Files);
    ASSERT_EQ(journals.size(), 1);
    QFile j(QDir(folder).filePath(journals[0]));
    ASSERT_TRUE(j.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(j.readAll());
    EXPECT_EQ(text.count(QStringLiteral("(provisório)")), handed.size());
    EXPECT_EQ(text.count(Journal::kConfirmedWord), handed.size());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(j.fileName()).constData(), &st), 0);
    EXPECT_EQ(st.st_gid, gid);
    EXPECT_EQ(unsigned(st.st_mode & 0777), DeskFiles::kFileMode);
}
