/*
 * Tests the masking of registered secrets and the station's Qt message handler. Secrets::redact
 * replaces every registered secret with the same eight asterisks, whatever the secret's length.
 * StationLog::install passes each message, redacted, on to the handler that was installed before
 * it. It also writes warnings and worse to the log file and to a system-log sink, one line each.
 */
#include "report/StationLog.h"
#include "common/TestEnv.h"
#include "report/Secrets.h"

#include <QFile>
#include <QLoggingCategory>
#include <gtest/gtest.h>
#include <syslog.h>

namespace {
Q_LOGGING_CATEGORY(lcLogTest, "pickup.logtest")

QStringList g_passedOn;
void passedOn(QtMsgType, const QMessageLogContext&, const QString& message) {
    g_passedOn.append(message);
}

// Reads a file's lines with empty entries dropped, so the final newline adds no line; a file that
// cannot be opened gives no lines.
QStringList fileLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    lines.removeAll(QString());
    return lines;
}
} // namespace

TEST(Secrets, EveryLengthIsMaskedAndTheLongestFirst) {
    // Starts from no secrets, so that other tests' registrations cannot change the results.
    Secrets::clear();
    for (const char* s : {"x", "ab", "pass", "pass-word-long"})
        Secrets::registerSecret(QString::fromLatin1(s));
    Secrets::registerSecret(QString()); // nothing to mask
    struct Case {
        const char* text;
        const char* redacted;
    } cases[] = {
        {"PWD={ab};", "PWD={********};"},
        {"user x logged", "user ******** logged"},
        {"Password=pass-word-long;", "Password=********;"},
        {"pass and pass", "******** and ********"},
        {"nothing here", "nothing here"},
    };
    // "pass-word-long" is masked whole; if "pass" were replaced first, "-word-long" would be left
    // in the text. Every mask has the same eight characters, so a secret's length does not show.
    for (const Case& c : cases)
        EXPECT_EQ(Secrets::redact(QString::fromLatin1(c.text)).toStdString(), c.redacted) << c.text;
    Secrets::clear();
    // After clear nothing is masked.
    EXPECT_EQ(Secrets::redact(QStringLiteral("ab")), QStringLiteral("ab"));
}

// Every message is redacted before it goes anywhere; warnings also reach the
// log file and the system log, one line each, and ordinary chatter does not.
TEST(StationLog, RedactsEverythingAndKeepsWarningsInTheFileAndTheSystemLog) {
    Secrets::clear();
    Secrets::registerSecret(QStringLiteral("Pw;1"));
    TempDir dir;
    const QString log = dir.file(QStringLiteral("logs/station.log"));
    QList<QPair<int, QString>> system;
    // passedOn is installed first, so it becomes the handler that StationLog passes messages on
    // to; the earlier handler is kept and restored at the end.
    const QtMessageHandler before = qInstallMessageHandler(passedOn);
    StationLog::install(log, [&system](int priority, const QString& line) { system.append({priority, line}); });
    // Info is enabled for the test category, so the info line is really emitted; it has to reach
    // passedOn but stay out of the file.
    QLoggingCategory::setFilterRules(QStringLiteral("pickup.logtest.info=true"));

    qCInfo(lcLogTest) << "connecting with PWD={Pw;1}";
    qCWarning(lcLogTest).noquote() << "login refused for PWD={Pw;1}\nsecond line";
    qCritical("critical with Pw;1");

    StationLog::install(log);
    qInstallMessageHandler(before);

    // All three messages reached the handler behind, each with the secret masked.
    ASSERT_EQ(g_passedOn.size(), 3);
    for (const QString& m : g_passedOn) {
        EXPECT_FALSE(m.contains(QStringLiteral("Pw;1"))) << m.toStdString();
        EXPECT_TRUE(m.contains(QStringLiteral("********"))) << m.toStdString();
    }
    const QStringList lines = fileLines(log);
    ASSERT_EQ(lines.size(), 2) << lines.join(QLatin1Char('|')).toStdString();
    // The warning's two lines become a single line in the file.
    EXPECT_TRUE(lines[0].contains(
        QStringLiteral("warning pickup.logtest: login refused for PWD={********} second line")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral("critical default: critical with ********")))
        << lines[1].toStdString();
    ASSERT_EQ(system.size(), 2);
    // Warnings map to LOG_WARNING and critical messages to LOG_ERR.
    EXPECT_EQ(system[0].first, LOG_WARNING);
    EXPECT_EQ(system[1].first, LOG_ERR);
    for (const auto& [priority, line] : system)
        EXPECT_FALSE(line.contains(QStringLiteral("Pw;1"))) << line.toStdString();
    EXPECT_EQ(StationLog::filePath(), log);
    Secrets::clear();
}
