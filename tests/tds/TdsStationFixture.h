#pragma once

#include "pickup/StationFixture.h"
#include "tds/TdsServer.h"

#include <memory>

// The real window connected through QODBC, unixODBC and FreeTDS to the test
// TDS server, which serves a temporary copy of the demo database. The
// password is made anew for every test and holds characters that ODBC
// connection strings treat specially (an opening brace, equals sign, quotes).
class TdsStationFixture : public StationFixture {
protected:
    void configure(QSettings& settings) override;
    void TearDown() override;
    // The server's login counts are the lookup connection's alone.
    bool countsProgress() const override { return false; }

    static QString makePassword();

    std::unique_ptr<TdsServer> server;
    QString password;
};
