/*
 * Wraps the embedded engine's C interface in three layers. Database opens a file in one of three
 * modes and turns the handle's latest error into an AppError that names the file. Prepared owns
 * one statement and answers raw result codes. Statement pairs a Prepared with its Database and
 * throws through Database::fail on any failure, so its callers see rows as true or false and
 * errors as exceptions. syncPath flushes a file or folder through the system's own calls, outside
 * the engine.
 */
#include "db/SqliteFile.h"

#include "report/AppError.h"

#include <QFile>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Sqlite {

namespace {
// Masking to the low byte keeps only the primary code, so extended codes count too:
// SQLITE_CORRUPT_VTAB, which is SQLITE_CORRUPT | (1<<8), masks to SQLITE_CORRUPT and is reported
// as damage.
bool damaged(int code) {
    code &= 0xff;
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}
} // namespace

Database::Database(const QString& path, Mode mode) : m_path(path) {
    // ReadWriteExisting leaves out SQLITE_OPEN_CREATE, so a missing file fails to open instead of
    // being created empty; FULLMUTEX below makes the handle serialize its own use across threads.
    const int flags = mode == Mode::ReadOnly            ? SQLITE_OPEN_READONLY
                      : mode == Mode::ReadWriteExisting ? SQLITE_OPEN_READWRITE
                                                        : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // The engine may hand back a handle even when the open fails, carrying the reason, and that
    // handle must still be closed; this is why the message and code are read before closing and
    // m_db is cleared afterwards.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, flags | SQLITE_OPEN_FULLMUTEX, nullptr) !=
        SQLITE_OK) {
        const QString why = QString::fromUtf8(m_db ? sqlite3_errmsg(m_db) : "out of memory");
        const int code = m_db ? sqlite3_errcode(m_db) : SQLITE_NOMEM;
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        throw AppError(damaged(code) ? kDamaged : ErrNo::ProviderError, QStringLiteral("%1: %2").arg(path, why));
    }
    // Another handle of the desk (a reader while a refresh commits) waits
    // for the lock instead of failing at once.
    sqlite3_busy_timeout(m_db, 5000);
}

// close_v2 lets the handle go even while statements on it are still unfinalized, and closes it for
// good once the last of them is finalized.
Database::~Database() {
    sqlite3_close_v2(m_db);
}

qint64 Database::lastInsertId() const {
    return sqlite3_last_insert_rowid(m_db);
}

qint64 Database::changes() const {
    return sqlite3_changes(m_db);
}

void Database::exec(const char* sql) {
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        fail("exec");
}

// Reads the handle's latest error, so it must be called right after the failing call, before any
// other call on the handle replaces that error.
void Database::fail(const char* what) const {
    throw AppError(damaged(sqlite3_errcode(m_db)) ? kDamaged : ErrNo::ProviderError,
                   QStringLiteral("%1 (%2): %3")
                       .arg(m_path, QLatin1String(what), QString::fromUtf8(sqlite3_errmsg(m_db))));
}

Prepared::~Prepared() {
    sqlite3_finalize(m_stmt);
}

// Finalizes any earlier statement first, so one object can be prepared again without keeping the
// old statement alive.
int Prepared::prepare(sqlite3* db, const QByteArray& sql) {
    sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
    const int rc = sqlite3_prepare_v3(db, sql.constData(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &m_stmt,
                                      nullptr);
    return rc == SQLITE_OK && !m_stmt ? SQLITE_MISUSE : rc; // an empty text prepares nothing
}

int Prepared::parameterCount() const {
    return sqlite3_bind_parameter_count(m_stmt);
}

bool Prepared::readOnly() const {
    return sqlite3_stmt_readonly(m_stmt) != 0;
}

void Prepared::reset() {
    sqlite3_reset(m_stmt);
}

void Prepared::clearBindings() {
    sqlite3_clear_bindings(m_stmt);
}

int Prepared::bindNull(int i) {
    return sqlite3_bind_null(m_stmt, i);
}

int Prepared::bind(int i, qint64 v) {
    return sqlite3_bind_int64(m_stmt, i, v);
}

int Prepared::bind(int i, double v) {
    return sqlite3_bind_double(m_stmt, i, v);
}

// SQLITE_STATIC makes the engine read the caller's buffer in place; Statement::bind passes a
// temporary UTF-8 text, so it asks for a copy.
int Prepared::bindText(int i, const QByteArray& utf8, bool copy) {
    // Empty text is not NULL: the pointer must not be null.
    return sqlite3_bind_text(m_stmt, i, utf8.isNull() ? "" : utf8.constData(), int(utf8.size()),
                             copy ? SQLITE_TRANSIENT : SQLITE_STATIC);
}

int Prepared::step() {
    return sqlite3_step(m_stmt);
}

int Prepared::columnCount() const {
    return sqlite3_column_count(m_stmt);
}

QString Prepared::columnName(int col) const {
    return QString::fromUtf8(sqlite3_column_name(m_stmt, col));
}

QByteArray Prepared::declaredType(int col) const {
    return QByteArray(sqlite3_column_decltype(m_stmt, col));
}

int Prepared::columnType(int col) const {
    return sqlite3_column_type(m_stmt, col);
}

bool Prepared::isNull(int col) const {
    return columnType(col) == SQLITE_NULL;
}

qint64 Prepared::integer(int col) const {
    return sqlite3_column_int64(m_stmt, col);
}

double Prepared::number(int col) const {
    return sqlite3_column_double(m_stmt, col);
}

// The text pointer is fetched before its byte count, the order in which the length matches the
// text returned.
QString Prepared::text(int col) const {
    if (isNull(col))
        return QString();
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, col));
    return QString::fromUtf8(p, sqlite3_column_bytes(m_stmt, col));
}

Statement::Statement(Database& db, const char* sql) : m_db(db) {
    if (m_stmt.prepare(db.handle(), QByteArray(sql)) != SQLITE_OK)
        db.fail("prepare");
}

Statement::~Statement() = default;

// Also clears the bindings, so a parameter that is not bound again runs as NULL rather than with
// the last run's value.
Statement& Statement::reset() {
    m_stmt.reset();
    m_stmt.clearBindings();
    return *this;
}

Statement& Statement::bind(int i, qint64 v) {
    m_stmt.bind(i, v);
    return *this;
}

Statement& Statement::bind(int i, const QString& v) {
    if (v.isNull())
        return bindNull(i);
    m_stmt.bindText(i, v.toUtf8(), true);
    return *this;
}

Statement& Statement::bindNull(int i) {
    m_stmt.bindNull(i);
    return *this;
}

bool Statement::step() {
    const int rc = m_stmt.step();
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Resetting before throwing leaves the statement able to run again on a later call.
    m_stmt.reset();
    m_db.fail("step");
}

void Statement::run() {
    while (step()) {
    }
}

bool Statement::isNull(int col) const {
    return m_stmt.isNull(col);
}

qint64 Statement::integer(int col) const {
    return m_stmt.integer(col);
}

QString Statement::text(int col) const {
    return m_stmt.text(col);
}

// A folder is opened read-only with O_DIRECTORY, since a directory cannot be opened for writing,
// and flushing it makes a new or renamed entry in it durable; O_CLOEXEC keeps the descriptor out
// of child processes.
bool syncPath(const QString& path, bool folder) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), (folder ? O_RDONLY | O_DIRECTORY : O_RDWR) | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace Sqlite
