#pragma once

#include <QString>

// The error number of a connection string that cannot name a database at all;
// unlike an unreachable server, retrying does not help.
constexpr int kErrInvalidConnectionString = 3001;

// Where a connection string points, after the OLE DB pieces have been read.
// Keys are matched without regard to case; pieces the station does not use
// (Provider, Persist Security Info, unknown keys) are accepted and ignored.
struct ConnectionTarget {
    enum class Engine { Embedded, SqlServer };

    Engine engine = Engine::SqlServer;
    QString path;     // Embedded: the database file
    QString host;     // SqlServer
    QString instance; // SqlServer: named instance, looked up through the browser service
    int port = 0;     // SqlServer: 0 when not given (and no instance: 1433)
    QString catalog;
    QString user;
    QString password;
    int connectTimeout = -1;      // from "Connect Timeout", -1 when absent
    bool encryptRequired = false; // "Encrypt=require": refuse a server that cannot encrypt

    // Throws AppError with a description that names the faulty piece but
    // never quotes the password.
    static ConnectionTarget parse(const QString& connectionString);

    // The DSN-less ODBC string for the FreeTDS driver, once the port is known.
    QString odbcConnectString() const;
};

// A value as one piece of a connection string: as it stands when it reads
// back so, otherwise in double quotes with its own double quotes doubled (a
// ';', a quote at the start, blanks at either end).
QString ConnectionStringValue(const QString& value);

// Path of the FreeTDS ODBC driver library that SQL Server connections use.
QString freeTdsDriverPath();
