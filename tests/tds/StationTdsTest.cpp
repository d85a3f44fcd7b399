/*
 * Drives the station against a scripted test server and judges each scan by what the operator sees
 * (panel colour, remark, sounds) and what the server holds (stamps in the database, its counters,
 * its request log). Faults are armed through server->command() strings, such as an error number
 * plus the start of the statement it should hit, or a stall, and then the scan that meets them is
 * checked. The anonymous helpers reduce raw log lines to request kinds and SQL texts. LogCapture
 * collects every Qt message for one test. Tests that change the password, encryption or server
 * rewrite the ini, reload settings, reselect list entry 0 and settle() so that the desk
 * reconnects.
 */
#include "db/OperatorMessages.h"
#include "db/Connection.h"
#include "panel/VerdictColors.h"
#include "desk/Settings.h"
#include "station/StationWindow.h"
#include "common/StationInput.h"
#include "tds/TdsStationFixture.h"
#include "values/ComboBox.h"

#include <mutex>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>

// The station over SQL Server's wire protocol: what reaches the server, the
// group's transaction, a server that dies, and the password's way.

using StationOverTds = TdsStationFixture;

namespace {
// A log line without its time and session: "batch ...", "rpc sp_prepexec ...".
QString entry(const QString& line) {
    // Drops the first non-blank token and the "s<digits> " session, so "T s3 batch SELECT 1"
    // becomes "batch SELECT 1"; lines of any other shape come back whole.
    static const QRegularExpression prefix(QStringLiteral("^\\S+ s\\d+ "));
    // line is a const reference and remove() changes the string it is called on, so a copy is made
    // first.
    return QString(line).remove(prefix);
}

// The kinds of request in log lines, in order: "rpc sp_prepexec", "transaction begin", ...
QStringList requestKinds(const QStringList& lines) {
    QStringList out;
    for (const QString& line : lines) {
        const QString l = entry(line);
        // Every batch counts as plain "batch"; rpc and transaction lines keep their first two
        // words, so "rpc sp_prepexec x" gives "rpc sp_prepexec". Any other line is left out.
        if (l.startsWith(QLatin1String("batch ")))
            out.append(QStringLiteral("batch"));
        else if (l.startsWith(QLatin1String("rpc ")) || l.startsWith(QLatin1String("transaction ")))
            out.append(l.section(QLatin1Char(' '), 0, 1));
    }
    return out;
}

// The SQL texts of log lines (batches and the statements of procedure calls).
QStringList sqlOf(const QStringList& lines) {
    QStringList out;
    for (const QString& line : lines) {
        const QString l = entry(line);
        // mid(6) skips "batch " and the +5 skips " sql ", which leaves only the statement text.
        // rpc lines that carry no " sql " part are left out.
        if (l.startsWith(QLatin1String("batch ")))
            out.append(l.mid(6));
        else if (l.startsWith(QLatin1String("rpc ")) && l.contains(QLatin1String(" sql ")))
            out.append(l.mid(l.indexOf(QLatin1String(" sql ")) + 5));
    }
    return out;
}
} // namespace

TEST_F(StationOverTds, CodesReachTheServerOnlyAsParameters) {
    // Quotes, a tautology, a stacked UPDATE and double quotes; if any of these were pasted into
    // SQL text, it would show up in the server's statements or break them.
    const QStringList hostile{codes.apostrophe, codes.groupApostrophe, QStringLiteral("' OR '1'='1"),
                              QStringLiteral("x'; UPDATE tbMaratonas_Inscricoes SET anulado = 1; --"),
                              QStringLiteral("ZZ-\"quoted\"-99")};
    for (const QString& code : hostile)
        scan(code);
    scan(codes.valid);
    scan(codes.group);
    scan(codes.unknown);
    // Orange after the unknown code shows that the whole run reached its verdicts and did not stop
    // early.
    EXPECT_EQ(panelColor(), VerdictColors::RefusalOrange);

    const QStringList texts = server->sqlTexts();
    // The server saw the lookups at all (otherwise the check below proves nothing).
    ASSERT_GE(texts.filter(QStringLiteral("tbMaratonas_Inscricoes.pickup_code = @P1")).size(), 1)
        << texts.join(QLatin1Char('\n')).toStdString();
    // Even the harmless codes must never appear inside a statement, so each one is checked against
    // every text the server received.
    for (const QString& code : hostile + QStringList{codes.valid, codes.group, codes.unknown})
        for (const QString& sql : texts)
            EXPECT_FALSE(sql.contains(code))
                << "code " << code.toStdString() << " inside " << sql.toStdString();
    // Nor in any other line of the server's log.
    for (const QString& code : hostile)
        EXPECT_EQ(server->logLines().filter(code), QStringList()) << code.toStdString();
    // The apostrophe codes are still found and stamped, so the parameters carried them unchanged
    // as well as keeping them out of the SQL.
    EXPECT_FALSE(registrationStamp(codes.apostrophe).isNull());
    EXPECT_FALSE(groupStamp(codes.groupApostrophe).isNull());
}

