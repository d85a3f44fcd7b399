/*
 * Runs SQL on an existing ODBC connection handle through prepared statements cached by their text.
 * execute() gets or prepares a Statement, and run() binds the parameters, executes, describes the
 * columns once and fetches the rows as QVariants. It then closes the cursor so the handle can run
 * again. Parameter buffers are kept per position and rebound only when their type or size changes.
 * Every ODBC failure becomes a Failure carrying the diagnostic text and the first native code, and
 * execute drops the failed statement from the cache.
 */
#include "db/OdbcStatements.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <cstring>
#include <sql.h>
#include <sqlext.h>

// The fromUtf16 and toStdU16String casts below rely on this.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the ODBC wide character must be UTF-16");

namespace {

// Text parameters are declared with one size up to this length, the longest
// nvarchar, and their buffer holds that much from the first binding: a new
// binding (a longer code than any before, or a text after a NULL) makes the
// driver unprepare the statement and prepare it again, two round trips more.
constexpr SQLULEN kTextDeclared = 4000;
// With the assert above: 4001 units of 2 bytes, 8002 bytes, hold 4000 characters plus the
// terminator.
constexpr std::size_t kTextBufferBytes = (kTextDeclared + 1) * sizeof(SQLWCHAR);

// Reads diagnostic records numbered from 1 until SQLGetDiagRecW stops succeeding, joining the
// non-empty messages with spaces. native receives the first nonzero native code, or stays 0.
QString diagnostics(SQLSMALLINT handleType, SQLHANDLE handle, int* native) {
    QString text;
    *native = 0;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLWCHAR state[6] = {};
        SQLINTEGER code = 0;
        SQLWCHAR message[1024] = {};
        SQLSMALLINT length = 0;
        const SQLRETURN r = SQLGetDiagRecW(handleType, handle, i, state, &code, message,
                                           SQLSMALLINT(std::size(message)), &length);
        if (!SQL_SUCCEEDED(r))
            break;
        // length is the full message length and can exceed the buffer when the message was cut.
        // Clamping to 1023 units keeps the read inside it.
        const qsizetype n = qMin<qsizetype>(length, qsizetype(std::size(message)) - 1);
        const QString line = QString::fromUtf16(reinterpret_cast<const char16_t*>(message), n).trimmed();
        if (!line.isEmpty())
            text += (text.isEmpty() ? QString() : QStringLiteral(" ")) + line;
        if (*native == 0 && code != 0)
            *native = int(code);
    }
    return text;
}

// The native code goes into QSqlError only when some record gave one. Otherwise the field is left
// empty.
OdbcStatements::Failure failure(SQLSMALLINT handleType, SQLHANDLE handle, const QString& what) {
    int native = 0;
    const QString text = diagnostics(handleType, handle, &native);
    return {QSqlError(what, text, QSqlError::StatementError,
                      native ? QString::number(native) : QString())};
}

bool isDateType(SQLSMALLINT type) {
    return type == SQL_TYPE_TIMESTAMP || type == SQL_TYPE_DATE || type == SQL_TYPE_TIME ||
           type == SQL_DATETIME || type == SQL_TIMESTAMP || type == SQL_DATE || type == SQL_TIME ||
           type == -154 /* time(n) */ || type == -155 /* datetimeoffset */;
}

bool isIntegerType(SQLSMALLINT type) {
    return type == SQL_INTEGER || type == SQL_SMALLINT || type == SQL_TINYINT || type == SQL_BIGINT;
}

bool isRealType(SQLSMALLINT type) {
    return type == SQL_REAL || type == SQL_FLOAT || type == SQL_DOUBLE || type == SQL_DECIMAL ||
           type == SQL_NUMERIC;
}

} // namespace

// Owns one statement handle, freed on destruction, together with its parameter bindings and its
// cached result description.
struct OdbcStatements::Statement {
    struct Param {
        SQLSMALLINT cType = 0;
        SQLSMALLINT sqlType = 0;
        SQLULEN declared = 0;
        SQLSMALLINT digits = 0;
        // Only grows: a rebind keeps at least the previous size.
        std::vector<char> buffer;
        // Its address is handed to the driver with the binding and read at each execution.
        SQLLEN indicator = 0;
        bool bound = false;
    };

