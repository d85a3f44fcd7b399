#include "db/SqliteEngine.h"

#include "db/Connection.h"
#include "db/DbLogging.h"
#include "db/SqliteFunctions.h"
#include "db/SqliteStatements.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <sqlite3.h>
#include <thread>

namespace {

// The engine's refusals to write: the file or a side file cannot be written
// (SQLITE_READONLY and its extended codes, whose low byte is 8).
bool refusedAsReadOnly(const QSqlError& error) {
    bool numeric = false;
    const int code = error.nativeErrorCode().toInt(&numeric);
    return (numeric && (code & 0xff) == SQLITE_READONLY) ||
           error.databaseText().contains(QLatin1String("readonly database"), Qt::CaseInsensitive);
}

} // namespace

SqliteEngine::SqliteEngine(JobThread& thread, QString name, ConnectionTarget target, std::function<void()> lost,
                           bool readOnly, QString& lastWarning)
    : DbEngine(thread, std::move(name), std::move(target), std::move(lost)), m_readOnly(readOnly),
      m_lastWarning(lastWarning) {}

SqliteEngine::~SqliteEngine() {
    drop();
}

void SqliteEngine::drop() {
    releaseDatabase([this] {
        m_statements.reset();
        m_handle = nullptr;
        m_unsaved = false;
        m_lastSoundLook = {};
    });
}

void SqliteEngine::dropAsLost() {
    drop();
    lost();
}

void SqliteEngine::open(int) {
    const QFileInfo file(m_target.path);
    // Creating an empty database for a mistyped path would hide the mistake.
    if (!file.isFile())
        throw AppError(ErrNo::ProviderError, QStringLiteral("The database file does not exist: ") + m_target.path);
    addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("The SQLite driver is not available."));
    // mode=rw: the engine must not create the file if it vanished meanwhile.
    m_db.setDatabaseName(QUrl::fromLocalFile(file.absoluteFilePath()).toString(QUrl::FullyEncoded) +
                         (m_readOnly ? QStringLiteral("?mode=ro") : QStringLiteral("?mode=rw")));
    if (!m_readOnly) {
        m_db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=5000"));
        openWritable();
        return;
    }
    // A reader waits less: it only ever meets a writer's short lock.
    m_db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000"));
    if (!m_db.open()) {
        const AppError e = mapError(m_db.lastError(), m_target.path);
        drop();
        throw e;
    }
    sqlite3* handle = driverHandleOf<sqlite3>(m_db, "sqlite3*");
    if (!handle || !SqliteFunctions::registerServerFunctions(handle)) {
        drop();
        throw AppError(ErrNo::ProviderError, QStringLiteral("Could not register GETDATE()."));
    }
    m_statements = std::make_unique<SqliteStatements>(handle);
    m_handle = handle;
}

void SqliteEngine::openWritable() {
    // What the file was before the engine bound itself to it, to tell
    // whether it was swapped while the connection was being made.
    using FileId = EmbeddedFileGuard::FileId;
    try {
        EmbeddedFileGuard::prepareOpen(m_target.path);
    } catch (...) {
        drop();
        throw;
    }
    const FileId before = EmbeddedFileGuard::identify(m_target.path);
    if (!m_db.open()) {
        const AppError e = mapError(m_db.lastError());
        drop();
        throw e;
    }
    try {
        sqlite3* handle = driverHandleOf<sqlite3>(m_db, "sqlite3*");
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
        sqlite3_wal_hook(handle, &SqliteEngine::onWalCommit, this);
        m_statements = std::make_unique<SqliteStatements>(handle);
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
            !(before.sameFile(now) && EmbeddedFileGuard::lockedByAnotherProcess(EmbeddedFileGuard::identify(
                                          m_target.path + QStringLiteral("-shm"))))) {
            abandonReplacedFile();
            throw AppError(ErrNo::ProviderError,
                           QStringLiteral("The database file was replaced while it was being opened: ") +
                               m_target.path);
        }
    } catch (...) {
        drop();
        throw;
    }
}

int SqliteEngine::onWalCommit(void* self, sqlite3*, const char*, int) {
    // Copied into the file by saveCommits(), once the file is known to be
    // still the one this connection writes: a copy into a file written over
    // from outside would spoil it.
    static_cast<SqliteEngine*>(self)->m_unsaved = true;
    return SQLITE_OK;
}

