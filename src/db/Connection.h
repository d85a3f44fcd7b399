#pragma once

#include "report/AppError.h"
#include "values/Value.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// Connection states as the station tests them.
enum AdoState { adStateClosed = 0, adStateOpen = 1, adStateConnecting = 2 };

// A forward-only result of a query, already fetched from the database thread.
// Column lookup is by name, case-insensitive; NULL comes back as Value::null(),
// distinct from the empty text.
class Recordset {
public:
    Recordset(QStringList columns, std::vector<std::vector<Value>> rows);

    int State() const { return m_open ? adStateOpen : adStateClosed; }
    bool EOF_() const; // end of data: no current row
    void MoveNext();
    // Throws AppError(ErrNo::ItemNotFound) for an unknown column and
    // AppError(ErrNo::ObjectClosed) / end-of-data errors as the provider would.
    Value Fields(const QString& column) const;
    Value operator[](const QString& column) const { return Fields(column); }
    const QStringList& columns() const { return m_columns; }
    void Close();

private:
    QStringList m_columns;
    std::vector<std::vector<Value>> m_rows;
    size_t m_current = 0;
    bool m_open = true;
};

class ConnectionWorker;
struct BoundedCall;

// What an operation on a connection that is not open raises (3709).
AppError ConnectionClosedError();

// What a call raises when it was still running at its connection's call
// deadline and was given up: the statement may or may not reach the server.
constexpr int kErrStatementGivenUp = 3712;
AppError StatementGivenUpError();

// The station's connection, shaped like the data-access object its handlers
// were written against. Every operation runs on one database thread that owns
// the QSqlDatabase; the calls here block until that thread has answered,
// except OpenAsync, which returns at once and leaves State() at
// adStateConnecting until the open has ended (openFinished is then emitted on
// the caller's thread).
//
// Every open ends within ConnectionTimeout seconds of wall-clock time,
// whatever the server sends: a driver's login timeout only counts silence, so
// a server that trickles its answers could hold it for ever. When the time is
// up, the login is left to the driver on a thread of its own and forgotten
// (nothing was opened, so nothing is lost), and the open fails with a login
// timeout. Close() and the destructor let a login under way go in the same
// way instead of waiting for it.
//
// ConnectionString is the seven-piece OLE DB form
//   Provider=...;Persist Security Info=...;User ID=...;Password=...;
//   Initial Catalog=...;Data Source=...;Connect Timeout=N
// where Data Source is "host", "host,port", "host\instance" or
// "host\instance,port" (SQL Server through ODBC and FreeTDS) or
// "sqlite:PATH" (the embedded engine).
class Connection : public QObject {
    Q_OBJECT
public:
    explicit Connection(QObject* parent = nullptr);
    ~Connection() override;

    int State() const;

    QString ConnectionString() const;
    void setConnectionString(const QString& connectionString);

    // Login timeout in seconds that Open and OpenAsync honour (15 until set;
    // 0 waits without limit). The string's Connect Timeout does not change it.
    int ConnectionTimeout() const;
    void setConnectionTimeout(int seconds);

    // An embedded connection opened for reading only (false until set): its
    // handle never writes, never checkpoints and never removes the log, and
    // the files are taken as they stand. Read at each open; a server
    // connection is opened as usual.
    bool readOnly() const { return m_readOnly; }
    void setReadOnly(bool readOnly) { m_readOnly = readOnly; }

    // Synchronous open; throws AppError when it fails.
    void Open();
    // Asynchronous open (adAsyncConnect). A failure is recorded and handed out
    // once by takeOpenError() after openFinished.
    void OpenAsync();
    std::optional<AppError> takeOpenError();

    // Throws AppError(ErrNo::ObjectClosed) when the connection is closed.
    // While an open is under way, lets it go at once: the connection is
    // closed, and the open ends (openFinished) with an error.
    void Close();

    // Runs a statement or query with '?' parameters bound in order. Returns the
    // rows of a query (an empty, closed-state-free recordset for statements).
    // recordsAffected, when given, receives the count of rows a statement changed.
    std::unique_ptr<Recordset> Execute(const QString& sql, const QList<Value>& params = {},
                                       qint64* recordsAffected = nullptr);

    void BeginTrans();
    void CommitTrans();
    void RollbackTrans();

    // True when the open connection is the embedded engine.
    bool isEmbedded() const;

    // The moment by which every statement and transaction call must have
    // answered, the driver's own cancel included. A call still running then
    // is given up: its database thread is let go with whatever it holds, the
    // connection is left closed for the next check to reopen, and the call
    // raises StatementGivenUpError. Without a deadline calls wait as long as
    // the driver does. Set by whoever bounds a whole unit of work (a scan).
    void setCallDeadline(std::optional<std::chrono::steady_clock::time_point> deadline);
    // Whether a call given up at its deadline is still running on its
    // thread: until it ends, what it sent may still take effect.
    bool givenUpCallsRunning() const;

    // From any thread: the deadline of the call or open now waiting on this
    // connection, and of every one made until resumeWaits(), is now. Such a
    // call is given up as at its deadline (StatementGivenUpError; an open
    // fails as a login timeout) and a server call made meanwhile is not sent
    // at all. The station's close uses it, so that a thread that waits on a
    // link that froze ends at once instead of at its deadline; the embedded
    // engine, which answers within its busy timeout, is not cut short.
    void cutWaits();
    void resumeWaits();

    // How many opens (synchronous or not) this connection has started; lets
    // callers and tests see how hard a reconnect tried.
    int openCount() const;

Q_SIGNALS:
    void openFinished();

private:
    void requireClosedToOpen() const;
    template <class Work> std::shared_ptr<BoundedCall> callWithin(Work&& work);
    friend class ConnectionWorker;
    // The worker's notice that the open of that generation has ended.
    void openEnded(quint64 generation);
    // Lets the login under way go and ends the open with the error.
    void giveUpOpen(const AppError& why, bool notify);

    // Read by the progress counter's thread as well.
    mutable std::mutex m_stringMutex;
    QString m_connectionString;
    int m_connectionTimeout = 15;
    bool m_readOnly = false;
    std::shared_ptr<ConnectionWorker> m_worker;
    QTimer* m_deadline;
    quint64 m_openGeneration = 0;
    std::optional<AppError> m_givenUp;
    int m_opensLetGo = 0; // opens started by workers that were let go
    std::optional<std::chrono::steady_clock::time_point> m_callDeadline;
    std::vector<std::weak_ptr<ConnectionWorker>> m_givenUpCalls;
    // What cutWaits() reaches from another thread: the call or open being
    // waited for, set by the waiting thread around its wait.
    mutable std::mutex m_cutMutex;
    bool m_cut = false;
    std::shared_ptr<BoundedCall> m_waitingCall;
    std::shared_ptr<ConnectionWorker> m_waitingOpen;
    bool waitsCut() const;
    // Whether calls go through callWithin: a deadline or a cut, on a server.
    bool bounded() const;
};

// Bounds every call on the connection while it lives (a scan, a replayed
// handout), and lifts the bound however the work ends.
class ScopedCallDeadline {
public:
    ScopedCallDeadline(Connection& cn, std::chrono::milliseconds limit) : m_cn(cn) {
        m_cn.setCallDeadline(std::chrono::steady_clock::now() + limit);
    }
    ~ScopedCallDeadline() { m_cn.setCallDeadline(std::nullopt); }
    ScopedCallDeadline(const ScopedCallDeadline&) = delete;
    ScopedCallDeadline& operator=(const ScopedCallDeadline&) = delete;

private:
    Connection& m_cn;
};