    SQLHSTMT handle = SQL_NULL_HSTMT;
    bool prepared = false;
    std::vector<std::unique_ptr<Param>> params; // stable addresses: the driver keeps them
    // Column names and types are read once and reused while the column count stays the same.
    bool described = false;
    bool query = false;
    QStringList columns;
    std::vector<SQLSMALLINT> types;
    std::vector<char> dateColumn;

    ~Statement() {
        if (handle != SQL_NULL_HSTMT)
            SQLFreeHandle(SQL_HANDLE_STMT, handle);
    }
};

OdbcStatements::OdbcStatements(void* connectionHandle, int timeoutSeconds)
    : m_dbc(connectionHandle), m_timeoutSeconds(timeoutSeconds) {}

OdbcStatements::~OdbcStatements() = default;

void OdbcStatements::clear() {
    m_statements.clear();
}

OdbcStatements::Statement& OdbcStatements::statement(const QString& sql) {
    return m_statements.get(sql, [this](const QString& text) { return prepare(text); });
}

std::unique_ptr<OdbcStatements::Statement> OdbcStatements::prepare(const QString& sql) const {
    auto entry = std::make_unique<Statement>();
    // The handle is reset to null so the destructor does not free a handle that was never
    // allocated. The diagnostics come from the connection, since no statement exists.
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, static_cast<SQLHDBC>(m_dbc), &entry->handle))) {
        entry->handle = SQL_NULL_HSTMT;
        throw failure(SQL_HANDLE_DBC, static_cast<SQLHDBC>(m_dbc),
                      QStringLiteral("Unable to allocate statement"));
    }
    // A timeout of 0 or less leaves the driver's default. The integer goes in the pointer
    // argument, as ODBC expects for this attribute.
    if (m_timeoutSeconds > 0 &&
        !SQL_SUCCEEDED(SQLSetStmtAttr(entry->handle, SQL_ATTR_QUERY_TIMEOUT,
                                      reinterpret_cast<SQLPOINTER>(SQLULEN(m_timeoutSeconds)), 0)))
        throw failure(SQL_HANDLE_STMT, entry->handle, QStringLiteral("Unable to set the statement timeout"));
    // The UTF-16 copy outlives the prepare call. Its length is passed in characters.
    const std::u16string text = sql.toStdU16String();
    if (!SQL_SUCCEEDED(SQLPrepareW(entry->handle,
                                   const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(text.c_str())),
                                   SQLINTEGER(text.size()))))
        throw failure(SQL_HANDLE_STMT, entry->handle, QStringLiteral("Unable to prepare statement"));
    entry->prepared = true;
    return entry;
}

