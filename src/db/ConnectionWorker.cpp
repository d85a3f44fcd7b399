#include "db/ConnectionWorker.h"

#include "db/Connection.h"
#include "db/DbLogging.h"
#include "db/DbValues.h"
#include "db/InstanceResolver.h"
#include "db/OdbcStatements.h"
#include "report/Secrets.h"
#include "db/SqliteFunctions.h"
#include "db/SqliteStatements.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QMetaObject>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Abandoned workers and the end of the process: see leaveDriverAlone().
std::mutex g_endingMutex;
bool g_processEnding = false;
// How long a SQL Server statement may take. The station's statements are
// index lookups and single-row stamps; one that takes longer meets a server
// that stopped answering or a lock held elsewhere, and the desk is better
// served by an error and a reconnect than by a scan that never ends. It is
// shorter than the desk's 15 s for a whole scan, so that a server that is
// alive but blocked (a lock held elsewhere) is cancelled by the driver, and
// the statement is known undone, before the desk gives the link up unasked.
constexpr int kStatementTimeoutSeconds = 10;

QString nextConnectionName() {
    static std::atomic<int> counter{0};
    return QStringLiteral("pickup-connection-%1").arg(++counter);
}

AppError closedError() {
    return ConnectionClosedError();
}

// The engine's refusals to write: the file or a side file cannot be written
// (SQLITE_READONLY and its extended codes, whose low byte is 8).
bool refusedAsReadOnly(const QSqlError& error) {
    bool numeric = false;
    const int code = error.nativeErrorCode().toInt(&numeric);
    return (numeric && (code & 0xff) == SQLITE_READONLY) ||
           error.databaseText().contains(QLatin1String("readonly database"), Qt::CaseInsensitive);
}

template <class T> T* handleOf(const QVariant& handle, const char* typeName) {
    if (!handle.isValid() || qstrcmp(handle.typeName(), typeName) != 0)
        return nullptr;
    return *static_cast<T* const*>(handle.constData());
}

} // namespace

AppError alreadyOpenError() {
    return AppError(ErrNo::ObjectOpen, QStringLiteral("Operation is not allowed when the object is open."));
}

AppError stillConnectingError() {
    return AppError(ErrNo::ObjectOpen,
                    QStringLiteral("Operation is not allowed while the connection is connecting."));
}

ConnectionWorker::ConnectionWorker(Connection* owner) : m_owner(owner), m_name(nextConnectionName()) {}

std::shared_ptr<ConnectionWorker> ConnectionWorker::start(Connection* owner) {
    std::shared_ptr<ConnectionWorker> worker(new ConnectionWorker(owner));
    worker->m_thread = std::thread([self = worker]() mutable {
        self->runLoop();
        if (self->leaveDriverAlone()) {
            // The process is ending under a login that has only now come
            // back: its driver may already be gone, so nothing is released.
            new std::shared_ptr<ConnectionWorker>(std::move(self));
            return;
        }
        self->dropConnection();
        self->m_state.store(adStateClosed, std::memory_order_release);
    });
    worker->m_threadId = worker->m_thread.get_id();
    // Shown by top -H and debuggers (at most 15 characters); named from here
    // so that it carries its name from the moment start() returns.
    pthread_setname_np(worker->m_thread.native_handle(), "pickup-db");
    return worker;
}

ConnectionWorker::~ConnectionWorker() {
    // Only a worker that was let go ends on its own thread, detached.
    if (m_thread.joinable())
        stopAndJoin();
}

void ConnectionWorker::stopAndJoin() {
    forgetOwner();
    m_jobs.stop();
    if (m_thread.joinable())
        m_thread.join();
}

void ConnectionWorker::abandon() {
    forgetOwner();
    m_abandoned.store(true, std::memory_order_release);
    m_jobs.stop();
    if (m_thread.joinable())
        m_thread.detach();
}

void ConnectionWorker::processEnding() {
    std::lock_guard lock(g_endingMutex);
    g_processEnding = true;
}

bool ConnectionWorker::leaveDriverAlone() const {
    if (!m_abandoned.load(std::memory_order_acquire))
        return false;
    std::lock_guard lock(g_endingMutex);
    return g_processEnding;
}

