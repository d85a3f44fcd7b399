#pragma once

#include "db/StatementCache.h"
#include "values/Value.h"

#include <QByteArray>
#include <QList>
#include <QSqlError>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <memory>
#include <vector>

struct sqlite3;

// Statements on the embedded engine, run through its own interface on the
// handle the Qt driver opened. Each text is prepared once per connection;
// values go straight between the engine and Value, without the Qt driver's
// per-row QVariant and UTF-16 conversions, which cost more than the lookup
// itself. Values come back as the Qt driver would give them: integers,
// doubles, text (a date when the column is declared as one), NULL.
class SqliteStatements {
public:
    struct Result {
        bool query = false;
        QStringList columns;
        std::vector<std::vector<Value>> rows;
        qint64 affected = -1;
    };

    // What the engine said when a statement failed, shaped like the Qt
    // driver's errors so that both paths are reported alike. code: the
    // engine's result code.
    struct Failure {
        QSqlError error;
        int code = 0;
    };

    // handle must outlive this object (destroy it before the connection closes).
    explicit SqliteStatements(sqlite3* handle);
    ~SqliteStatements();
    SqliteStatements(const SqliteStatements&) = delete;
    SqliteStatements& operator=(const SqliteStatements&) = delete;

    // Throws Failure.
    Result execute(const QString& sql, const QList<Value>& params);
    // Whether the statement only reads (prepares it when it is new). Throws Failure.
    bool readOnly(const QString& sql);

    // A statement without parameters or rows (BEGIN, COMMIT, ROLLBACK); what
    // names the failure as the Qt driver would ("Unable to commit transaction").
    void run(const char* sql, const QString& what);

    std::size_t size() const { return m_statements.size(); }

private:
    struct Statement;
    Statement& statement(const QString& sql);
    std::unique_ptr<Statement> prepare(const QString& sql) const;
    Failure failure(const QString& what, int code) const;

    sqlite3* m_db;
    StatementCache<Statement> m_statements;
};