namespace {

// Binds (only when the declaration changes) and fills one parameter.
template <class P>
void bindParam(SQLHSTMT handle, SQLUSMALLINT number, P& p, const Value& value) {
    // Text goes as nvarchar, the type of the codes and names it is compared with,
    // so that no character is lost on the way.
    SQLSMALLINT cType = SQL_C_WCHAR, sqlType = SQL_WVARCHAR, digits = 0;
    // Null keeps these text defaults. A NULL followed by a short text then needs no new binding.
    SQLULEN declared = kTextDeclared;
    std::size_t bytes = kTextBufferBytes;
    QString text;
    switch (value.kind()) {
    case Value::Kind::Null:
        break;
    case Value::Kind::Text:
        text = value.asText();
        // Only longer texts change the declaration. A 5000-character text is declared as 5000 with
        // a 10002-byte buffer, and this forces a rebind.
        declared = qMax<SQLULEN>(kTextDeclared, SQLULEN(text.size()));
        bytes = qMax(kTextBufferBytes, std::size_t(text.size() + 1) * sizeof(SQLWCHAR));
        break;
    case Value::Kind::Integer:
        cType = SQL_C_SBIGINT, sqlType = SQL_BIGINT, declared = 19, bytes = sizeof(SQLBIGINT);
        break;
    case Value::Kind::Number:
        cType = SQL_C_DOUBLE, sqlType = SQL_DOUBLE, declared = 15, bytes = sizeof(SQLDOUBLE);
        break;
    case Value::Kind::Boolean:
        cType = SQL_C_SLONG, sqlType = SQL_INTEGER, declared = 10, bytes = sizeof(SQLINTEGER);
        break;
    case Value::Kind::Date:
        cType = SQL_C_TYPE_TIMESTAMP, sqlType = SQL_TYPE_TIMESTAMP, declared = 23, digits = 3;
        bytes = sizeof(SQL_TIMESTAMP_STRUCT);
        break;
    }
    // An integer after a text changes cType and rebinds. A text of 10 characters after one of 3000
    // changes nothing, so it only refills the buffer.
    const bool rebind = !p.bound || p.cType != cType || p.sqlType != sqlType || p.declared != declared ||
                        p.digits != digits || p.buffer.size() < bytes;
    if (rebind) {
        // The buffer can move only here, and the new address is bound at once below.
        p.buffer.assign(qMax(bytes, p.buffer.size()), 0);
        p.cType = cType, p.sqlType = sqlType, p.declared = declared, p.digits = digits;
        if (!SQL_SUCCEEDED(SQLBindParameter(handle, number, SQL_PARAM_INPUT, cType, sqlType, declared, digits,
                                            p.buffer.data(), SQLLEN(p.buffer.size()), &p.indicator)))
            throw failure(SQL_HANDLE_STMT, handle, QStringLiteral("Unable to bind value"));
        p.bound = true;
    }
    char* out = p.buffer.data();
    switch (value.kind()) {
    case Value::Kind::Null:
        p.indicator = SQL_NULL_DATA;
        break;
    case Value::Kind::Text:
        std::memcpy(out, text.utf16(), std::size_t(text.size()) * sizeof(SQLWCHAR));
        // The terminator fits, because every text buffer size counts one extra unit.
        std::memset(out + text.size() * sizeof(SQLWCHAR), 0, sizeof(SQLWCHAR));
        // The length in bytes excludes the terminator.
        p.indicator = SQLLEN(text.size() * sizeof(SQLWCHAR));
        break;
    case Value::Kind::Integer: {
        const SQLBIGINT v = value.asInteger();
        std::memcpy(out, &v, sizeof v);
        p.indicator = sizeof v;
        break;
    }
    case Value::Kind::Number: {
        const SQLDOUBLE v = value.asNumber();
        std::memcpy(out, &v, sizeof v);
        p.indicator = sizeof v;
        break;
    }
    case Value::Kind::Boolean: {
        const SQLINTEGER v = value.asBoolean() ? 1 : 0;
        std::memcpy(out, &v, sizeof v);
        p.indicator = sizeof v;
        break;
    }
    case Value::Kind::Date: {
        const QDateTime d = value.asDate();
        SQL_TIMESTAMP_STRUCT ts{};
        ts.year = SQLSMALLINT(d.date().year());
        ts.month = SQLUSMALLINT(d.date().month());
        ts.day = SQLUSMALLINT(d.date().day());
        ts.hour = SQLUSMALLINT(d.time().hour());
        ts.minute = SQLUSMALLINT(d.time().minute());
        ts.second = SQLUSMALLINT(d.time().second());
        // Milliseconds become nanoseconds, matching 3 declared digits: 250 ms gives 250000000.
        ts.fraction = SQLUINTEGER(d.time().msec()) * 1000000u;
        std::memcpy(out, &ts, sizeof ts);
        p.indicator = sizeof ts;
        break;
    }
    }
}

// Chooses the C type from the column's SQL type. A NULL becomes an empty QVariant of the matching
// Qt type, so the type survives.
QVariant readColumn(SQLHSTMT handle, SQLUSMALLINT column, SQLSMALLINT type) {
    SQLLEN indicator = 0;
    if (isIntegerType(type)) {
        SQLBIGINT v = 0;
        if (!SQL_SUCCEEDED(SQLGetData(handle, column, SQL_C_SBIGINT, &v, sizeof v, &indicator)))
            throw failure(SQL_HANDLE_STMT, handle, QStringLiteral("Unable to fetch row"));
        return indicator == SQL_NULL_DATA ? QVariant(QMetaType::fromType<qlonglong>()) : QVariant(qlonglong(v));
    }
    if (type == SQL_BIT) {
        unsigned char v = 0;
        if (!SQL_SUCCEEDED(SQLGetData(handle, column, SQL_C_BIT, &v, sizeof v, &indicator)))
            throw failure(SQL_HANDLE_STMT, handle, QStringLiteral("Unable to fetch row"));
        return indicator == SQL_NULL_DATA ? QVariant(QMetaType::fromType<bool>()) : QVariant(v != 0);
    }
    if (isRealType(type)) {
        SQLDOUBLE v = 0;
        if (!SQL_SUCCEEDED(SQLGetData(handle, column, SQL_C_DOUBLE, &v, sizeof v, &indicator)))
            throw failure(SQL_HANDLE_STMT, handle, QStringLiteral("Unable to fetch row"));
        return indicator == SQL_NULL_DATA ? QVariant(QMetaType::fromType<double>()) : QVariant(double(v));
    }
    if (isDateType(type)) {
        SQL_TIMESTAMP_STRUCT ts{};
        if (!SQL_SUCCEEDED(SQLGetData(handle, column, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &indicator)))
            throw failure(SQL_HANDLE_STMT, handle, QStringLiteral("Unable to fetch row"));
        if (indicator == SQL_NULL_DATA)
            return QVariant(QMetaType::fromType<QDateTime>());
        return QVariant(QDateTime(QDate(ts.year, ts.month, ts.day),
                                  QTime(ts.hour, ts.minute, ts.second, int(ts.fraction / 1000000u))));
    }
    // Everything else as text, read in pieces so that no length is assumed.
    QString text;
    SQLWCHAR piece[512];
    for (;;) {
        // SQL_SUCCESS_WITH_INFO means the value was cut and more remains. Each piece holds 511
        // units plus the terminator the driver adds. A 1200-character value comes in three reads:
        // 511, 511, then 178 with SQL_SUCCESS.
        const SQLRETURN r = SQLGetData(handle, column, SQL_C_WCHAR, piece, sizeof piece, &indicator);
        if (r == SQL_NO_DATA)
            break;
        if (!SQL_SUCCEEDED(r))
            throw failure(SQL_HANDLE_STMT, handle, QStringLiteral("Unable to fetch row"));
        if (indicator == SQL_NULL_DATA)
            return QVariant(QMetaType::fromType<QString>());
        const qsizetype capacity = qsizetype(std::size(piece)) - 1;
        // When the driver does not know the total length, or the remainder exceeds the buffer, the
        // buffer is full.
        const qsizetype got = indicator == SQL_NO_TOTAL || indicator / qsizetype(sizeof(SQLWCHAR)) > capacity
                                  ? capacity
                                  : indicator / qsizetype(sizeof(SQLWCHAR));
        text += QString::fromUtf16(reinterpret_cast<const char16_t*>(piece), got);
        if (r == SQL_SUCCESS)
            break;
    }
    // A non-NULL empty value stays an empty string, kept apart from the null QString used for
    // NULL.
    if (text.isNull())
        text = QStringLiteral("");
    return text;
}

// Leaves the statement ready for its next execution without dropping what
// was prepared: closing the cursor is local, freeing would unprepare.
void closeCursor(SQLHSTMT handle) {
    // The return value is ignored: this runs on error paths too.
    SQLFreeStmt(handle, SQL_CLOSE);
}

} // namespace