void ConnectionWorker::forgetOwner() {
    std::lock_guard lock(m_ownerMutex);
    m_owner = nullptr;
}

void ConnectionWorker::runSync(JobQueue::Job& job) {
    if (std::this_thread::get_id() == m_threadId) {
        job.fn(job.ctx);
        return;
    }
    // The embedded engine answers a lookup in a few microseconds, less than
    // the two thread wake-ups of a hop (far less on a busy machine, where a
    // yielding thread waits for a time slice). While nothing is queued, its
    // statements run here: their handle is the engine's own, which any one
    // thread at a time may use, and what needs the Qt driver's thread goes
    // there (see onDatabaseThread). Work handed over with post() keeps the
    // order: while any is queued or running, this waits its turn.
    if (m_embedded.load(std::memory_order_acquire) && m_pending.load(std::memory_order_acquire) == 0) {
        job.fn(job.ctx);
        return;
    }
    m_pending.fetch_add(1, std::memory_order_acq_rel);
    if (!m_jobs.push(job)) {
        m_pending.fetch_sub(1, std::memory_order_acq_rel);
        throw closedError();
    }
    m_jobs.wait(job);
    if (job.error)
        std::rethrow_exception(job.error);
}

bool ConnectionWorker::post(std::function<void()> f) {
    m_pending.fetch_add(1, std::memory_order_acq_rel);
    if (m_jobs.push(std::move(f)))
        return true;
    m_pending.fetch_sub(1, std::memory_order_acq_rel);
    return false;
}

void ConnectionWorker::onDatabaseThread(const std::function<void()>& f) {
    if (std::this_thread::get_id() == m_threadId) {
        f();
        return;
    }
    JobQueue::Job job;
    job.fn = [](void* ctx) { (*static_cast<const std::function<void()>*>(ctx))(); };
    job.ctx = const_cast<void*>(static_cast<const void*>(&f));
    m_pending.fetch_add(1, std::memory_order_acq_rel);
    if (!m_jobs.push(job)) {
        m_pending.fetch_sub(1, std::memory_order_acq_rel);
        throw closedError();
    }
    m_jobs.wait(job);
    if (job.error)
        std::rethrow_exception(job.error);
}

void ConnectionWorker::runLoop() {
    while (std::optional<JobQueue::Taken> taken = m_jobs.take()) {
        taken->job->run();
        m_pending.fetch_sub(1, std::memory_order_acq_rel);
        m_jobs.finish(*taken);
    }
}

void ConnectionWorker::openAsync(const QString& connectionString, int timeoutSeconds, quint64 generation,
                                 bool notify) {
    {
        std::lock_guard lock(m_openMutex);
        m_openError.reset();
        m_state.store(adStateConnecting, std::memory_order_release);
    }
    const bool queued = post([this, connectionString, timeoutSeconds, generation, notify] {
        std::optional<AppError> failure;
        try {
            openOnThread(connectionString, timeoutSeconds);
        } catch (const AppError& e) {
            failure = e;
        } catch (const std::exception& e) {
            failure = AppError(ErrNo::ProviderError, QString::fromLocal8Bit(e.what()));
        }
        {
            std::lock_guard lock(m_openMutex);
            m_openError = std::move(failure);
            if (m_state.load() == adStateConnecting)
                m_state.store(adStateClosed, std::memory_order_release);
        }
        m_openEnded.notify_all();
        if (!notify)
            return;
        std::lock_guard lock(m_ownerMutex);
        if (Connection* owner = m_owner)
            QMetaObject::invokeMethod(
                owner, [owner, generation] { owner->openEnded(generation); }, Qt::QueuedConnection);
    });
    if (!queued) {
        m_state.store(adStateClosed, std::memory_order_release);
        throw closedError();
    }
}

bool ConnectionWorker::waitForOpenEnd(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(m_openMutex);
    return m_openEnded.wait_until(lock, deadline, [&] { return state() != adStateConnecting; });
}