TEST_F(StationOverTds, ScansCostTheirRoundTripsAndPrepareNothingTwice) {
    // The first scan pays for the login and the first preparations; the counters are reset only
    // after it, so the count below covers just one steady-state scan.
    scan(codes.valid);
    ASSERT_EQ(panelColor(), VerdictColors::AcceptedGreen);
    server->command(QStringLiteral("reset_stats"));
    scan(codes.moreValid.value(1));
    ASSERT_EQ(panelColor(), VerdictColors::AcceptedGreen);
    // The check, the lookup and the stamp.
    EXPECT_EQ(server->stat("requests"), 3);
    // Two refusals first, so the statements on the refusal path are already prepared before the
    // counters are reset.
    scan(codes.unknown);
    scan(codes.unknown + QStringLiteral("-2"));
    ASSERT_EQ(panelColor(), VerdictColors::RefusalOrange);
    server->command(QStringLiteral("reset_stats"));
    scan(codes.unknown + QStringLiteral("-3"));
    // The check and the two lookups.
    EXPECT_EQ(server->stat("requests"), 3);
    // Zero means the statements prepared by earlier scans were reused, not prepared again.
    EXPECT_EQ(server->stat("prepared_again"), 0);
}

TEST_F(StationOverTds, GroupStampsCommitTogetherOrNotAtAll) {
    // Taken before the scan so that the rollback can be shown to leave the number of stamped
    // registrations unchanged.
    const int stampedBefore = stampedRegistrations();
    // The members' stamp is refused by the server after the group's went through.
    ASSERT_EQ(
        server->command(QStringLiteral(
            "error 8152 UPDATE tbMaratonas_Inscricoes SET pickup_code_checked = GETDATE(), pickup_token")),
        QStringLiteral("ok error"));
    // The armed 8152 hits the members' stamp inside the group's transaction, after the group's own
    // stamp has already run.
    scan(codes.group);
    EXPECT_EQ(panelColor(), VerdictColors::RefusalOrange);
    EXPECT_TRUE(remark().startsWith(QStringLiteral("Erro: "))) << remark().toStdString();
    EXPECT_TRUE(remark().contains(OperatorMessages::text(OperatorMessages::Fault::Refused))) << remark().toStdString();
    // An error plays no sound, unlike an accepted or refused verdict.
    EXPECT_TRUE(sounds.isEmpty());
    // The armed error has been spent, so the failing statement really reached the server and the
    // rollback was not due to some other cause.
    EXPECT_EQ(server->stat("pending_errors"), 0); // the error was really sent
    // A null group stamp after the group's UPDATE had succeeded shows that the rollback undid it.
    EXPECT_TRUE(groupStamp(codes.group).isNull());
    EXPECT_EQ(stampedRegistrations(), stampedBefore);
    const QStringList kinds = requestKinds(server->logLines());
    EXPECT_TRUE(kinds.contains(QStringLiteral("transaction begin")))
        << kinds.join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(kinds.contains(QStringLiteral("transaction rollback")))
        << kinds.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(server->stat("commits"), 0);

    // The next scan of the group is accepted whole, in one committed transaction.
    scan(codes.group);
    // With the error spent, the same group goes through, and the single commit shows that all its
    // stamps went in one transaction.
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen);
    EXPECT_FALSE(groupStamp(codes.group).isNull());
    EXPECT_EQ(server->stat("commits"), 1);
}