void SqliteEngine::saveCommits(Wait wait) {
    // Copied into the file as soon as it is committed, so that no removal of
    // the log (and no end of the process after one) can take a stamp the
    // panel is about to show. A reader of another connection still on an
    // older snapshot holds back the pages it reads. A lookup does so for well
    // under a millisecond, so one more try after a short pause gets past it;
    // the desk's count of handouts or a take of its copy reads for a second
    // or more, and waiting for them would hold every verdict in a rush. What
    // stays in the log is copied before this connection's next statement.
    if (!m_unsaved || !m_handle || !sqlite3_get_autocommit(m_handle))
        return;
    const int attempts = wait == Wait::Briefly ? 2 : 1;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        int frames = 0, copied = 0;
        const int rc = sqlite3_wal_checkpoint_v2(m_handle, nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &copied);
        m_guard.ownCheckpoint();
        if (rc == SQLITE_OK && copied >= frames) {
            m_unsaved = false;
            return;
        }
    }
    qCDebug(lcDb) << "a commit stays in the write-ahead log until the next statement: a reader holds it back";
}

void SqliteEngine::warnOnce(const AppError& e) {
    if (e.description() == m_lastWarning)
        return;
    m_lastWarning = e.description();
    qCWarning(lcDb).noquote() << e.number() << e.description();
}

// A database file that was deleted, replaced or written over would keep
// answering through the open handle while its write-ahead log went on with
// pages of the old file; a log or index removed under the handle would take
// every later commit with it. Either way this connection must not go on.
void SqliteEngine::checkFile(Look when) {
    if (m_readOnly)
        return;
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
        dropAsLost();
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

void SqliteEngine::abandonReplacedFile() {
    // Closed without the checkpoint a last close makes: that would copy the
    // old file's pages onto whatever now sits at its path.
    if (m_handle)
        sqlite3_db_config(m_handle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    dropAsLost();
    // The old log and index stay behind beside a file they do not belong to,
    // and the next open would replay them onto it.
    m_guard.removeOwnSideFiles();
}

bool SqliteEngine::abandonLostSideFiles() {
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
    dropAsLost();
    return saved;
}

void SqliteEngine::abandonReadOnly() {
    if (m_handle && !sqlite3_get_autocommit(m_handle))
        sqlite3_exec(m_handle, "ROLLBACK", nullptr, nullptr, nullptr);
    dropAsLost();
    const AppError e = EmbeddedFileGuard::readOnlyError(m_target.path);
    warnOnce(e);
    throw e;
}

std::unique_ptr<Recordset> SqliteEngine::execute(const QString& sql, const QList<Value>& params,
                                                 qint64* recordsAffected) {
    bool reading = false;
    try {
        reading = m_statements->readOnly(sql);
    } catch (const SqliteStatements::Failure& f) {
        throw mapError(f.error);
    }
    checkFile(reading ? Look::BeforeRead : Look::BeforeWrite);
    saveCommits(Wait::No);
    SqliteStatements::Result result;
    try {
        const SqliteFunctions::StatementClock clock;
        result = m_statements->execute(sql, params);
    } catch (const SqliteStatements::Failure& f) {
        if ((f.code & 0xff) == SQLITE_READONLY && !m_readOnly)
            abandonReadOnly();
        throw mapError(f.error);
    }
    if (recordsAffected)
        *recordsAffected = result.affected;
    if (!result.query) {
        // The file may have changed while the statement ran; a change it made
        // to a file no longer there must not count as done.
        checkFile(Look::AfterWrite);
        saveCommits(Wait::Briefly);
        return std::make_unique<Recordset>(QStringList{}, std::vector<std::vector<Value>>{});
    }
    return std::make_unique<Recordset>(std::move(result.columns), std::move(result.rows));
}

void SqliteEngine::beginTrans() {
    checkFile(Look::BeforeWrite);
    saveCommits(Wait::No);
    try {
        m_statements->run("BEGIN", QStringLiteral("Unable to begin transaction"));
    } catch (const SqliteStatements::Failure& f) {
        throw mapError(f.error);
    }
}

void SqliteEngine::commitTrans() {
    try {
        m_statements->run("COMMIT", QStringLiteral("Unable to commit transaction"));
    } catch (const SqliteStatements::Failure& f) {
        if ((f.code & 0xff) == SQLITE_READONLY && !m_readOnly)
            abandonReadOnly();
        throw mapError(f.error);
    }
    checkFile(Look::AfterWrite);
    saveCommits(Wait::Briefly);
}

void SqliteEngine::rollbackTrans() {
    try {
        m_statements->run("ROLLBACK", QStringLiteral("Unable to rollback transaction"));
    } catch (const SqliteStatements::Failure& f) {
        throw mapError(f.error);
    }
}