std::optional<AppError> ConnectionWorker::takeOpenError() {
    std::lock_guard lock(m_openMutex);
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
        throw alreadyOpenError();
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
            // It ends a little before the whole open's deadline, so that
            // its own error, which names the instance, is the one told.
            const int budgetMs = t > 0 ? qMax(500, t * 1000 - 250) : 15000;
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

    // What the file was before the engine bound itself to it, to tell
    // whether it was swapped while the connection was being made.
    using FileId = EmbeddedFileGuard::FileId;
    FileId before;
    if (embedded) {
        try {
            EmbeddedFileGuard::prepareOpen(m_target.path);
        } catch (...) {
            dropConnection();
            throw;
        }
        before = EmbeddedFileGuard::identify(m_target.path);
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
            auto journalMode = [&](const QString& statement) {
                if (!pragma.exec(statement))
                    throw refusedAsReadOnly(pragma.lastError()) ? EmbeddedFileGuard::readOnlyError(m_target.path)
                                                                 : mapError(pragma.lastError(), m_target.path);
                const QString mode = pragma.next() ? pragma.value(0).toString() : QString();
                pragma.finish();
                return mode;
            };
            // Switching a file to the log writes its header: only then may
            // the file have changed by this open's own doing.
            bool logged = journalMode(QStringLiteral("PRAGMA journal_mode")) == QLatin1String("wal");
            const bool switched = !logged;
            if (switched)
                logged = journalMode(QStringLiteral("PRAGMA journal_mode=WAL")) == QLatin1String("wal");
            // A first read opens the log and its index, which are watched from here on.
            if (!pragma.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")))
                throw refusedAsReadOnly(pragma.lastError()) ? EmbeddedFileGuard::readOnlyError(m_target.path)
                                                             : mapError(pragma.lastError(), m_target.path);
            pragma.finish();
            // A file the engine could open only for reading would fail every stamp.
            if (sqlite3_db_readonly(handle, "main") == 1)
                throw EmbeddedFileGuard::readOnlyError(m_target.path);
            // Every commit is copied into the file at once (see saveCommits).
            sqlite3_wal_hook(handle, &ConnectionWorker::onWalCommit, this);
            m_sqlite = std::make_unique<SqliteStatements>(handle);
            m_handle = handle;
            m_guard.watch(m_target.path, handle);
            const FileId& now = m_guard.file();
            if (!now.present)
                throw AppError(ErrNo::ProviderError,
                               QStringLiteral("The database file does not exist: ") + m_target.path);
            // Removed in the moment between the engine opening them and this
            // look: commits would go to files nobody else can see.
            if (logged && !m_guard.logged())
                throw AppError(ErrNo::ProviderError,
                               QStringLiteral("The database's write-ahead log was removed while it was "
                                              "being opened: ") +
                                   m_target.path);
            if (!switched && !before.sameContents(now) &&
                !(before.sameFile(now) &&
                  EmbeddedFileGuard::lockedByAnotherProcess(EmbeddedFileGuard::identify(m_target.path +
                                                                                        QStringLiteral("-shm"))))) {
                abandonReplacedFile();
                throw AppError(ErrNo::ProviderError,
                               QStringLiteral("The database file was replaced while it was being opened: ") +
                                   m_target.path);
            }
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
    // A worker let go whose login came back while the process ends leaves
    // the driver to the end of the process.
    std::unique_lock ending(g_endingMutex, std::defer_lock);
    if (m_abandoned.load(std::memory_order_acquire)) {
        ending.lock();
        if (g_processEnding)
            return;
    }
    // Statement handles go before the connection they belong to.
    m_odbc.reset();
    m_sqlite.reset();
    m_handle = nullptr;
    m_unsaved = false;
    m_lastSoundLook = {};
    if (m_db.isValid()) {
        onDatabaseThread([this] {
            m_db.close();
            m_db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_name);
        });
    }
}

void ConnectionWorker::requireOpen() const {
    if (!m_db.isValid() || !m_db.isOpen())
        throw closedError();
}

int ConnectionWorker::onWalCommit(void* self, sqlite3*, const char*, int) {
    // Copied into the file by saveCommits(), once the file is known to be
    // still the one this connection writes: a copy into a file written over
    // from outside would spoil it.
    static_cast<ConnectionWorker*>(self)->m_unsaved = true;
    return SQLITE_OK;
}

void ConnectionWorker::saveCommits() {
    // Copied into the file as soon as it is committed, so that no removal of
    // the log (and no end of the process after one) can take a stamp the
    // panel is about to show. A reader of another connection still on an
    // older snapshot holds back the pages it reads; such readers are short
    // (one lookup), so the copy is tried a few times before it is left to the
    // next commit.
    if (!m_unsaved || !m_handle)
        return;
    constexpr int kAttempts = 4;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(250 << attempt));
        int frames = 0, copied = 0;
        const int rc = sqlite3_wal_checkpoint_v2(m_handle, nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &copied);
        m_guard.ownCheckpoint();
        if (rc == SQLITE_OK && copied >= frames) {
            m_unsaved = false;
            return;
        }
    }
    qCDebug(lcDb) << "a commit stays in the write-ahead log until the next one: a reader holds it back";
}