TEST_F(StationOverTds, DeadlockVictimOnTheMembersStampLeavesGroupAndMembersUnstamped) {
    // Same shape as the 8152 case, but 1205 must give the deadlock message, not the refusal
    // message.
    const int stampedBefore = stampedRegistrations();
    server->command(QStringLiteral(
        "error 1205 UPDATE tbMaratonas_Inscricoes SET pickup_code_checked = GETDATE(), pickup_token"));
    scan(codes.group);
    EXPECT_EQ(panelColor(), VerdictColors::RefusalOrange);
    EXPECT_TRUE(remark().contains(OperatorMessages::text(OperatorMessages::Fault::Deadlock))) << remark().toStdString();
    EXPECT_EQ(server->stat("pending_errors"), 0);
    EXPECT_TRUE(groupStamp(codes.group).isNull());
    EXPECT_EQ(stampedRegistrations(), stampedBefore);

    scan(codes.group);
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen) << remark().toStdString();
    EXPECT_FALSE(groupStamp(codes.group).isNull());
    EXPECT_GT(stampedRegistrations(), stampedBefore);
}

TEST_F(StationOverTds, ServerKilledMidSessionIsReconnectedAndStampsOnce) {
    // One live scan first, so the desk holds an open session when the server dies under it.
    scan(codes.valid);
    ASSERT_EQ(panelColor(), VerdictColors::AcceptedGreen);
    server->kill();
    ASSERT_TRUE(server->restart()) << server->why().toStdString();
    reporter->calls().clear();
    // Only lines written after the restart are read from here on, so the old session's traffic
    // cannot be counted.
    const qsizetype mark = server->logLines().size();

    const QString code = codes.moreValid.value(2);
    scan(code);
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen) << remark().toStdString();
    EXPECT_FALSE(registrationStamp(code).isNull());
    // The status line went through the reconnect and says connected again.
    EXPECT_EQ(desk->status().link, DeskStatus::Link::Connected);
    EXPECT_TRUE(reporter->calls().isEmpty());
    // The restarted server saw one session: login, the check, the lookup and
    // exactly one stamp.
    const QStringList texts = sqlOf(server->logLines().mid(mark));
    EXPECT_EQ(texts.filter(QStringLiteral("UPDATE tbMaratonas_Inscricoes SET")).size(), 1)
        << texts.join(QLatin1Char('\n')).toStdString();
    // The check's probe failed on the dead session and its reconnect opened
    // the new one: there the lookup and the stamp follow, once each.
    const QStringList pickup = texts.filter(QRegularExpression(QStringLiteral("TRANCOUNT|inscricao_id")));
    // The filter would also catch a @@TRANCOUNT probe; exactly two matches, lookup then stamp,
    // means that none ran on the new session before the lookup.
    ASSERT_EQ(pickup.size(), 2) << texts.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(pickup[0].contains(QStringLiteral("inscricao_id, anulado")));
    EXPECT_TRUE(pickup[1].startsWith(QStringLiteral("UPDATE tbMaratonas_Inscricoes")));

    // And the next scan goes on over the new session, probe first.
    const qsizetype mark2 = server->logLines().size();
    scan(codes.moreValid.value(3));
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen);
    // A single login for both scans shows that the second scan reused the reconnected session.
    EXPECT_EQ(server->stat("logins"), 1);
    const QStringList next = sqlOf(server->logLines().mid(mark2));
    ASSERT_FALSE(next.isEmpty());
    // On a session that is still alive, the probe comes before the lookup again.
    EXPECT_TRUE(next.first().contains(QStringLiteral("@@TRANCOUNT"))) << next.first().toStdString();
}

