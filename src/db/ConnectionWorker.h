#pragma once

#include "report/AppError.h"
#include "db/DbEngine.h"
#include "db/JobQueue.h"
#include "db/JobThread.h"
#include "values/Value.h"

#include <QList>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class Connection;
class Recordset;

// The provider's refusals of an open on a connection that is open or still
// connecting (ErrNo::ObjectOpen).
AppError alreadyOpenError();
AppError stillConnectingError();

// The database side of one Connection: its thread (JobThread) and the engine
// open on it (DbEngine), which alone creates and uses its QSqlDatabase.
// Calls reach the thread through its queue: a blocking call costs two thread
// wake-ups and no allocation. The embedded engine's statements, which take
// less than such a hop, run on the calling thread while nothing is queued, on
// the engine's own handle (see runSync).
//
// The thread holds its worker alive, so that a worker let go during a login
// (abandon()) ends on its own once the driver gives the login back, without
// anybody waiting for it; see JobThread for how it is joined, and why one
// still in its login when the process ends outlives nothing it uses.
class ConnectionWorker {
    struct Key {
        explicit Key() = default;
    };

public:
    // Made by start() only.
    ConnectionWorker(Key, Connection* owner);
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
    bool post(std::function<void()> f) { return m_thread.post(std::move(f)); }

    // How an open goes: readOnly opens the embedded engine for reading only
    // (see SqliteEngine); a server connection is opened as usual.
    struct OpenRequest {
        QString connectionString;
        int timeoutSeconds = 15;
        bool readOnly = false;
    };
    // Queues an open and returns; state() is adStateConnecting until it ends.
    // With notify, the owner's openEnded(generation) is queued on its thread
    // when the open has ended.
    void openAsync(const OpenRequest& request, quint64 generation, bool notify);
    // Waits until an open queued by openAsync has ended; false when the
    // deadline came first.
    bool waitForOpenEnd(std::chrono::steady_clock::time_point deadline);
    // Ends a waitForOpenEnd() under way, and every later one, at once.
    void cutOpenWait();
    std::optional<AppError> takeOpenError();

    // ---- database thread side (inside call()) ----------------------------
    void open(const OpenRequest& request);
    void close();
    std::unique_ptr<Recordset> execute(const QString& sql, const QList<Value>& params,
                                       qint64* recordsAffected);
    void beginTrans();
    void commitTrans();
    void rollbackTrans();

private:
    void runSync(JobQueue::Job& job);
    void forgetOwner();
    DbEngine& requireOpen() const;
    void markClosed();
    // Lets the engine go; on the database thread or inside call().
    void dropEngine();

    JobThread m_thread;
    std::mutex m_openMutex;
    std::condition_variable m_openEnded;
    std::optional<AppError> m_openError;
    bool m_openWaitCut = false;

    std::mutex m_ownerMutex;
    Connection* m_owner;

    std::atomic<int> m_state{0};
    std::atomic<bool> m_embedded{false};
    std::atomic<int> m_openCount{0};

    // database thread only (or inside call())
    const QString m_name;
    std::unique_ptr<DbEngine> m_engine;
    QString m_lastWarning; // the embedded files' fault last logged
};