void ConnectionWorker::markClosed() {
    m_embedded.store(false, std::memory_order_release);
    m_state.store(adStateClosed, std::memory_order_release);
}

void ConnectionWorker::warnOnce(const AppError& e) {
    if (e.description() == m_lastWarning)
        return;
    m_lastWarning = e.description();
    qCWarning(lcDb).noquote() << e.number() << e.description();
}

// A database file that was deleted, replaced or written over would keep
// answering through the open handle while its write-ahead log went on with
// pages of the old file; a log or index removed under the handle would take
// every later commit with it. Either way this connection must not go on.
void ConnectionWorker::checkEmbeddedFile(Look when) {
    // The statements of one scan follow each other within microseconds: for
    // a statement that only reads, a look that found the files sound that
    // recently stands (it takes three file-system calls, half the cost of a
    // lookup). A write is always preceded by a look, so that it never goes
    // into the log of a file that is gone or was written over, and followed
    // by one, before its commit is copied into the file or counted as done.
    constexpr auto kLookStandsFor = std::chrono::microseconds(250);
    const auto now = std::chrono::steady_clock::now();
    if (when == Look::BeforeRead && now - m_lastSoundLook < kLookStandsFor)
        return;
    const bool afterWrite = when == Look::AfterWrite;
    switch (m_guard.look()) {
    case EmbeddedFileGuard::Change::None:
        m_lastWarning.clear();
        m_lastSoundLook = now;
        return;
    case EmbeddedFileGuard::Change::Gone: {
        // Moved away or deleted: its log and index stay, for the file may come back.
        dropConnection();
        markClosed();
        const AppError e(ErrNo::ProviderError,
                         QStringLiteral("The database file is no longer available: ") + m_target.path);
        warnOnce(e);
        throw e;
    }
    case EmbeddedFileGuard::Change::Replaced: {
        abandonReplacedFile();
        const AppError e(ErrNo::ProviderError,
                         QStringLiteral("The database file was replaced or written over by another program: ") +
                             m_target.path);
        warnOnce(e);
        throw e;
    }
    case EmbeddedFileGuard::Change::SideFilesLost: {
        const bool committed = m_handle && sqlite3_get_autocommit(m_handle);
        const QString lost = m_guard.lostSideFile();
        const bool saved = abandonLostSideFiles();
        qCWarning(lcDb).noquote() << "the database's side file" << lost << "was removed or replaced;"
                                  << (saved ? "its commits are in the database file" : "its commits could not be saved");
        // A write just committed and now saved in the file stands; the
        // connection is let go all the same, and the next use reopens.
        if (saved && afterWrite && committed)
            return;
        throw AppError(ErrNo::ProviderError,
                       QStringLiteral("The database's write-ahead log was removed or replaced: ") + lost);
    }
    }
}

