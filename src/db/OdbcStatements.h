#pragma once

#include "db/StatementCache.h"
#include "values/Value.h"

#include <QList>
#include <QSqlError>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <cstddef>
#include <memory>
#include <vector>

// Statements on a SQL Server connection, run through ODBC on the connection
// handle the Qt driver opened. Each statement text is prepared once per
// connection and its parameters are bound once, to buffers it owns; later
// executions only refill those buffers. The Qt driver binds again before every
// execution, and FreeTDS answers a new binding by unpreparing and preparing
// the statement again: two extra round trips for every statement of a scan.
class OdbcStatements {
public:
    // What one execution gave: the rows of a query, as the Qt driver would
    // give them, or the count of rows a change touched.
    struct Result {
        bool query = false;
        QStringList columns;
        std::vector<char> dateColumn;
        std::vector<std::vector<QVariant>> rows;
        qint64 affected = -1;
    };

    // What the driver said when a statement failed, shaped like the Qt
    // driver's errors so that both paths are reported alike.
    struct Failure {
        QSqlError error;
    };

    // connectionHandle: the SQLHDBC of an open connection; it must outlive
    // this object (clear() or destroy this before the connection closes).
    // timeoutSeconds bounds every execution: a server that stops answering
    // without closing the connection (a frozen host, a pulled cable) would
    // otherwise hold a scan until TCP gives up, many minutes later.
    OdbcStatements(void* connectionHandle, int timeoutSeconds);
    ~OdbcStatements();
    OdbcStatements(const OdbcStatements&) = delete;
    OdbcStatements& operator=(const OdbcStatements&) = delete;

    // Throws Failure.
    Result execute(const QString& sql, const QList<Value>& params);

    // Frees every statement handle.
    void clear();
    std::size_t size() const { return m_statements.size(); }

private:
    struct Statement;
    Statement& statement(const QString& sql);
    std::unique_ptr<Statement> prepare(const QString& sql) const;
    Result run(Statement& s, const QList<Value>& params);

    void* m_dbc;
    int m_timeoutSeconds;
    StatementCache<Statement> m_statements;
};