TEST_F(StationOverTds, DeadlockVictimOnTheStampShowsErroAndTheNextScanWorks) {
    // Deadlock armed on the single-registration stamp this time, not on the group's.
    server->command(QStringLiteral("error 1205 UPDATE tbMaratonas_Inscricoes SET pickup_code_checked"));
    const QString code = codes.moreValid.value(4);
    scan(code);
    EXPECT_EQ(panelColor(), VerdictColors::RefusalOrange);
    EXPECT_TRUE(remark().startsWith(QStringLiteral("Erro: "))) << remark().toStdString();
    EXPECT_TRUE(remark().contains(OperatorMessages::text(OperatorMessages::Fault::Deadlock))) << remark().toStdString();
    EXPECT_TRUE(sounds.isEmpty());
    EXPECT_TRUE(registrationStamp(code).isNull());
    EXPECT_EQ(server->stat("pending_errors"), 0);

    // A different code first, so the recovery does not depend on the failed code.
    scan(codes.moreValid.value(5));
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen) << remark().toStdString();
    EXPECT_FALSE(registrationStamp(codes.moreValid.value(5)).isNull());
    // The same code again is looked up and stamped now.
    scan(code);
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen) << remark().toStdString();
    EXPECT_FALSE(registrationStamp(code).isNull());
}

TEST_F(StationOverTds, ConnectionResetOnTheStampLeavesItUnstampedAndTheRescanStampsOnce) {
    const QString code = codes.moreValid.value(7);
    // 10054 drops the connection while the stamp is in flight.
    server->command(QStringLiteral("error 10054 UPDATE tbMaratonas_Inscricoes SET pickup_code_checked"));
    scan(code);
    EXPECT_EQ(panelColor(), VerdictColors::RefusalOrange);
    EXPECT_TRUE(remark().startsWith(QStringLiteral("Erro: "))) << remark().toStdString();
    EXPECT_TRUE(registrationStamp(code).isNull());
    EXPECT_TRUE(sounds.isEmpty());

    const qsizetype mark = server->logLines().size();
    scan(code);
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen) << remark().toStdString();
    EXPECT_FALSE(registrationStamp(code).isNull());
    // Counted from the mark onward, one UPDATE means the rescan stamped once and nothing was
    // resent from the failed try.
    EXPECT_EQ(sqlOf(server->logLines().mid(mark)).filter(QStringLiteral("UPDATE")).size(), 1);
    // Two logins: the fixture's first one and the reconnect made for the rescan.
    EXPECT_EQ(server->stat("logins"), 2);
}

TEST_F(StationOverTds, ServerGoneUntilRestartedThenTheNextScanWorks) {
    // No restart here, so the scan meets a server that is simply gone.
    server->kill();
    reporter->calls().clear();
    scan(codes.valid);
    // The desk closes its connection and marks the link as failed, and the code stays unstamped.
    EXPECT_EQ(desk->servers().connection().State(), adStateClosed);
    EXPECT_EQ(desk->status().link, DeskStatus::Link::Failed);
    EXPECT_NE(panelColor(), VerdictColors::AcceptedGreen);
    EXPECT_TRUE(registrationStamp(codes.valid).isNull());

    // The same code after the restart is accepted, so the failed scan had written nothing.
    ASSERT_TRUE(server->restart());
    scan(codes.valid);
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen) << remark().toStdString();
    EXPECT_FALSE(registrationStamp(codes.valid).isNull());
}

TEST_F(StationOverTds, ConnectionResetOnALookupIsReconnectedAtTheNextScan) {
    // The reset is armed on the lookup, so it fires before any stamp can be sent.
    server->command(QStringLiteral("error 10054 inscricao_id, anulado"));
    scan(codes.moreValid.value(6));
    EXPECT_EQ(panelColor(), VerdictColors::RefusalOrange);
    EXPECT_TRUE(remark().startsWith(QStringLiteral("Erro: "))) << remark().toStdString();
    reporter->calls().clear();
    scan(codes.moreValid.value(6));
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen) << remark().toStdString();
    EXPECT_EQ(desk->status().link, DeskStatus::Link::Connected);
    // The second login is the reconnect made at the start of the next scan.
    EXPECT_EQ(server->stat("logins"), 2);
}

