/*
 * Builds each test's event database in a fresh temporary folder and, for the TDS engine, starts a
 * test server over that same file. It then opens two separate sessions: cn for the desk under test
 * and other for reading and changing rows the way another desk would. The demo data is created
 * before the server starts because the server serves the file that step writes. TearDown closes
 * both sessions before it stops the server, then checks what the server saw. The stamp readers,
 * idOf and stampElsewhere all go through other, never through the desk's session.
 */
#include "offline/OfflineFixture.h"

#include "offline/OfflineClock.h"

#include <QDir>
#include <QUuid>
#include <ctime>
#include <iostream>

void OfflineFixture::SetUp() {
    dir = std::make_unique<TempDir>();
    dbPath = dir->file(QStringLiteral("event.db"));
    dataFolder = dir->file(QStringLiteral("desk"));
    QDir().mkpath(dataFolder);
    // extraRegistrations lets a subclass ask for more demo rows; the returned codes are reused in
    // TearDown's SQL-text check.
    codes = createDemoDatabase(dbPath, extraRegistrations());
    if (engine() == Engine::Tds) {
        // A new password for each fixture, given to the server here and put into connectionString
        // later.
        password = QStringLiteral("Pw-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        TdsServer::Options options{dbPath, dir->file(QStringLiteral("tds-server.log")), password};
        // These tests change the event through the server, as its
        // administrator would; the desk's own rights are the station tests'.
        options.allRights = true;
        server = std::make_unique<TdsServer>(options);
        const QByteArray zone = serverTimeZone();
        // Records whether TZ was set at all, so it can be unset again rather than left set to an
        // empty value.
        const bool hadZone = qEnvironmentVariableIsSet("TZ");
        const QByteArray desksZone = qgetenv("TZ");
        // TZ is changed only around start(), so the server starts under serverTimeZone and this
        // process goes back to the desk's zone right after.
        if (!zone.isEmpty())
            qputenv("TZ", zone);
        const bool started = server->start();
        if (!zone.isEmpty()) {
            if (hadZone)
                qputenv("TZ", desksZone);
            else
                qunsetenv("TZ");
            // After TZ is restored, tzset makes this process's C time functions read the desk's
            // zone again.
            tzset();
        }
        // Asserted only after TZ is restored, so a failed start still leaves the environment as it
        // was; why() carries the server's reason.
        ASSERT_TRUE(started) << server->why().toStdString();
    }
    cn = connect();
    other = connect();
}

void OfflineFixture::TearDown() {
    // Both sessions close while the server still runs.
    cn.reset();
    other.reset();
    if (server) {
        EXPECT_TRUE(server->unsupported().isEmpty())
            << server->unsupported().join(QLatin1Char('\n')).toStdString();
        // Codes travel as parameters only.
        const QStringList texts = server->sqlTexts();
        // No demo code may appear literally in any SQL text the server received; a code written
        // into a statement instead of bound as a parameter fails here.
        for (const QString& code : {codes.valid, codes.group, codes.collected, codes.apostrophe})
            EXPECT_TRUE(texts.filter(code).isEmpty()) << code.toStdString() << " inside SQL text";
        // The server's log is printed only when the test has already failed.
        if (HasFailure())
            std::cerr << "--- the TDS server's log:\n"
                      << server->logLines().join(QLatin1Char('\n')).toStdString() << "\n---\n";
        server.reset();
    }
}

// The embedded engine needs only the file path; TDS gets an OLE DB style string with this
// fixture's password and the running server's data source.
QString OfflineFixture::connectionString() const {
    if (engine() == Engine::Embedded)
        return embeddedConnectionString(dbPath);
    return QStringLiteral(
               "Provider=SQLOLEDB.1;Persist Security Info=False;User ID=maratona.admin;Password=") +
           password + QStringLiteral(";Initial Catalog=Maratona;Data Source=") + server->dataSource() +
           QStringLiteral(";Connect Timeout=15");
}

std::unique_ptr<Connection> OfflineFixture::connect() const {
    auto c = std::make_unique<Connection>();
    c->setConnectionString(connectionString());
    c->Open();
    return c;
}

namespace {
// Table and key column are put into the text with arg; only the id is bound. No matching row gives
// a default RowStamp (exists false, invalid when, empty token), and a NULL column leaves its field
// empty.
RowStamp readStamp(Connection& c, const QString& table, const QString& key, qint64 id) {
    auto rs = c.Execute(
        QStringLiteral("SELECT pickup_code_checked, pickup_token FROM %1 WHERE %2 = ?").arg(table, key),
        {Value(id)});
    RowStamp s;
    if (rs->EOF_())
        return s;
    s.exists = true;
    const Value when = rs->Fields(QStringLiteral("pickup_code_checked"));
    if (!when.isNull())
        s.when = OfflineClock::dateOf(when);
    const Value token = rs->Fields(QStringLiteral("pickup_token"));
    if (!token.isNull())
        s.token = token.asText();
    return s;
}
} // namespace

RowStamp OfflineFixture::registrationStamp(qint64 id) const {
    return readStamp(*other, QStringLiteral("tbMaratonas_Inscricoes"), QStringLiteral("inscricao_id"), id);
}

RowStamp OfflineFixture::groupStamp(qint64 id) const {
    return readStamp(*other, QStringLiteral("tbMaratonas_Grupos"), QStringLiteral("grupo_id"), id);
}

qint64 OfflineFixture::idOf(const QString& code) const {
    auto rs = other->Execute(
        QStringLiteral("SELECT inscricao_id FROM tbMaratonas_Inscricoes WHERE pickup_code = ?"),
        {Value(code)});
    EXPECT_FALSE(rs->EOF_()) << code.toStdString();
    const Value id = rs->Fields(QStringLiteral("inscricao_id"));
    // The id may come back as Integer or as another numeric kind; the latter is cast to qint64.
    return id.kind() == Value::Kind::Integer ? id.asInteger() : qint64(id.numeric());
}

// The IS NULL guard leaves a row that is already stamped untouched, and the time is the server's
// own GETDATE, not the desk's.
void OfflineFixture::stampElsewhere(qint64 registrationId, const QString& token) {
    other->Execute(
        QStringLiteral("UPDATE tbMaratonas_Inscricoes SET pickup_code_checked = GETDATE(), pickup_token = ? "
                       "WHERE inscricao_id = ? AND pickup_code_checked IS NULL"),
        {Value(token), Value(registrationId)});
}

// Gives the parameterised tests readable suffixes instead of parameter indices.
std::string engineName(const ::testing::TestParamInfo<Engine>& info) {
    return info.param == Engine::Embedded ? "Embedded" : "Tds";
}
