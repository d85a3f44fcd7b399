#include "db/ConnectionWorker.h"

#include "db/Connection.h"
#include "db/DbValues.h"
#include "db/InstanceResolver.h"
#include "db/OdbcStatements.h"
#include "report/Secrets.h"
#include "db/SqliteFunctions.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QMetaObject>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlResult>
#include <QUrl>
#include <sqlite3.h>
#include <sys/stat.h>

namespace {

constexpr int kObjectOpen = 3705;
// How long a SQL Server statement may take. The station's statements are
// index lookups and single-row stamps; one that takes longer meets a server
// that stopped answering or a lock held elsewhere, and the desk is better
// served by an error and a reconnect than by a scan that never ends.
constexpr int kStatementTimeoutSeconds = 15;
// Enough for the station's handful of fixed statements; texts that carry
// their literals are many and short-lived, so the oldest are let go.
constexpr size_t kCacheCapacity = 64;

QString nextConnectionName() {
    static std::atomic<int> counter{0};
    return QStringLiteral("pickup-connection-%1").arg(++counter);
}

AppError closedError() {
    return AppError(ErrNo::ConnectionClosed, QStringLiteral("The connection cannot be used to perform this "
                                                            "operation. It is either closed or invalid in "
                                                            "this context."));
}

template <class T> T* handleOf(const QVariant& handle, const char* typeName) {
    if (!handle.isValid() || qstrcmp(handle.typeName(), typeName) != 0)
        return nullptr;
    return *static_cast<T* const*>(handle.constData());
}

} // namespace

struct ConnectionWorker::CachedQuery {
    explicit CachedQuery(const QSqlDatabase& db) : query(db) {}
    QSqlQuery query;
    bool described = false;
    QStringList columns;
    std::vector<char> dateColumn;
    quint64 lastUse = 0;
};

ConnectionWorker::ConnectionWorker(Connection* owner) : m_owner(owner), m_name(nextConnectionName()) {
    m_thread = std::thread([this] { runLoop(); });
    m_threadId = m_thread.get_id();
}

ConnectionWorker::~ConnectionWorker() {
    forgetOwner();
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // Queued opens have not started; nobody waits for them any more.
        for (auto it = m_queue.begin(); it != m_queue.end();) {
            if ((*it)->owned) {
                delete (*it)->owned;
                delete *it;
                it = m_queue.erase(it);
                m_queued.fetch_sub(1, std::memory_order_release);
            } else {
                ++it;
            }
        }
    }
    m_jobReady.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void ConnectionWorker::forgetOwner() {
    std::lock_guard lock(m_ownerMutex);
    m_owner = nullptr;
}

template <class Ready> bool ConnectionWorker::spinUntil(Ready ready) {
    const auto until = std::chrono::steady_clock::now() + kSpinBudget;
    do {
        if (ready())
            return true;
        std::this_thread::yield();
    } while (std::chrono::steady_clock::now() < until);
    return ready();
}

void ConnectionWorker::runSync(Job& job) {
    if (std::this_thread::get_id() == m_threadId) {
        job.fn(job.ctx);
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            throw closedError();
        m_queue.push_back(&job);
        m_queued.fetch_add(1, std::memory_order_release);
    }
    m_jobReady.notify_one();
    // A statement on the embedded engine answers in microseconds, far sooner
    // than a sleeping thread is woken again: look for the answer for a short
    // while, yielding the core, before going to sleep on it.
    if (!spinUntil([&] { return job.finished.load(std::memory_order_acquire); })) {
        std::unique_lock lock(m_mutex);
        m_jobDone.wait(lock, [&] { return job.done; });
    }
    if (job.error)
        std::rethrow_exception(job.error);
}

void ConnectionWorker::runLoop() {
    for (;;) {
        Job* job = nullptr;
        // The next call of a scan usually follows at once (probe, query,
        // stamp): stay awake for it briefly instead of sleeping in between.
        spinUntil([&] { return m_queued.load(std::memory_order_acquire) > 0; });
        {
            std::unique_lock lock(m_mutex);
            m_jobReady.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty())
                break;
            job = m_queue.front();
            m_queue.pop_front();
            m_queued.fetch_sub(1, std::memory_order_release);
        }
        try {
            job->fn(job->ctx);
        } catch (...) {
            job->error = std::current_exception();
        }
        if (job->owned) {
            delete job->owned;
            delete job;
            continue;
        }
        {
            std::lock_guard lock(m_mutex);
            job->done = true;
            job->finished.store(true, std::memory_order_release);
        }
        m_jobDone.notify_all();
    }
    dropConnection();
    m_state.store(adStateClosed, std::memory_order_release);
}

