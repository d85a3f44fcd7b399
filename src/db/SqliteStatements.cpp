#include "db/SqliteStatements.h"

#include "db/DbValues.h"

#include <sqlite3.h>

namespace {

bool declaredAsDate(const char* declared) {
    if (!declared)
        return false;
    const QByteArray type = QByteArray(declared).toUpper();
    return type.contains("DATE") || type.contains("TIME");
}

} // namespace

struct SqliteStatements::Statement {
    sqlite3_stmt* handle = nullptr;
    bool query = false;
    bool readOnly = false;
    QStringList columns;
    std::vector<char> dateColumn;
    std::vector<QByteArray> texts; // the bound texts, alive until the next execution

    ~Statement() { sqlite3_finalize(handle); }
};

SqliteStatements::SqliteStatements(sqlite3* handle) : m_db(handle) {}

SqliteStatements::~SqliteStatements() = default;

SqliteStatements::Failure SqliteStatements::failure(const QString& what, int code) const {
    return {QSqlError(what, QString::fromUtf8(sqlite3_errmsg(m_db)), QSqlError::StatementError, QString::number(code)),
            code};
}

SqliteStatements::Statement& SqliteStatements::statement(const QString& sql) {
    return m_statements.get(sql, [this](const QString& text) { return prepare(text); });
}

std::unique_ptr<SqliteStatements::Statement> SqliteStatements::prepare(const QString& sql) const {
    auto entry = std::make_unique<Statement>();
    const QByteArray text = sql.toUtf8();
    const int rc = sqlite3_prepare_v3(m_db, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT,
                                      &entry->handle, nullptr);
    if (rc != SQLITE_OK || !entry->handle)
        throw failure(QStringLiteral("Unable to execute statement"), rc);
    const int columns = sqlite3_column_count(entry->handle);
    entry->query = columns > 0;
    entry->readOnly = sqlite3_stmt_readonly(entry->handle) != 0;
    entry->dateColumn.assign(std::size_t(columns), 0);
    for (int i = 0; i < columns; ++i) {
        entry->columns.append(QString::fromUtf8(sqlite3_column_name(entry->handle, i)));
        entry->dateColumn[std::size_t(i)] = declaredAsDate(sqlite3_column_decltype(entry->handle, i));
    }
    return entry;
}

bool SqliteStatements::readOnly(const QString& sql) {
    return statement(sql).readOnly;
}

SqliteStatements::Result SqliteStatements::execute(const QString& sql, const QList<Value>& params) {
    Statement& s = statement(sql);
    sqlite3_stmt* st = s.handle;
    if (sqlite3_bind_parameter_count(st) != params.size())
        throw Failure{QSqlError(QStringLiteral("Parameter count mismatch"), QString(), QSqlError::StatementError),
                      SQLITE_RANGE};
    s.texts.resize(std::size_t(params.size()));
    for (qsizetype i = 0; i < params.size(); ++i) {
        const Value& v = params[i];
        const int n = int(i + 1);
        int rc = SQLITE_OK;
        switch (v.kind()) {
        case Value::Kind::Null:
            rc = sqlite3_bind_null(st, n);
            break;
        case Value::Kind::Text:
        case Value::Kind::Date: {
            // Dates are kept as text in the server's form, so that text order is time order.
            QByteArray& text = s.texts[std::size_t(i)];
            text = (v.kind() == Value::Kind::Text ? v.asText() : DbValues::storedDateText(v.asDate())).toUtf8();
            // Empty text is not NULL: the pointer must not be null.
            rc = sqlite3_bind_text(st, n, text.isNull() ? "" : text.constData(), int(text.size()), SQLITE_STATIC);
            break;
        }
        case Value::Kind::Integer:
            rc = sqlite3_bind_int64(st, n, v.asInteger());
            break;
        case Value::Kind::Number:
            rc = sqlite3_bind_double(st, n, v.asNumber());
            break;
        case Value::Kind::Boolean:
            rc = sqlite3_bind_int(st, n, v.asBoolean() ? 1 : 0);
            break;
        }
        if (rc != SQLITE_OK) {
            const Failure f = failure(QStringLiteral("Unable to bind parameters"), rc);
            sqlite3_reset(st);
            throw f;
        }
    }

    Result result;
    result.query = s.query;
    const int columns = int(s.columns.size());
    for (;;) {
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW) {
            // The step's own code is the primary one; reset gives the reason.
            sqlite3_reset(st);
            throw failure(QStringLiteral("Unable to fetch row"), sqlite3_extended_errcode(m_db));
        }
        std::vector<Value> row;
        row.reserve(std::size_t(columns));
        for (int c = 0; c < columns; ++c) {
            switch (sqlite3_column_type(st, c)) {
            case SQLITE_NULL:
                row.emplace_back();
                break;
            case SQLITE_INTEGER:
                row.emplace_back(qint64(sqlite3_column_int64(st, c)));
                break;
            case SQLITE_FLOAT:
                row.emplace_back(sqlite3_column_double(st, c));
                break;
            default: {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
                const QString value = QString::fromUtf8(text, sqlite3_column_bytes(st, c));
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
    if (!s.query)
        result.affected = sqlite3_changes64(m_db);
    sqlite3_reset(st);
    result.columns = s.columns;
    return result;
}

void SqliteStatements::run(const char* sql, const QString& what) {
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throw failure(what, rc);
}