OdbcStatements::Result OdbcStatements::execute(const QString& sql, const QList<Value>& params) {
    try {
        // statement() may itself throw a Failure from prepare, which takes the same path.
        return run(statement(sql), params);
    } catch (const Failure&) {
        // After a failure the driver's idea of what is prepared on the
        // server may be wrong (a prepare that failed leaves no handle there),
        // so the next use prepares afresh.
        m_statements.erase(sql);
        throw;
    }
}

OdbcStatements::Result OdbcStatements::run(Statement& s, const QList<Value>& params) {
    // Slots are only added, never removed, so bindings made for earlier longer parameter lists
    // stay in place.
    while (s.params.size() < std::size_t(params.size()))
        s.params.push_back(std::make_unique<Statement::Param>());
    for (qsizetype i = 0; i < params.size(); ++i)
        bindParam(s.handle, SQLUSMALLINT(i + 1), *s.params[std::size_t(i)], params[i]);

    const SQLRETURN r = SQLExecute(s.handle);
    // SQL_NO_DATA from SQLExecute is not an error. columns then stays 0 and affected is 0.
    if (r != SQL_NO_DATA && !SQL_SUCCEEDED(r)) {
        const Failure f = failure(SQL_HANDLE_STMT, s.handle, QStringLiteral("Unable to execute statement"));
        closeCursor(s.handle);
        throw f;
    }

    Result result;
    SQLSMALLINT columns = 0;
    if (r != SQL_NO_DATA && !SQL_SUCCEEDED(SQLNumResultCols(s.handle, &columns))) {
        const Failure f = failure(SQL_HANDLE_STMT, s.handle, QStringLiteral("Unable to execute statement"));
        closeCursor(s.handle);
        throw f;
    }
    if (columns == 0) {
        SQLLEN count = 0;
        if (r == SQL_NO_DATA)
            count = 0;
        else if (!SQL_SUCCEEDED(SQLRowCount(s.handle, &count)))
            count = -1;
        // Closing the cursor here too, on every path, keeps the handle ready for its next
        // SQLExecute.
        closeCursor(s.handle);
        result.affected = count;
        return result;
    }

    // The description is read again when the statement now returns a different number of columns.
    if (!s.described || s.columns.size() != columns) {
        s.columns.clear();
        s.types.assign(std::size_t(columns), 0);
        s.dateColumn.assign(std::size_t(columns), 0);
        for (SQLSMALLINT c = 1; c <= columns; ++c) {
            SQLWCHAR name[256] = {};
            SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            if (!SQL_SUCCEEDED(SQLDescribeColW(s.handle, SQLUSMALLINT(c), name, SQLSMALLINT(std::size(name)),
                                               &nameLength, &type, &size, &digits, &nullable))) {
                const Failure f = failure(SQL_HANDLE_STMT, s.handle, QStringLiteral("Unable to describe column"));
                closeCursor(s.handle);
                throw f;
            }
            // Clamped, as in diagnostics, because nameLength reports the full length even when the
            // name was cut.
            const qsizetype n = qMin<qsizetype>(nameLength, qsizetype(std::size(name)) - 1);
            s.columns.append(QString::fromUtf16(reinterpret_cast<const char16_t*>(name), n));
            s.types[std::size_t(c - 1)] = type;
            s.dateColumn[std::size_t(c - 1)] = isDateType(type);
        }
        s.described = true;
    }

    result.query = true;
    result.columns = s.columns;
    result.dateColumn = s.dateColumn;
    try {
        for (;;) {
            const SQLRETURN f = SQLFetch(s.handle);
            if (f == SQL_NO_DATA)
                break;
            if (!SQL_SUCCEEDED(f))
                throw failure(SQL_HANDLE_STMT, s.handle, QStringLiteral("Unable to fetch row"));
            std::vector<QVariant> row;
            row.reserve(std::size_t(columns));
            for (SQLSMALLINT c = 1; c <= columns; ++c)
                row.push_back(readColumn(s.handle, SQLUSMALLINT(c), s.types[std::size_t(c - 1)]));
            result.rows.push_back(std::move(row));
        }
    } catch (...) {
        closeCursor(s.handle);
        throw;
    }
    closeCursor(s.handle);
    return result;
}