void ConnectionWorker::openAsync(const QString& connectionString, int timeoutSeconds) {
    auto* job = new Job;
    job->owned = new std::function<void()>([this, connectionString, timeoutSeconds] {
        std::optional<AppError> failure;
        try {
            openOnThread(connectionString, timeoutSeconds);
        } catch (const AppError& e) {
            failure = e;
        } catch (const std::exception& e) {
            failure = AppError(ErrNo::ProviderError, QString::fromLocal8Bit(e.what()));
        }
        {
            std::lock_guard lock(m_mutex);
            m_openError = std::move(failure);
        }
        if (m_state.load() == adStateConnecting)
            m_state.store(adStateClosed, std::memory_order_release);
        std::lock_guard lock(m_ownerMutex);
        if (Connection* owner = m_owner)
            QMetaObject::invokeMethod(
                owner, [owner] { Q_EMIT owner->openFinished(); }, Qt::QueuedConnection);
    });
    job->fn = [](void* ctx) { (*static_cast<std::function<void()>*>(ctx))(); };
    job->ctx = job->owned;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            delete job->owned;
            delete job;
            throw closedError();
        }
        m_openError.reset();
        m_state.store(adStateConnecting, std::memory_order_release);
        m_queue.push_back(job);
        m_queued.fetch_add(1, std::memory_order_release);
    }
    m_jobReady.notify_one();
}

std::optional<AppError> ConnectionWorker::takeOpenError() {
    std::lock_guard lock(m_mutex);
    std::optional<AppError> e = std::move(m_openError);
    m_openError.reset();
    return e;
}

// ---- database thread ----------------------------------------------------

void ConnectionWorker::open(const QString& connectionString, int timeoutSeconds) {
    openOnThread(connectionString, timeoutSeconds);
}

void ConnectionWorker::openOnThread(const QString& connectionString, int timeoutSeconds) {
    if (m_db.isValid() && m_db.isOpen())
        throw AppError(kObjectOpen, QStringLiteral("Operation is not allowed when the object is open."));
    m_openCount.fetch_add(1, std::memory_order_relaxed);
    dropConnection();
    m_target = ConnectionTarget::parse(connectionString);
    const bool embedded = m_target.engine == ConnectionTarget::Engine::Embedded;

    if (embedded) {
        const QFileInfo file(m_target.path);
        // Creating an empty database for a mistyped path would hide the mistake.
        if (!file.isFile())
            throw AppError(ErrNo::ProviderError,
                           QStringLiteral("The database file does not exist: ") + m_target.path);
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        if (!m_db.isValid())
            throw AppError(ErrNo::ProviderError, QStringLiteral("The SQLite driver is not available."));
        // mode=rw: the engine must not create the file if it vanished meanwhile.
        m_db.setDatabaseName(QUrl::fromLocalFile(file.absoluteFilePath()).toString(QUrl::FullyEncoded) +
                             QStringLiteral("?mode=rw"));
        m_db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=5000"));
    } else {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), m_name);
        if (!m_db.isValid())
            throw AppError(ErrNo::ProviderError, QStringLiteral("The ODBC driver is not available."));
        int t = qMax(0, timeoutSeconds);
        if (!m_target.instance.isEmpty() && m_target.port == 0) {
            // The lookup takes its share of the login timeout (0: no limit
            // for the login, a bounded wait for the lookup all the same).
            QElapsedTimer clock;
            clock.start();
            const int budgetMs = (t > 0 ? t : 15) * 1000;
            m_target.port = ResolveInstancePort(m_target.host, m_target.instance, budgetMs);
            if (m_target.port == 0)
                throw AppError(
                    ErrNo::ProviderError,
                    QStringLiteral("SQL Server instance %1 on %2 was not found (no answer from the "
                                   "browser service on UDP port 1434).")
                        .arg(m_target.instance, m_target.host));
            if (t > 0)
                t = qMax(1, t - int(clock.elapsed() / 1000));
        }
        m_db.setDatabaseName(m_target.odbcConnectString());
        m_db.setConnectOptions(
            QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1;SQL_ATTR_CONNECTION_TIMEOUT=%1").arg(t));
    }

    if (!m_db.open()) {
        const AppError e = mapError(m_db.lastError());
        dropConnection();
        throw e;
    }

    if (embedded) {
        try {
            sqlite3* handle = handleOf<sqlite3>(m_db.driver()->handle(), "sqlite3*");
            if (!handle || !SqliteFunctions::registerServerFunctions(handle))
                throw AppError(ErrNo::ProviderError, QStringLiteral("Could not register GETDATE()."));
            // Also the first read of the file: a file that is no database fails here.
            QSqlQuery pragma(m_db);
            if (!pragma.exec(QStringLiteral("PRAGMA journal_mode=WAL")))
                throw mapError(pragma.lastError(), m_target.path);
            struct stat st {};
            if (::stat(QFile::encodeName(m_target.path).constData(), &st) != 0)
                throw AppError(ErrNo::ProviderError,
                               QStringLiteral("The database file does not exist: ") + m_target.path);
            m_fileDev = st.st_dev;
            m_fileIno = st.st_ino;
        } catch (...) {
            dropConnection();
            throw;
        }
    }
    if (!embedded) {
        // Qt's ODBC driver hands out its SQLHDBC, a void* to the type system.
        void* dbc = handleOf<void>(m_db.driver()->handle(), "void*");
        if (!dbc) {
            dropConnection();
            throw AppError(ErrNo::ProviderError, QStringLiteral("The ODBC driver gave no connection handle."));
        }
        m_odbc = std::make_unique<OdbcStatements>(dbc, kStatementTimeoutSeconds);
    }
    m_embedded.store(embedded, std::memory_order_release);
    m_state.store(adStateOpen, std::memory_order_release);
}

