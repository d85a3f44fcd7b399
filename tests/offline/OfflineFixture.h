#pragma once

#include "common/TestEnv.h"
#include "db/Connection.h"
#include "demo-data/DemoData.h"
#include "tds/TdsServer.h"

#include <QDateTime>
#include <gtest/gtest.h>
#include <memory>

// The event database as a server holds it, reached through the embedded
// engine or through QODBC, unixODBC and FreeTDS to the test TDS server that
// serves the same file. Each connection is a session of its own: `cn` is the
// desk's offline side, `other` another desk.
enum class Engine { Embedded, Tds };

// A row's stamp as the server holds it.
struct RowStamp {
    bool exists = false;
    QDateTime when;
    QString token;
};

class OfflineFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    virtual Engine engine() const { return Engine::Embedded; }
    virtual int extraRegistrations() const { return 0; }
    // The TDS server's time zone (POSIX TZ), so that its clock reads other
    // than this desk's; empty: the desk's.
    virtual QByteArray serverTimeZone() const { return {}; }

    // A new connection to the event database, open.
    std::unique_ptr<Connection> connect() const;
    QString connectionString() const;

    RowStamp registrationStamp(qint64 id) const;
    RowStamp groupStamp(qint64 id) const;
    qint64 idOf(const QString& code) const;
    // Another desk's stamp, made now on the server with a token of its own.
    void stampElsewhere(qint64 registrationId, const QString& token);

    std::unique_ptr<TempDir> dir;
    QString dbPath;
    QString dataFolder;
    DemoCodes codes;
    std::unique_ptr<TdsServer> server;
    QString password;
    std::unique_ptr<Connection> cn;
    std::unique_ptr<Connection> other;
};

// The same checks over both engines.
class OfflineEngineTest : public OfflineFixture, public ::testing::WithParamInterface<Engine> {
protected:
    Engine engine() const override { return GetParam(); }
};

std::string engineName(const ::testing::TestParamInfo<Engine>& info);
