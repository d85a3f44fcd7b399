#include "db/SqliteFile.h"

#include "report/AppError.h"

#include <QFile>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Sqlite {

namespace {
bool damaged(int code) {
    code &= 0xff;
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}
} // namespace

Database::Database(const QString& path, Mode mode) : m_path(path) {
    const int flags = mode == Mode::ReadOnly            ? SQLITE_OPEN_READONLY
                      : mode == Mode::ReadWriteExisting ? SQLITE_OPEN_READWRITE
                                                        : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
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

Database::~Database() {
    sqlite3_close_v2(m_db);
}

qint64 Database::lastInsertId() const {
    return sqlite3_last_insert_rowid(m_db);
}

void Database::exec(const char* sql) {
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        fail("exec");
}

void Database::fail(const char* what) const {
    throw AppError(damaged(sqlite3_errcode(m_db)) ? kDamaged : ErrNo::ProviderError,
                   QStringLiteral("%1 (%2): %3")
                       .arg(m_path, QLatin1String(what), QString::fromUtf8(sqlite3_errmsg(m_db))));
}

Statement::Statement(Database& db, const char* sql) : m_db(db) {
    if (sqlite3_prepare_v3(db.handle(), sql, -1, SQLITE_PREPARE_PERSISTENT, &m_stmt, nullptr) != SQLITE_OK)
        db.fail("prepare");
}

Statement::~Statement() {
    sqlite3_finalize(m_stmt);
}

Statement& Statement::reset() {
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
    return *this;
}

Statement& Statement::bind(int i, qint64 v) {
    sqlite3_bind_int64(m_stmt, i, v);
    return *this;
}

Statement& Statement::bind(int i, const QString& v) {
    if (v.isNull())
        return bindNull(i);
    const QByteArray utf8 = v.toUtf8();
    sqlite3_bind_text(m_stmt, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    return *this;
}

Statement& Statement::bindNull(int i) {
    sqlite3_bind_null(m_stmt, i);
    return *this;
}

bool Statement::step() {
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    sqlite3_reset(m_stmt);
    m_db.fail("step");
}

void Statement::run() {
    while (step()) {
    }
}

bool Statement::isNull(int col) const {
    return sqlite3_column_type(m_stmt, col) == SQLITE_NULL;
}

qint64 Statement::integer(int col) const {
    return sqlite3_column_int64(m_stmt, col);
}

QString Statement::text(int col) const {
    if (isNull(col))
        return QString();
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, col));
    return QString::fromUtf8(p, sqlite3_column_bytes(m_stmt, col));
}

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
