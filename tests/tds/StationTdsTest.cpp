#include "pickup/VerdictColors.h"
#include "station/frmMain.h"
#include "tds/TdsStationFixture.h"

#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QRegularExpression>

// The station over SQL Server's wire protocol: what reaches the server, the
// group's transaction, a server that dies, and the password's way.

using StationOverTds = TdsStationFixture;

namespace {
// Lines of the server's log written by its session n (as "sN").
QStringList sessionLines(const QStringList& log, int session) {
    QStringList out;
    const QString tag = QStringLiteral(" s%1 ").arg(session);
    for (const QString& line : log)
        if (line.contains(tag))
            out.append(line.mid(line.indexOf(tag) + tag.size()));
    return out;
}

int lastSession(const QStringList& log) {
    int last = 0;
    static const QRegularExpression re(QStringLiteral(" s(\\d+) connected"));
    for (const QString& line : log) {
        const auto m = re.match(line);
        if (m.hasMatch())
            last = qMax(last, m.captured(1).toInt());
    }
    return last;
}

// The kinds of request of a session, in order: "batch", "rpc sp_prepexec", ...
QStringList requestKinds(const QStringList& lines) {
    QStringList out;
    for (const QString& l : lines) {
        if (l.startsWith(QLatin1String("batch ")))
            out.append(QStringLiteral("batch"));
        else if (l.startsWith(QLatin1String("rpc ")))
            out.append(l.section(QLatin1Char(' '), 0, 1));
        else if (l.startsWith(QLatin1String("transaction ")))
            out.append(l.section(QLatin1Char(' '), 0, 1));
    }
    return out;
}
} // namespace

TEST_F(StationOverTds, CodesReachTheServerOnlyAsParameters) {
    const QStringList hostile{codes.apostrophe, codes.groupApostrophe, QStringLiteral("' OR '1'='1"),
                              QStringLiteral("x'; UPDATE tbMaratonas_Inscricoes SET anulado = 1; --"),
                              QStringLiteral("ZZ-\"quoted\"-99")};
    for (const QString& code : hostile)
        scan(code);
    scan(codes.valid);
    scan(codes.group);
    scan(codes.unknown);
    EXPECT_EQ(panelColor(), VerdictColors::RefusalOrange);

    const QStringList texts = server->sqlTexts();
    // The server saw the lookups at all (otherwise the check below proves nothing).
    ASSERT_GE(texts.filter(QStringLiteral("tbMaratonas_Inscricoes.pickup_code = @P1")).size(), 1)
        << texts.join(QLatin1Char('\n')).toStdString();
    for (const QString& code : hostile + QStringList{codes.valid, codes.group, codes.unknown})
        for (const QString& sql : texts)
            EXPECT_FALSE(sql.contains(code))
                << "code " << code.toStdString() << " inside " << sql.toStdString();
    // Nor in any other line of the server's log.
    for (const QString& code : hostile)
        EXPECT_EQ(server->logLines().filter(code), QStringList()) << code.toStdString();
    EXPECT_FALSE(registrationStamp(codes.apostrophe).isNull());
    EXPECT_FALSE(groupStamp(codes.groupApostrophe).isNull());
}

TEST_F(StationOverTds, AcceptedRegistrationCostsCheckLookupAndStamp) {
    scan(codes.valid);
    ASSERT_EQ(panelColor(), VerdictColors::AcceptedGreen);
    server->command(QStringLiteral("reset_stats"));
    scan(codes.moreValid.value(1));
    ASSERT_EQ(panelColor(), VerdictColors::AcceptedGreen);
    EXPECT_EQ(server->stat("requests"), 3) << server->stats().value(QStringLiteral("requests")).toInt();
    EXPECT_EQ(server->stat("prepared_again"), 0);
}

