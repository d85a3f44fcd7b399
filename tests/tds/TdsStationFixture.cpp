/*
 * Puts a TDS server in place of the station's database. configure lets the base fixture write its
 * settings, then starts a server over the fixture's database file with a new password and points
 * both the principal and backup entries at it. TearDown runs the base teardown, checks the
 * server's log, prints it if the test failed, and ends the server.
 */
#include "tds/TdsStationFixture.h"

#include <QUuid>
#include <iostream>

QString TdsStationFixture::makePassword() {
    // The UUID makes each test's password unique; the text around it stays the same.
    return QStringLiteral("Pw{x=") + QUuid::createUuid().toString(QUuid::WithoutBraces) +
           QStringLiteral("'\"!");
}

void TdsStationFixture::configure(QSettings& s) {
    StationFixture::configure(s);
    password = makePassword();
    server = std::make_unique<TdsServer>(
        TdsServer::Options{dbPath, dir->file(QStringLiteral("tds-server.log")), password});
    // The settings below are written only once the server is listening, since they need its port.
    ASSERT_TRUE(server->start()) << server->why().toStdString();
    s.setValue(QStringLiteral("Servers/Principal"), server->dataSource());
    // The backup names the same server, so a switch to the backup still reaches this one.
    s.setValue(QStringLiteral("Servers/Backup"), server->dataSource());
    s.setValue(QStringLiteral("Database/Password"), password);
}

void TdsStationFixture::TearDown() {
    // The log is read only after the base teardown has run.
    StationFixture::TearDown();
    if (server) {
        // A statement shape the server does not know fails the test that sent it.
        // Codes travel as parameters only, never inside SQL text.
        const QStringList texts = server->sqlTexts();
        // A substring match on each logged SQL text: a code found in any batch or RPC statement
        // text fails.
        for (const QString& code :
             {codes.valid, codes.noBib, codes.noRaceNoGroup, codes.cancelled, codes.cancelledCollected,
              codes.cancelledZero, codes.collected, codes.expired, codes.apostrophe, codes.group,
              codes.groupCollected, codes.groupExpired, codes.groupEmpty, codes.groupApostrophe,
              codes.sharedCode, codes.unknown})
            EXPECT_TRUE(texts.filter(code).isEmpty()) << code.toStdString() << " inside SQL text";
        EXPECT_TRUE(server->unsupported().isEmpty())
            << server->unsupported().join(QLatin1Char('\n')).toStdString();
        // The full log is printed only for a failed test.
        if (HasFailure())
            std::cerr << "--- the TDS server's log:\n"
                      << server->logLines().join(QLatin1Char('\n')).toStdString() << "\n---\n";
        // Destroying the server kills its process.
        server.reset();
    }
}
