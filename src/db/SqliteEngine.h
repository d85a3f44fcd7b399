#pragma once

#include "db/DbEngine.h"
#include "db/EmbeddedFileGuard.h"

#include <chrono>
#include <memory>

class SqliteStatements;
struct sqlite3;

// The embedded engine, opened through Qt's SQLite driver and then used
// through the engine's own interface on the handle the driver opened (see
// SqliteStatements). While it is open it watches its file and side files
// (EmbeddedFileGuard) and copies every commit into the file at once.
//
// Opened for reading only, it opens the file as it stands: no side file is
// put right, no journal mode is set, nothing is watched, and its handle
// never writes, never checkpoints and never removes the log, so that it
// cannot, on closing, copy an old log into a file copied over meanwhile.
class SqliteEngine : public DbEngine {
public:
    // lastWarning: the fault last logged, kept by the worker across opens so
    // that a fault met again after a reopen is not logged again.
    SqliteEngine(JobThread& thread, QString name, ConnectionTarget target, std::function<void()> lost,
                 bool readOnly, QString& lastWarning);
    ~SqliteEngine() override;

    void open(int timeoutSeconds) override;
    std::unique_ptr<Recordset> execute(const QString& sql, const QList<Value>& params,
                                       qint64* recordsAffected) override;
    void beginTrans() override;
    void commitTrans() override;
    void rollbackTrans() override;

private:
    void openWritable();
    // Lets the connection go (nothing of it is used afterwards).
    void drop();
    // Throws when this connection must not go on with the file. AfterWrite:
    // right after a statement or commit, whose effect may still stand.
    enum class Look { BeforeRead, BeforeWrite, AfterWrite };
    void checkFile(Look when);
    void abandonReplacedFile();
    // Saves what the lost log holds into the file and lets the connection
    // go; true when all of it was saved.
    bool abandonLostSideFiles();
    // A statement the engine refused as read-only: the connection is let go
    // (the next open puts unusable side files right) and the error says why.
    [[noreturn]] void abandonReadOnly();
    void dropAsLost();
    // Logs a fault found in the files once, when it differs from the last one.
    void warnOnce(const AppError& e);
    static int onWalCommit(void* self, sqlite3* handle, const char* dbName, int frames);
    // Copies the commits this connection made into the database file.
    // Briefly: right after a commit, one more try after a pause shorter than
    // a millisecond; No: a single try.
    enum class Wait { No, Briefly };
    void saveCommits(Wait wait);

    const bool m_readOnly;
    std::unique_ptr<SqliteStatements> m_statements; // on the driver's handle
    sqlite3* m_handle = nullptr;                    // that handle, while open
    EmbeddedFileGuard m_guard;
    bool m_unsaved = false; // a commit of this connection is in the log only
    std::chrono::steady_clock::time_point m_lastSoundLook; // when the files were last found sound
    QString& m_lastWarning;
};