void ConnectionWorker::abandonReplacedFile() {
    // Closed without the checkpoint a last close makes: that would copy the
    // old file's pages onto whatever now sits at its path.
    if (m_handle)
        sqlite3_db_config(m_handle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    dropConnection();
    markClosed();
    // The old log and index stay behind beside a file they do not belong to,
    // and the next open would replay them onto it.
    m_guard.removeOwnSideFiles();
}

bool ConnectionWorker::abandonLostSideFiles() {
    bool saved = false;
    if (sqlite3* handle = m_handle) {
        // The log this handle still holds carries commits the file does not
        // have yet; the file itself is still the right one, so they go there
        // before the handle is let go. A transaction under way is given up
        // first: it would keep the checkpoint from running.
        if (!sqlite3_get_autocommit(handle))
            sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
        const int rc = sqlite3_wal_checkpoint_v2(handle, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        saved = rc == SQLITE_OK;
        if (!saved)
            qCWarning(lcDb) << "the commits in the removed write-ahead log could not be saved:"
                            << sqlite3_errstr(rc);
        sqlite3_db_config(handle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    }
    dropConnection();
    markClosed();
    return saved;
}

void ConnectionWorker::abandonReadOnly() {
    if (m_handle && !sqlite3_get_autocommit(m_handle))
        sqlite3_exec(m_handle, "ROLLBACK", nullptr, nullptr, nullptr);
    dropConnection();
    markClosed();
    const AppError e = EmbeddedFileGuard::readOnlyError(m_target.path);
    warnOnce(e);
    throw e;
}

std::unique_ptr<Recordset> ConnectionWorker::execute(const QString& sql, const QList<Value>& params,
                                                     qint64* recordsAffected) {
    requireOpen();
    if (m_sqlite) {
        bool reading = false;
        try {
            reading = m_sqlite->readOnly(sql);
        } catch (const SqliteStatements::Failure& f) {
            throw mapError(f.error);
        }
        checkEmbeddedFile(reading ? Look::BeforeRead : Look::BeforeWrite);
        return executeSqlite(sql, params, recordsAffected);
    }
    if (m_odbc)
        return executeOdbc(sql, params, recordsAffected);
    throw closedError();
}

std::unique_ptr<Recordset> ConnectionWorker::executeSqlite(const QString& sql, const QList<Value>& params,
                                                           qint64* recordsAffected) {
    SqliteStatements::Result result;
    try {
        const SqliteFunctions::StatementClock clock;
        result = m_sqlite->execute(sql, params);
    } catch (const SqliteStatements::Failure& f) {
        if ((f.code & 0xff) == SQLITE_READONLY)
            abandonReadOnly();
        throw mapError(f.error);
    }
    if (recordsAffected)
        *recordsAffected = result.affected;
    if (!result.query) {
        // The file may have changed while the statement ran; a change it made
        // to a file no longer there must not count as done.
        checkEmbeddedFile(Look::AfterWrite);
        saveCommits();
        return std::make_unique<Recordset>(QStringList{}, std::vector<std::vector<Value>>{});
    }
    return std::make_unique<Recordset>(std::move(result.columns), std::move(result.rows));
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
    if (m_sqlite) {
        checkEmbeddedFile(Look::BeforeWrite);
        try {
            m_sqlite->run("BEGIN", QStringLiteral("Unable to begin transaction"));
        } catch (const SqliteStatements::Failure& f) {
            throw mapError(f.error);
        }
        return;
    }
    if (!m_db.transaction())
        throw mapError(m_db.lastError());
}

void ConnectionWorker::commitTrans() {
    requireOpen();
    if (m_sqlite) {
        try {
            m_sqlite->run("COMMIT", QStringLiteral("Unable to commit transaction"));
        } catch (const SqliteStatements::Failure& f) {
            if ((f.code & 0xff) == SQLITE_READONLY)
                abandonReadOnly();
            throw mapError(f.error);
        }
        checkEmbeddedFile(Look::AfterWrite);
        saveCommits();
        return;
    }
    if (!m_db.commit())
        throw mapError(m_db.lastError());
}

void ConnectionWorker::rollbackTrans() {
    requireOpen();
    if (m_sqlite) {
        try {
            m_sqlite->run("ROLLBACK", QStringLiteral("Unable to rollback transaction"));
        } catch (const SqliteStatements::Failure& f) {
            throw mapError(f.error);
        }
        return;
    }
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
