#pragma once

#include "report/AppError.h"
#include "db/ConnectionString.h"
#include "db/EmbeddedFileGuard.h"
#include "db/JobQueue.h"
#include "values/Value.h"

#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ctime>
#include <sys/types.h>
#include <thread>
#include <unordered_map>
#include <vector>

class Connection;
class OdbcStatements;
class SqliteStatements;
class QSqlError;
class QSqlQuery;
struct sqlite3;
class Recordset;

// The provider's refusals of an open on a connection that is open or still
// connecting (ErrNo::ObjectOpen).
AppError alreadyOpenError();
AppError stillConnectingError();

// The database thread behind one Connection. It alone creates and uses its
// QSqlDatabase. Calls reach it through a JobQueue: a blocking call costs two
// thread wake-ups and no allocation. The embedded engine's statements, which
// take less than such a hop, run on the calling thread while nothing is
// queued, on the engine's own handle (see runSync). The thread holds its worker alive, so that a worker let go
// during a login (abandon()) ends on its own once the driver gives the login
// back, without anybody waiting for it.
class ConnectionWorker : public std::enable_shared_from_this<ConnectionWorker> {
public:
    // A worker with its thread running. The thread keeps the worker alive
    // until stopAndJoin() or abandon() lets it end.
    static std::shared_ptr<ConnectionWorker> start(Connection* owner);
    ~ConnectionWorker();
    ConnectionWorker(const ConnectionWorker&) = delete;
    ConnectionWorker& operator=(const ConnectionWorker&) = delete;

    // ---- owner side -----------------------------------------------------
    // Ends the thread after the job under way and waits for it.
    void stopAndJoin();
    // Lets the thread go without waiting: no notice reaches the owner any
    // more, queued work is dropped, and a login under way ends (or not) on
    // its own time; whatever it opened is closed again.
    void abandon();
    // Called once the application is being torn down: a worker let go that
    // still has its login then leaves the driver alone when the login returns.
    static void processEnding();

    int state() const { return m_state.load(std::memory_order_acquire); }
    bool embedded() const { return m_embedded.load(std::memory_order_acquire); }
    int openCount() const { return m_openCount.load(std::memory_order_relaxed); }

    // Runs f on the database thread and waits for it; rethrows what it threw.
    template <class F> void call(F&& f) {
        using Fn = std::remove_reference_t<F>;
        JobQueue::Job job;
        job.fn = [](void* ctx) { (*static_cast<Fn*>(ctx))(); };
        job.ctx = const_cast<void*>(static_cast<const void*>(&f));
        runSync(job);
    }

    // Hands f to the database thread without waiting for it; false when the
    // thread is stopping and f will never run. f must own what it uses: its
    // caller may stop waiting for it (see Connection's statement limit).
    bool post(std::function<void()> f);

    // Queues an open and returns; state() is adStateConnecting until it ends.
    // With notify, the owner's openEnded(generation) is queued on its thread
    // when the open has ended.
    void openAsync(const QString& connectionString, int timeoutSeconds, quint64 generation, bool notify);
    // Waits until an open queued by openAsync has ended; false when the
    // deadline came first.
    bool waitForOpenEnd(std::chrono::steady_clock::time_point deadline);
    std::optional<AppError> takeOpenError();

    // ---- database thread side (inside call()) ----------------------------
    void open(const QString& connectionString, int timeoutSeconds);
    void close();
    std::unique_ptr<Recordset> execute(const QString& sql, const QList<Value>& params,
                                       qint64* recordsAffected);
    void beginTrans();
    void commitTrans();
    void rollbackTrans();

private:
    explicit ConnectionWorker(Connection* owner);

    void runSync(JobQueue::Job& job);
    // Runs f on the database thread (at once when already there) and waits:
    // the Qt driver's objects are used on the thread that made them only.
    void onDatabaseThread(const std::function<void()>& f);
    void runLoop();
    bool leaveDriverAlone() const;
    void forgetOwner();
    void openOnThread(const QString& connectionString, int timeoutSeconds);
    void requireOpen() const;
    // Throws when this connection must not go on with the file. AfterWrite:
    // right after a statement or commit, whose effect may still stand.
    enum class Look { BeforeRead, BeforeWrite, AfterWrite };
    void checkEmbeddedFile(Look when);
    void abandonReplacedFile();
    // Saves what the lost log holds into the file and lets the connection
    // go; true when all of it was saved.
    bool abandonLostSideFiles();
    // A statement the engine refused as read-only: the connection is let go
    // (the next open puts unusable side files right) and the error says why.
    [[noreturn]] void abandonReadOnly();
    void markClosed();
    // Logs a fault found in the files once, when it differs from the last one.
    void warnOnce(const AppError& e);
    static int onWalCommit(void* self, sqlite3* handle, const char* dbName, int frames);
    // Copies the commits this connection made into the database file.
    void saveCommits();
    std::unique_ptr<Recordset> executeSqlite(const QString& sql, const QList<Value>& params,
                                             qint64* recordsAffected);
    std::unique_ptr<Recordset> executeOdbc(const QString& sql, const QList<Value>& params,
                                           qint64* recordsAffected);
    void dropConnection();
    AppError mapError(const QSqlError& error, const QString& context = {}) const;

    JobQueue m_jobs;
    std::mutex m_openMutex;
    std::condition_variable m_openEnded;
    std::optional<AppError> m_openError;
    std::atomic<bool> m_abandoned{false};

    std::mutex m_ownerMutex;
    Connection* m_owner;

    std::atomic<int> m_state{0};
    std::atomic<bool> m_embedded{false};
    std::atomic<int> m_openCount{0};
    std::atomic<int> m_pending{0}; // jobs queued or running on the database thread

    // database thread only
    const QString m_name;
    QSqlDatabase m_db;
    ConnectionTarget m_target;
    EmbeddedFileGuard m_guard;
    bool m_unsaved = false; // a commit of this connection is in the log only
    std::chrono::steady_clock::time_point m_lastSoundLook; // when the files were last found sound
    QString m_lastWarning;
    std::unique_ptr<SqliteStatements> m_sqlite; // the embedded engine's statements, on the driver's handle
    sqlite3* m_handle = nullptr;                 // that handle, while the embedded connection is open
    std::unique_ptr<OdbcStatements> m_odbc; // SQL Server's statements, on the driver's handle
    quint64 m_useClock = 0;

    std::thread m_thread;
    std::thread::id m_threadId;
};
