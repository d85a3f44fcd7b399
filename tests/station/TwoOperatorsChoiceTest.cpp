#include "common/TestEnv.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringList>

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// Two operators of the station's group share one desk: whoever picked last,
// the other must be able to pick again, and every start must use the last
// pick. Run with real accounts, as the package sets the folder up
// (root:group, 2775); the station's own writer runs as each of them.

namespace {
int run(const QString& program, const QStringList& args, QByteArray* output = nullptr) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000))
        return -1;
    if (output)
        *output = p.readAllStandardOutput() + p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Two throw-away accounts in a throw-away group, removed at the end.
class Operators {
public:
    Operators() {
        const QString tag = QString::number(QRandomGenerator::global()->bounded(100000, 999999));
        group = QStringLiteral("pkt") + tag;
        users = {QStringLiteral("pkta") + tag, QStringLiteral("pktb") + tag};
        QByteArray out;
        if (run(QStringLiteral("groupadd"), {group}, &out) != 0) {
            error = QStringLiteral("groupadd: ") + QString::fromLocal8Bit(out);
            return;
        }
        groupMade = true;
        for (const QString& u : users) {
            if (run(QStringLiteral("useradd"), {QStringLiteral("--no-create-home"), QStringLiteral("--gid"),
                                                  QStringLiteral("users"), QStringLiteral("--groups"), group,
                                                  QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"), u},
                    &out) != 0) {
                error = QStringLiteral("useradd: ") + QString::fromLocal8Bit(out);
                return;
            }
            made << u;
        }
    }
    ~Operators() {
        for (const QString& u : made)
            run(QStringLiteral("userdel"), {u});
        if (groupMade)
            run(QStringLiteral("groupdel"), {group});
    }
    // Runs the station's writer as the user, with the user's own groups.
    int as(const QString& user, const QStringList& args, QByteArray* output) const {
        const passwd* pw = ::getpwnam(user.toLocal8Bit().constData());
        if (!pw)
            return -1;
        return run(QStringLiteral("setpriv"),
                   QStringList{QStringLiteral("--reuid=%1").arg(pw->pw_uid),
                               QStringLiteral("--regid=%1").arg(pw->pw_gid),
                               QStringLiteral("--init-groups"), QStringLiteral("--"),
                               QStringLiteral(PICKUP_CHOICE_WRITER)} +
                       args,
                   output);
    }

    QString group;
    QStringList users;
    QStringList made;
    bool groupMade = false;
    QString error;
};
} // namespace

TEST(TwoOperators, EitherMayReplaceTheOthersPickAndEachStartUsesTheLastPick) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "making two operator accounts needs root (the suite runs as root in CI)";
    Operators ops;
    ASSERT_TRUE(ops.error.isEmpty()) << ops.error.toStdString();

    // A folder every account can reach, with the data folder as the package makes it.
    QByteArray base = QDir::tempPath().toLocal8Bit() + "/pk-choice-XXXXXX";
    ASSERT_NE(::mkdtemp(base.data()), nullptr);
    const QString root = QString::fromLocal8Bit(base);
    struct Cleanup {
        QString path;
        ~Cleanup() { QDir(path).removeRecursively(); }
    } cleanup{root};
    ASSERT_EQ(::chmod(base.constData(), 0755), 0);
    const QString folder = root + QStringLiteral("/Vekta Software");
    ASSERT_TRUE(QDir().mkpath(folder));
    const group* g = ::getgrnam(ops.group.toLocal8Bit().constData());
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 0, g->gr_gid), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 02775), 0);
    const QString file = folder + QStringLiteral("/RidgeConn.txt");

    const QString& one = ops.users[0];
    const QString& two = ops.users[1];
    struct Step {
        const QString& picker;
        const char* choice;
        const QString& nextStart; // the operator who starts the station next
    };
    const Step steps[] = {{one, "3", two}, {two, "1", one}, {one, "2", two}, {two, "3", one}, {one, "1", one}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.picker.toStdString() + " picks " + s.choice);
        QByteArray out;
        ASSERT_EQ(ops.as(s.picker, {QStringLiteral("write"), file, QString::fromLatin1(s.choice)}, &out), 0)
            << out.toStdString();
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
        EXPECT_EQ(st.st_uid, ::getpwnam(s.picker.toLocal8Bit().constData())->pw_uid);
        EXPECT_EQ(st.st_gid, g->gr_gid) << "the folder's group is the file's group";
        EXPECT_EQ(st.st_mode & 0777, 0664u);
        ASSERT_EQ(ops.as(s.nextStart, {QStringLiteral("read"), file}, &out), 0) << out.toStdString();
        EXPECT_EQ(out.trimmed(), QByteArray(s.choice));
    }
    // Nothing but the choice is left behind.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("RidgeConn.txt")});
}