void ConnectionWorker::close() {
    if (!m_db.isValid() || !m_db.isOpen())
        throw AppError(ErrNo::ObjectClosed,
                       QStringLiteral("Operation is not allowed when the object is closed."));
    dropConnection();
    m_embedded.store(false, std::memory_order_release);
    m_state.store(adStateClosed, std::memory_order_release);
}

void ConnectionWorker::dropConnection() {
    // Statement handles go before the connection they belong to.
    m_odbc.reset();
    m_cache.clear();
    if (m_db.isValid()) {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
    }
}

void ConnectionWorker::requireOpen() const {
    if (!m_db.isValid() || !m_db.isOpen())
        throw closedError();
}

// A database file that was deleted or replaced would keep answering through
// its open handle while every write went nowhere; treat it as a lost server.
void ConnectionWorker::checkEmbeddedFile() const {
    struct stat st {};
    if (::stat(QFile::encodeName(m_target.path).constData(), &st) != 0 || st.st_dev != m_fileDev ||
        st.st_ino != m_fileIno)
        throw AppError(ErrNo::ProviderError,
                       QStringLiteral("The database file is no longer available: ") + m_target.path);
}

ConnectionWorker::CachedQuery& ConnectionWorker::prepared(const QString& sql) {
    ++m_useClock;
    auto it = m_cache.find(sql);
    if (it != m_cache.end()) {
        it->second->lastUse = m_useClock;
        return *it->second;
    }
    auto entry = std::make_unique<CachedQuery>(m_db);
    entry->query.setForwardOnly(true);
    if (!entry->query.prepare(sql))
        throw mapError(entry->query.lastError());
    entry->lastUse = m_useClock;
    if (m_cache.size() >= kCacheCapacity) {
        auto oldest = m_cache.begin();
        for (auto i = m_cache.begin(); i != m_cache.end(); ++i)
            if (i->second->lastUse < oldest->second->lastUse)
                oldest = i;
        m_cache.erase(oldest);
    }
    return *m_cache.emplace(sql, std::move(entry)).first->second;
}