namespace {
// Every message the process logs while it lives, debug included.
class LogCapture {
public:
    // Turns on debug output for every category and clears the lines left from earlier captures,
    // then keeps the previous handler so that it can be put back.
    LogCapture() {
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
        s_lines.clear();
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    // Puts the old handler back first, so that no message arrives at a capture that has ended; the
    // empty rule string clears the debug rules set above.
    ~LogCapture() {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    // Returns a copy taken under the lock, so callers can read it while other threads go on
    // logging.
    static QStringList lines() {
        std::lock_guard lock(s_mutex);
        return s_lines;
    }

private:
    // Messages come from the desk's and the database's threads too.
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message) {
        std::lock_guard lock(s_mutex);
        // Each line is the category name, or nothing when there is none, then a space, then the
        // message, so filters can match either part.
        s_lines.append(QString::fromLatin1(context.category ? context.category : "") + QLatin1Char(' ') +
                       message);
    }
    // Static because a Qt message handler is a plain function with no object to write to.
    static inline QStringList s_lines;
    static inline std::mutex s_mutex;
    QtMessageHandler m_previous = nullptr;
};

// Searches every file under folder, hidden ones and subfolders included, for the UTF-8 bytes of
// secret. Paths listed in except are skipped, and files that cannot be opened count as not holding
// it.
QStringList filesHolding(const QString& folder, const QString& secret, const QStringList& except) {
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (except.contains(path))
            continue;
        QFile f(path);
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(secret.toUtf8()))
            found.append(path);
    }
    return found;
}

void writePassword(const QString& ini, const QString& password) {
    // Written with the application's own settings format so that Settings::fromFile reads back the
    // same value; the QSettings object writes its changes when it is destroyed at the end of the
    // function.
    QSettings s(ini, Settings::format());
    s.setValue(QStringLiteral("Database/Password"), password);
}
} // namespace

TEST_F(StationOverTds, PasswordArrivesIntactAndIsCheckedByTheServer) {
    // The fixture's password, with its brace, equals sign and quotes, logged in.
    EXPECT_EQ(desk->servers().connection().State(), adStateOpen);
    // Exactly one checked login so far: the fixture's own, made with the special characters in its
    // password.
    EXPECT_EQ(server->logLines().filter(QStringLiteral("password=ok")).size(), 1);
    EXPECT_EQ(server->stat("logins_refused"), 0);

    // One character off and the server refuses the login with 18456.
    LogCapture capture;
    const QString ini = dir->file(QStringLiteral("station.ini"));
    // Only the last character is replaced, so an almost-right password is refused too.
    writePassword(ini, password.left(password.size() - 1) + QStringLiteral("?"));
    settings = Settings::fromFile(ini);
    // Selecting the entry again makes the desk reconnect with the reloaded settings.
    serverListOf(*window)->setListIndex(0);
    settle();
    EXPECT_EQ(desk->servers().connection().State(), adStateClosed);
    EXPECT_GE(server->stat("logins_refused"), 1);
    EXPECT_FALSE(LogCapture::lines().filter(QStringLiteral("18456")).isEmpty())
        << LogCapture::lines().join(QLatin1Char('\n')).toStdString();
    // Every server has the same password: the operator is told the refusal,
    // by the entry and host, not to pick another server.
    const QString refused = QStringLiteral("Principal (%1) recusou o utilizador ou a palavra-passe — chame o técnico")
                                .arg(server->dataSource());
    EXPECT_EQ(statusLineOf(*window)->text(), refused);
    scan(codes.valid);
    EXPECT_EQ(panelColor(), VerdictColors::RefusalOrange);
    // A scan made while the login is refused shows the same sentence, with "Erro: " in front and a
    // full stop after it.
    EXPECT_EQ(remark(), QStringLiteral("Erro: ") + refused + QLatin1Char('.'));
    EXPECT_EQ(statusLineOf(*window)->text(), refused);

    // The right one again connects.
    writePassword(ini, password);
    settings = Settings::fromFile(ini);
    serverListOf(*window)->setListIndex(0);
    settle();
    EXPECT_EQ(desk->servers().connection().State(), adStateOpen);
}

