/*
 * Runs statement text on an engine handle through a per-connection cache of prepared statements.
 * statement() finds or prepares the entry, recording whether it yields columns, whether it only
 * reads and which columns are declared as dates. execute() binds a Value list by kind, steps every
 * row into Values and resets the statement for its next use. Each engine failure is thrown as a
 * Failure that carries a QSqlError and the result code.
 */
#include "db/SqliteStatements.h"

#include "db/DbValues.h"
#include "db/SqliteFile.h"

#include <sqlite3.h>

namespace {

// A case-insensitive substring test: DATETIME, timestamp and date all match, and so does any other
// type whose name contains TIME.
bool declaredAsDate(const QByteArray& declared) {
    const QByteArray type = declared.toUpper();
    return type.contains("DATE") || type.contains("TIME");
}

} // namespace

struct SqliteStatements::Statement {
    Sqlite::Prepared prepared;
    bool query = false;
    bool readOnly = false;
    QStringList columns;
    // One flag per result column, set when its declared type names a date or a time.
    std::vector<char> dateColumn;
    std::vector<QByteArray> texts; // the bound texts, alive until the next execution
};

SqliteStatements::SqliteStatements(sqlite3* handle) : m_db(handle) {}

SqliteStatements::~SqliteStatements() = default;

// Reads the handle's current message, so a Failure must be built right after the failing call; the
// numeric code also goes in as the error's native text.
SqliteStatements::Failure SqliteStatements::failure(const QString& what, int code) const {
    return {QSqlError(what, QString::fromUtf8(sqlite3_errmsg(m_db)), QSqlError::StatementError, QString::number(code)),
            code};
}

SqliteStatements::Statement& SqliteStatements::statement(const QString& sql) {
    return m_statements.get(sql, [this](const QString& text) { return prepare(text); });
}

std::unique_ptr<SqliteStatements::Statement> SqliteStatements::prepare(const QString& sql) const {
    auto entry = std::make_unique<Statement>();
    Sqlite::Prepared& p = entry->prepared;
    const int rc = p.prepare(m_db, sql.toUtf8());
    if (rc != SQLITE_OK)
        throw failure(QStringLiteral("Unable to execute statement"), rc);
    const int columns = p.columnCount();
    // Any statement with result columns counts as a query, even when it returns no rows.
    entry->query = columns > 0;
    entry->readOnly = p.readOnly();
    entry->dateColumn.assign(std::size_t(columns), 0);
    for (int i = 0; i < columns; ++i) {
        entry->columns.append(p.columnName(i));
        entry->dateColumn[std::size_t(i)] = declaredAsDate(p.declaredType(i));
    }
    return entry;
}

bool SqliteStatements::readOnly(const QString& sql) {
    return statement(sql).readOnly;
}

SqliteStatements::Result SqliteStatements::execute(const QString& sql, const QList<Value>& params) {
    Statement& s = statement(sql);
    Sqlite::Prepared& st = s.prepared;
    if (st.parameterCount() != params.size())
        throw Failure{QSqlError(QStringLiteral("Parameter count mismatch"), QString(), QSqlError::StatementError),
                      SQLITE_RANGE};
    // Texts are bound without a copy, so each one is held here in its parameter's slot until the
    // next execute overwrites it.
    s.texts.resize(std::size_t(params.size()));
    for (qsizetype i = 0; i < params.size(); ++i) {
        const Value& v = params[i];
        const int n = int(i + 1);
        int rc = SQLITE_OK;
        switch (v.kind()) {
        case Value::Kind::Null:
            rc = st.bindNull(n);
            break;
        case Value::Kind::Text:
        case Value::Kind::Date: {
            // Dates are kept as text in the server's form, so that text order is time order.
            QByteArray& text = s.texts[std::size_t(i)];
            text = (v.kind() == Value::Kind::Text ? v.asText() : DbValues::storedDateText(v.asDate())).toUtf8();
            rc = st.bindText(n, text, false);
            break;
        }
        case Value::Kind::Integer:
            rc = st.bind(n, v.asInteger());
            break;
        case Value::Kind::Number:
            rc = st.bind(n, v.asNumber());
            break;
        case Value::Kind::Boolean:
            rc = st.bind(n, qint64(v.asBoolean() ? 1 : 0));
            break;
        }
        if (rc != SQLITE_OK) {
            // The failure is built before the reset so that its message is the bind's.
            const Failure f = failure(QStringLiteral("Unable to bind parameters"), rc);
            st.reset();
            throw f;
        }
    }

    Result result;
    result.query = s.query;
    const int columns = int(s.columns.size());
    for (;;) {
        const int rc = st.step();
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW) {
            // The step's own code is the primary one; reset gives the reason.
            st.reset();
            throw failure(QStringLiteral("Unable to fetch row"), sqlite3_extended_errcode(m_db));
        }
        std::vector<Value> row;
        row.reserve(std::size_t(columns));
        for (int c = 0; c < columns; ++c) {
            switch (st.columnType(c)) {
            case SQLITE_NULL:
                row.emplace_back();
                break;
            case SQLITE_INTEGER:
                row.emplace_back(st.integer(c));
                break;
            case SQLITE_FLOAT:
                row.emplace_back(st.number(c));
                break;
            // Text and blobs are read as text; in a date column, a value that does not parse as a
            // date stays text.
            default: {
                const QString value = st.text(c);
                if (s.dateColumn[std::size_t(c)]) {
                    if (auto date = DbValues::parseStoredDate(value)) {
                        row.emplace_back(*date);
                        break;
                    }
                }
                row.emplace_back(value.isNull() ? QStringLiteral("") : value);
                break;
            }
            }
        }
        result.rows.push_back(std::move(row));
    }
    // Queries keep affected at -1; for other statements it is the engine's count for its last
    // INSERT, UPDATE or DELETE.
    if (!s.query)
        result.affected = sqlite3_changes64(m_db);
    // The reset ends this run, so the next execute of the same text starts afresh.
    st.reset();
    result.columns = s.columns;
    return result;
}

void SqliteStatements::run(const char* sql, const QString& what) {
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throw failure(what, rc);
}