std::unique_ptr<Recordset> ConnectionWorker::execute(const QString& sql, const QList<Value>& params,
                                                     qint64* recordsAffected) {
    requireOpen();
    const bool embedded = m_embedded.load(std::memory_order_relaxed);
    if (embedded)
        checkEmbeddedFile();
    else if (m_odbc)
        return executeOdbc(sql, params, recordsAffected);
    CachedQuery& entry = prepared(sql);
    QSqlQuery& q = entry.query;
    for (qsizetype i = 0; i < params.size(); ++i)
        q.bindValue(int(i), DbValues::toBindable(params[i], embedded));
    std::optional<SqliteFunctions::StatementClock> clock;
    if (embedded)
        clock.emplace();
    if (!q.exec()) {
        const AppError e = mapError(q.lastError());
        q.finish();
        throw e;
    }
    if (!q.isSelect()) {
        if (recordsAffected)
            *recordsAffected = q.numRowsAffected();
        q.finish();
        return std::make_unique<Recordset>(QStringList{}, std::vector<std::vector<Value>>{});
    }
    if (!entry.described) {
        const QSqlRecord record = q.record();
        entry.columns.clear();
        entry.dateColumn.assign(size_t(record.count()), 0);
        for (int i = 0; i < record.count(); ++i)
            entry.columns.append(record.fieldName(i));
        if (embedded) {
            if (auto* stmt = handleOf<sqlite3_stmt>(q.result()->handle(), "sqlite3_stmt*")) {
                for (int i = 0; i < record.count(); ++i) {
                    const char* declared = sqlite3_column_decltype(stmt, i);
                    if (!declared)
                        continue;
                    const QByteArray type = QByteArray(declared).toUpper();
                    entry.dateColumn[size_t(i)] = type.contains("DATE") || type.contains("TIME");
                }
            }
        }
        entry.described = true;
    }
    const int columnCount = int(entry.columns.size());
    std::vector<std::vector<Value>> rows;
    while (q.next()) {
        std::vector<Value> row;
        row.reserve(size_t(columnCount));
        for (int i = 0; i < columnCount; ++i)
            row.push_back(DbValues::fromVariant(q.value(i), entry.dateColumn[size_t(i)]));
        rows.push_back(std::move(row));
    }
    const QSqlError fetchError = q.lastError();
    q.finish();
    if (fetchError.isValid())
        throw mapError(fetchError);
    if (recordsAffected)
        *recordsAffected = -1;
    return std::make_unique<Recordset>(entry.columns, std::move(rows));
}

std::unique_ptr<Recordset> ConnectionWorker::executeOdbc(const QString& sql, const QList<Value>& params,
                                                         qint64* recordsAffected) {
    OdbcStatements::Result result;
    try {
        result = m_odbc->execute(sql, params);
    } catch (const OdbcStatements::Failure& f) {
        throw mapError(f.error);
    }
    if (recordsAffected)
        *recordsAffected = result.affected;
    std::vector<std::vector<Value>> rows;
    rows.reserve(result.rows.size());
    for (const auto& in : result.rows) {
        std::vector<Value> row;
        row.reserve(in.size());
        for (std::size_t i = 0; i < in.size(); ++i)
            row.push_back(DbValues::fromVariant(in[i], result.dateColumn[i]));
        rows.push_back(std::move(row));
    }
    return std::make_unique<Recordset>(result.columns, std::move(rows));
}

void ConnectionWorker::beginTrans() {
    requireOpen();
    if (!m_db.transaction())
        throw mapError(m_db.lastError());
}

void ConnectionWorker::commitTrans() {
    requireOpen();
    if (!m_db.commit())
        throw mapError(m_db.lastError());
}

void ConnectionWorker::rollbackTrans() {
    requireOpen();
    if (!m_db.rollback())
        throw mapError(m_db.lastError());
}

AppError ConnectionWorker::mapError(const QSqlError& error, const QString& context) const {
    bool numeric = false;
    int number = error.nativeErrorCode().toInt(&numeric);
    if (!numeric || number == 0)
        number = ErrNo::ProviderError;
    QString text = error.driverText().trimmed();
    const QString dbText = error.databaseText().trimmed();
    if (!dbText.isEmpty() && dbText != text)
        text = text.isEmpty() ? dbText : text + QStringLiteral(": ") + dbText;
    if (text.isEmpty())
        text = QStringLiteral("Unknown database error");
    if (!context.isEmpty())
        text = context + QStringLiteral(": ") + text;
    // Drivers have been known to echo their connect string; the password must
    // not travel on in an error text.
    if (m_target.password.size() >= 4)
        text.replace(m_target.password, QStringLiteral("****"));
    return AppError(number, Secrets::redact(text));
}
