#include "common/TestEnv.h"

#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>

// The demo-data command as an installer types it.
TEST(DemoDataCommand, HelpPrintsUsageAndUnknownOptionsAreRefused) {
    const QString program = QStringLiteral(PICKUP_BINARY_DIR "/bin/pickup-demo-data");
    struct Case {
        QStringList args;
        int exitCode;
        const char* out; // in standard output
        const char* err; // in standard error
    } cases[] = {
        {{QStringLiteral("--help")}, 0, "usage: pickup-demo-data PATH", ""},
        {{QStringLiteral("-h")}, 0, "usage: pickup-demo-data PATH", ""},
        {{QStringLiteral("--version")}, 2, "", "unknown option --version"},
        {{QStringLiteral("-x")}, 2, "", "unknown option -x"},
        {{QStringLiteral("--large"), QStringLiteral("3")}, 2, "", "usage:"},
        {{QStringLiteral("demo.db"), QStringLiteral("--big"), QStringLiteral("3")}, 2, "", "usage:"},
        {{}, 2, "", "usage:"},
    };
    for (const Case& c : cases) {
        const std::string name = c.args.join(QLatin1Char(' ')).toStdString();
        TempDir dir;
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(program, c.args);
        ASSERT_TRUE(p.waitForFinished(60000)) << name;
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