TEST_F(StationOverTds, PasswordAppearsInNoLogReportOrFile) {
    LogCapture capture;
    const QString ini = dir->file(QStringLiteral("station.ini"));
    // A session with the paths that talk about the connection: a refused
    // login, an unreachable server, a reconnect after a kill, errors on the panel.
    writePassword(ini, password + QStringLiteral("x"));
    settings = Settings::fromFile(ini);
    serverListOf(*window)->setListIndex(0);
    settle();
    scan(codes.valid);
    // Entry 1 is the server that cannot be reached, as the comment above describes the session.
    serverListOf(*window)->setListIndex(1);
    settle();
    scan(codes.valid);
    writePassword(ini, password);
    settings = Settings::fromFile(ini);
    serverListOf(*window)->setListIndex(0);
    settle();
    scan(codes.valid);
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen);
    // The kill between two scans takes the reconnect path and its messages.
    server->kill();
    scan(codes.moreValid.value(0));
    ASSERT_TRUE(server->restart());
    scan(codes.moreValid.value(1));
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen);
    closeStation();

    // The search finds the password where it is put in plain.
    const QString plain = dir->file(QStringLiteral("plain.txt"));
    {
        QFile f(plain);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // A control file: if the search failed to find the password here, the empty results below
        // would prove nothing.
        f.write("x " + password.toUtf8() + " x");
    }
    // The ini is skipped because the password is stored there on purpose.
    ASSERT_EQ(filesHolding(dir->path(), password, {ini}), QStringList{plain});
    const QStringList logged = LogCapture::lines();
    // More than five lines shows that the capture really received the session's messages.
    EXPECT_GT(logged.size(), 5);
    EXPECT_EQ(logged.filter(password), QStringList()) << "logged";
    EXPECT_EQ(reporter->calls().filter(password), QStringList()) << "reported";
    EXPECT_EQ(filesHolding(dir->path(), password, {ini, plain}), QStringList());
    // The server logs every request it got, and still never the password.
    EXPECT_EQ(server->logLines().filter(password), QStringList());
}

TEST_F(StationOverTds, PasswordWithAClosingBraceArrivesIntact) {
    const QString ini = dir->file(QStringLiteral("station.ini"));
    // The closing brace comes before the fixture's password, so a brace in the password arrives
    // intact only if the desk's connection handling keeps it as part of the value.
    const QString braced = QStringLiteral("a}b") + password;
    server->kill();
    // A fresh server on a new log that accepts only the braced password, so the login succeeds
    // only if that exact text arrives.
    server = std::make_unique<TdsServer>(
        TdsServer::Options{dbPath, dir->file(QStringLiteral("tds-server-2.log")), braced});
    ASSERT_TRUE(server->start());
    {
        // The scope ends the QSettings object, which writes the file before Settings::fromFile
        // reads it.
        QSettings s(ini, Settings::format());
        s.setValue(QStringLiteral("Servers/Principal"), server->dataSource());
        s.setValue(QStringLiteral("Database/Password"), braced);
    }
    settings = Settings::fromFile(ini);
    serverListOf(*window)->setListIndex(0);
    settle();
    EXPECT_EQ(desk->servers().connection().State(), adStateOpen);
}

// Letters whose codes pass 255 with any key code when sealed, and the
// characters a settings reader might take for syntax, reach the server as typed.
TEST_F(StationOverTds, AccentedPasswordWithSeparatorsArrivesIntact) {
    const QString ini = dir->file(QStringLiteral("station-accented.ini"));
    // Semicolon, hash, comma and backslash next to letters outside ASCII.
    const QString accented = QStringLiteral("Conceição;Niño#ã,\\") + password;
    server->kill();
    server = std::make_unique<TdsServer>(
        TdsServer::Options{dbPath, dir->file(QStringLiteral("tds-server-3.log")), accented});
    ASSERT_TRUE(server->start());
    {
        // Written by hand, not through QSettings, so that the file holds the raw UTF-8 with the
        // separators as an operator would type them.
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Servers]\nPrincipal=" + server->dataSource().toUtf8() + "\n[Database]\nPassword=" +
                accented.toUtf8() + "\n[Paths]\nCommonAppData=" + commonFolder().toUtf8() + "\n");
    }
    settings = Settings::fromFile(ini);
    serverListOf(*window)->setListIndex(0);
    settle();
    EXPECT_EQ(desk->servers().connection().State(), adStateOpen);
    EXPECT_EQ(server->logLines().filter(QStringLiteral("password=ok")).size(), 1);
}

