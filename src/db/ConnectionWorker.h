#pragma once

#include "report/AppError.h"
#include "db/ConnectionString.h"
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
#include <sys/types.h>
#include <thread>
#include <unordered_map>
#include <vector>

class Connection;
class OdbcStatements;
class QSqlError;
class QSqlQuery;
class Recordset;

// The database thread behind one Connection. It alone creates and uses its
// QSqlDatabase. Calls reach it through a small mutex/condition-variable job
// queue: a blocking call costs two thread wake-ups and no allocation, which
// keeps the hop cheap next to the statement itself.
class ConnectionWorker {
public:
    explicit ConnectionWorker(Connection* owner);
    // Lets the job under way finish (an open ends at the latest after its
    // login timeout), drops queued work and joins the thread.
    ~ConnectionWorker();

    // ---- owner side -----------------------------------------------------
    void forgetOwner();
    int state() const { return m_state.load(std::memory_order_acquire); }
    bool embedded() const { return m_embedded.load(std::memory_order_acquire); }
    int openCount() const { return m_openCount.load(std::memory_order_relaxed); }

    // Runs f on the database thread and waits for it; rethrows what it threw.
    template <class F> void call(F&& f) {
        using Fn = std::remove_reference_t<F>;
        Job job;
        job.fn = [](void* ctx) { (*static_cast<Fn*>(ctx))(); };
        job.ctx = const_cast<void*>(static_cast<const void*>(&f));
        runSync(job);
    }

    // Queues an open and returns; state() is adStateConnecting until it ends.
    void openAsync(const QString& connectionString, int timeoutSeconds);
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
    struct Job {
        void (*fn)(void*) = nullptr;
        void* ctx = nullptr;
        std::function<void()>* owned = nullptr; // async jobs own their work
        bool done = false;
        std::atomic<bool> finished{false}; // done, readable without the mutex
        std::exception_ptr error;
    };
    struct CachedQuery;

    void runSync(Job& job);
    template <class Ready> bool spinUntil(Ready ready);
    static constexpr std::chrono::microseconds kSpinBudget{200};
    void runLoop();
    void openOnThread(const QString& connectionString, int timeoutSeconds);
    void requireOpen() const;
    void checkEmbeddedFile() const;
    CachedQuery& prepared(const QString& sql);
    std::unique_ptr<Recordset> executeOdbc(const QString& sql, const QList<Value>& params,
                                           qint64* recordsAffected);
    void dropConnection();
    AppError mapError(const QSqlError& error, const QString& context = {}) const;

    // queue
    std::mutex m_mutex;
    std::condition_variable m_jobReady;
    std::condition_variable m_jobDone;
    std::deque<Job*> m_queue;
    std::atomic<int> m_queued{0}; // m_queue's size, readable without the mutex
    bool m_stopping = false;
    std::optional<AppError> m_openError;

    std::mutex m_ownerMutex;
    Connection* m_owner;

    std::atomic<int> m_state{0};
    std::atomic<bool> m_embedded{false};
    std::atomic<int> m_openCount{0};

    // database thread only
    const QString m_name;
    QSqlDatabase m_db;
    ConnectionTarget m_target;
    dev_t m_fileDev = 0;
    ino_t m_fileIno = 0;
    std::unordered_map<QString, std::unique_ptr<CachedQuery>> m_cache;
    std::unique_ptr<OdbcStatements> m_odbc; // SQL Server's statements, on the driver's handle
    quint64 m_useClock = 0;

    std::thread m_thread;
    std::thread::id m_threadId;
};
