/*
 * Runs the built pickup-demo-data program as a child process and checks its command line from
 * outside, as an installer would use it. Each run starts in a fresh or shared temporary working
 * directory, waits for the program, then compares its exit code, standard output and standard
 * error. The first test covers help, version and malformed options, and checks that none of these
 * runs leaves any file behind. The second test covers several cases: a file that exists is refused
 * without --force and stays untouched, mode included; each argument error names its cause and
 * repeats the usage; a forced run writes a SQLite database and prints an absolute data source.
 */
#include "common/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>
#include <sys/stat.h>

// The demo-data command as an installer types it.
TEST(DemoDataCommand, HelpPrintsUsageAndUnknownOptionsAreRefused) {
    // PICKUP_BINARY_DIR is joined to the literal at compile time, so the test runs the program
    // from the build tree and needs it built first.
    const QString program = QStringLiteral(PICKUP_BINARY_DIR "/bin/pickup-demo-data");
    // An empty out or err never fails, because QString::contains is true for an empty string; in
    // each case only the non-empty side is really checked.
    struct Case {
        QStringList args;
        int exitCode;
        const char* out; // in standard output
        const char* err; // in standard error
    } cases[] = {
        {{QStringLiteral("--help")}, 0, "usage: pickup-demo-data PATH", ""},
        {{QStringLiteral("-h")}, 0, "usage: pickup-demo-data PATH", ""},
        {{QStringLiteral("--version")}, 0, "pickup-demo-data 1.", ""},
        {{QStringLiteral("--version"), QStringLiteral("demo.db")}, 2, "", "unknown option --version"},
        {{QStringLiteral("-x")}, 2, "", "unknown option -x"},
        {{QStringLiteral("--large"), QStringLiteral("3")}, 2, "", "usage:"},
        {{QStringLiteral("demo.db"), QStringLiteral("--big"), QStringLiteral("3")}, 2, "", "usage:"},
        {{}, 2, "", "usage:"},
    };
    // --version followed by a PATH is refused as an unknown option, so --version is accepted only
    // on its own; --large without a PATH, the unrecognised --big and no arguments at all end in
    // usage with code 2.
    for (const Case& c : cases) {
        const std::string name = c.args.join(QLatin1Char(' ')).toStdString();
        // A TempDir per case lets the emptiness check below see only what this one run created.
        TempDir dir;
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(program, c.args);
        // ASSERT ends the test if the program has not finished within 60 seconds, so no output
        // from an unfinished run gets checked.
        ASSERT_TRUE(p.waitForFinished(60000)) << name;
        // NormalExit rules out a crash, so the exit code compared next is the one the program
        // returned itself.
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << name;
        EXPECT_EQ(p.exitCode(), c.exitCode) << name;
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_TRUE(out.contains(QString::fromUtf8(c.out))) << name << ": " << out.toStdString();
        EXPECT_TRUE(err.contains(QString::fromUtf8(c.err))) << name << ": " << err.toStdString();
        // Nothing is created for a command that only asks or is refused.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList())
            << name;
    }
}

namespace {
// exitCode stays -1 unless the program finished within the wait and exited normally, so a hang or
// crash fails any comparison with 0, 1 or 2.
struct CommandRun {
    int exitCode = -1;
    QString out, err;
};
// Runs the program in workDir with a two-minute wait; output is read even after a timeout or
// crash, so whatever was written still shows in failure messages.
CommandRun demoData(const QString& workDir, const QStringList& args) {
    QProcess p;
    p.setWorkingDirectory(workDir);
    p.start(QStringLiteral(PICKUP_BINARY_DIR "/bin/pickup-demo-data"), args);
    CommandRun r;
    if (p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit)
        r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}
// An unreadable or missing file yields an empty array, which differs from every content expected
// below.
QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

// An installer's file is never replaced by mistake, every refusal says what
// was wrong, and the data source printed is the one the station accepts.
TEST(DemoDataCommand, AnExistingFileIsKeptUnlessForcedAndEveryRefusalSaysWhy) {
    TempDir dir;
    const QString text = dir.file(QStringLiteral("notes.txt"));
    {
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me\n");
    }
    // Owner-read-only (0400) lets the test confirm later that a refused run neither rewrote the
    // file nor changed its mode.
    ASSERT_TRUE(QFile::setPermissions(text, QFileDevice::ReadOwner));

    // A relative PATH naming an existing file, without --force: exit code 1, and the message gives
    // the path in absolute form.
    CommandRun r = demoData(dir.path(), {QStringLiteral("notes.txt")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(text + QStringLiteral(" already exists; give --force"))) << r.err.toStdString();
    EXPECT_EQ(contents(text), QByteArray("keep me\n"));
    struct stat st {};
    // stat gives the raw mode bits; masking with 0777 drops the file-type bits, leaving exactly
    // 0400 when nothing changed.
    ASSERT_EQ(::stat(QFile::encodeName(text).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0400u);

    struct Refusal {
        QStringList args;
        const char* err;
    };
    // Argument errors all exit with 2 and print the program name, the reason and the usage; -5 is
    // refused with the same wording as a non-number, so negative counts are rejected before
    // anything is generated.
    const Refusal refusals[] = {
        {{QStringLiteral("x.db"), QStringLiteral("--large"), QStringLiteral("many")},
         "--large needs a whole number of 0 or more, not \"many\""},
        {{QStringLiteral("x.db"), QStringLiteral("--large"), QStringLiteral("-5")},
         "--large needs a whole number of 0 or more, not \"-5\""},
        {{QStringLiteral("x.db"), QStringLiteral("--large")}, "--large needs a number of registrations"},
        {{QStringLiteral("x.db"), QStringLiteral("y.db")}, "one PATH only, not both"},
        {{QStringLiteral("--force")}, "no PATH given"},
    };
    for (const Refusal& c : refusals) {
        const std::string name = c.args.join(QLatin1Char(' ')).toStdString();
        r = demoData(dir.path(), c.args);
        EXPECT_EQ(r.exitCode, 2) << name;
        EXPECT_TRUE(r.err.contains(QStringLiteral("pickup-demo-data: ") + QString::fromUtf8(c.err)))
            << name << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("usage:"))) << name;
    }

    // A PATH whose parent directory does not exist fails at creation with exit code 1, not 2, and
    // the system's error text follows the absolute path.
    r = demoData(dir.path(), {QStringLiteral("missing/event.db")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("cannot create %1: No such file or directory")
                                   .arg(dir.file(QStringLiteral("missing/event.db")))))
        << r.err.toStdString();

    // --force may come after PATH; the read-only notes.txt is replaced by a database, recognised
    // by the SQLite header at its start.
    r = demoData(dir.path(), {QStringLiteral("notes.txt"), QStringLiteral("--force")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(contents(text).startsWith("SQLite format 3"));
    // Relative on the command line, absolute in the data source.
    EXPECT_TRUE(r.out.contains(QStringLiteral("Data Source=sqlite:") + text + QLatin1Char('\n')))
        << r.out.toStdString();
    // Only notes.txt remains, so neither the forced run nor the failed missing/event.db run left
    // another file or directory here.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("notes.txt")});
}