// The test server cannot encrypt. Asked to require encryption, the station
// must give up before the login, so the password never crosses in the clear.
TEST_F(StationOverTds, RequiredEncryptionRefusesAServerThatCannotEncrypt) {
    const QString ini = dir->file(QStringLiteral("station.ini"));
    auto setEncrypt = [&](const QString& level) {
        {
            QSettings s(ini, Settings::format());
            s.setValue(QStringLiteral("Database/Encrypt"), level);
        }
        settings = Settings::fromFile(ini);
    };
    const int loginsBefore = server->stat("logins");
    const qsizetype mark = server->logLines().size();
    // "require" must close the connection before the login: the login count stays the same and no
    // password line reaches the log.
    setEncrypt(QStringLiteral("require"));
    serverListOf(*window)->setListIndex(0);
    settle();
    EXPECT_EQ(desk->servers().connection().State(), adStateClosed);
    EXPECT_EQ(server->stat("logins"), loginsBefore);
    const QStringList seen = server->logLines().mid(mark);
    const std::string shown = seen.join(QLatin1Char('\n')).toStdString();
    // The prelogin line shows that encryption was asked for, so the station stopped because the
    // server could not encrypt, not for some other reason.
    EXPECT_FALSE(seen.filter(QStringLiteral("prelogin encryption=1")).isEmpty()) << shown;
    EXPECT_TRUE(seen.filter(QStringLiteral("password=")).isEmpty()) << shown;

    // "request" accepts the unencrypted server, and its one extra login shows that the earlier
    // refusal came only from the setting.
    setEncrypt(QStringLiteral("request"));
    serverListOf(*window)->setListIndex(0);
    settle();
    EXPECT_EQ(desk->servers().connection().State(), adStateOpen);
    EXPECT_EQ(server->stat("logins"), loginsBefore + 1);
}

TEST_F(StationOverTds, UnknownCatalogIsRefusedWith4060) {
    server->kill();
    // Same port and password, but the server serves the catalog "Outra", so the station's login
    // for its own catalog is refused.
    server =
        std::make_unique<TdsServer>(TdsServer::Options{dbPath, dir->file(QStringLiteral("other.log")),
                                                       password, server->port(), 0, QStringLiteral("Outra")});
    ASSERT_TRUE(server->start()) << server->why().toStdString();
    LogCapture capture;
    serverListOf(*window)->setListIndex(0);
    settle();
    EXPECT_EQ(desk->servers().connection().State(), adStateClosed);
    EXPECT_FALSE(LogCapture::lines().filter(QStringLiteral("4060")).isEmpty())
        << LogCapture::lines().join(QLatin1Char('\n')).toStdString();
    // Every login the server counted asked for database=Maratona, so the refusal came from the
    // catalog name and not from the login itself.
    EXPECT_EQ(server->logLines().filter(QStringLiteral("database=Maratona")).size(), server->stat("logins"));
    EXPECT_GE(server->stat("logins_refused"), 1);
}

TEST_F(StationOverTds, CodesOutsideLatin1ReachTheServerIntact) {
    const QString code = QStringLiteral("Ação-日本-Ω1");
    // The code is written straight into the table as a literal; only the scan below goes through
    // the station.
    exec(QStringLiteral("UPDATE tbMaratonas_Inscricoes SET pickup_code = '") + code +
         QStringLiteral("' WHERE pickup_code = '") + codes.moreValid.value(8) + QStringLiteral("'"));
    scan(code);
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen) << remark().toStdString();
    EXPECT_FALSE(registrationStamp(code).isNull());
    // A code that differs only where the first one is not Latin-1 is not the same registration.
    scan(QStringLiteral("Ação-中国-Ω1"));
    EXPECT_EQ(panelColor(), VerdictColors::RefusalOrange) << remark().toStdString();
}

TEST_F(StationOverTds, OpenThatStallsAfterTheLoginIsGivenUp) {
    // The server accepts the login and then stops answering, so the open hangs after a successful
    // authentication.
    ASSERT_EQ(server->command(QStringLiteral("stall_after_login 1")), QStringLiteral("ok stall_after_login"));
    reporter->calls().clear();
    serverListOf(*window)->setListIndex(0);
    settle();
    // The desk gives up on the stalled open and reports the link as failed, not connected.
    EXPECT_EQ(desk->servers().connection().State(), adStateClosed);
    EXPECT_EQ(desk->status().link, DeskStatus::Link::Failed);
    // The log shows the stall was reached, so the failure happened after the login and not at it.
    EXPECT_FALSE(server->logLines().filter(QStringLiteral("stalling after login")).isEmpty());
}