TEST_F(StationOverTds, GroupStampsCommitTogetherOrNotAtAll) {
    const int stampedBefore = stampedRegistrations();
    // The members' stamp is refused by the server after the group's went through.
    ASSERT_EQ(
        server->command(QStringLiteral(
            "error 8152 UPDATE tbMaratonas_Inscricoes SET pickup_code_checked = GETDATE() WHERE grupo_id")),
        QStringLiteral("ok error"));
    scan(codes.group);
    EXPECT_EQ(panelColor(), VerdictColors::RefusalOrange);
    EXPECT_TRUE(remark().startsWith(QStringLiteral("Erro: "))) << remark().toStdString();
    EXPECT_TRUE(remark().contains(QStringLiteral("truncated"))) << remark().toStdString();
    EXPECT_TRUE(sounds.isEmpty());
    EXPECT_EQ(server->stat("pending_errors"), 0); // the error was really sent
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
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen);
    EXPECT_FALSE(groupStamp(codes.group).isNull());
    EXPECT_EQ(server->stat("commits"), 1);
}

TEST_F(StationOverTds, ServerKilledMidSessionIsReconnectedAndStampsOnce) {
    scan(codes.valid);
    ASSERT_EQ(panelColor(), VerdictColors::AcceptedGreen);
    server->kill();
    ASSERT_TRUE(server->restart()) << server->why().toStdString();
    reporter->calls().clear();

    const QString code = codes.moreValid.value(2);
    scan(code);
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen) << remark().toStdString();
    EXPECT_FALSE(registrationStamp(code).isNull());
    EXPECT_EQ(reporter->calls(),
              (QStringList{QStringLiteral("create"), QStringLiteral("SQLReconnectShow"),
                           QStringLiteral("SQLReconnectShutdown"), QStringLiteral("SQLReconnectShowOK")}));
    // The restarted server saw one session: login, the check, the lookup and
    // exactly one stamp.
    const QStringList stamps = server->sqlTexts().filter(QStringLiteral("UPDATE tbMaratonas_Inscricoes SET"));
    EXPECT_EQ(stamps.size(), 1) << server->logLines().join(QLatin1Char('\n')).toStdString();
    const QStringList texts = server->sqlTexts();
    ASSERT_GE(texts.size(), 3);
    EXPECT_TRUE(texts.last(2).first().contains(QStringLiteral("SELECT inscricao_id")));
    bool probed = false;
    for (const QString& t : texts)
        probed = probed || t.contains(QStringLiteral("@@TRANCOUNT"));
    EXPECT_TRUE(probed);

    // And the next scan goes on over the new session.
    scan(codes.moreValid.value(3));
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen);
    EXPECT_EQ(server->stat("logins"), 1);
}

TEST_F(StationOverTds, DeadlockVictimOnTheStampShowsErroAndTheNextScanWorks) {
    server->command(QStringLiteral("error 1205 UPDATE tbMaratonas_Inscricoes SET pickup_code_checked"));
    const QString code = codes.moreValid.value(4);
    scan(code);
    EXPECT_EQ(panelColor(), VerdictColors::RefusalOrange);
    EXPECT_TRUE(remark().startsWith(QStringLiteral("Erro: "))) << remark().toStdString();
    EXPECT_TRUE(remark().contains(QStringLiteral("deadlock victim"))) << remark().toStdString();
    EXPECT_TRUE(sounds.isEmpty());
    EXPECT_TRUE(registrationStamp(code).isNull());
    EXPECT_EQ(server->stat("pending_errors"), 0);

    scan(codes.moreValid.value(5));
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen) << remark().toStdString();
    EXPECT_FALSE(registrationStamp(codes.moreValid.value(5)).isNull());
    // The same code again is looked up and stamped now.
    scan(code);
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen) << remark().toStdString();
    EXPECT_FALSE(registrationStamp(code).isNull());
}

TEST_F(StationOverTds, ConnectionResetOnALookupIsReconnectedAtTheNextScan) {
    server->command(QStringLiteral("error 10054 SELECT inscricao_id"));
    scan(codes.moreValid.value(6));
    EXPECT_EQ(panelColor(), VerdictColors::RefusalOrange);
    EXPECT_TRUE(remark().startsWith(QStringLiteral("Erro: "))) << remark().toStdString();
    reporter->calls().clear();
    scan(codes.moreValid.value(6));
    EXPECT_EQ(panelColor(), VerdictColors::AcceptedGreen) << remark().toStdString();
    EXPECT_TRUE(reporter->calls().contains(QStringLiteral("SQLReconnectShowOK")));
    EXPECT_EQ(server->stat("logins"), 2);
}
