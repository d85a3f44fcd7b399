#pragma once

#include "report/AppError.h"
#include "values/Value.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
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

// The station's connection, shaped like the data-access object its handlers
// were written against. Every operation runs on one database thread that owns
// the QSqlDatabase; the calls here block until that thread has answered,
// except OpenAsync, which returns at once and leaves State() at
// adStateConnecting until the open has ended (openFinished is then emitted on
// the caller's thread).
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

    // Synchronous open; throws AppError when it fails.
    void Open();
    // Asynchronous open (adAsyncConnect). A failure is recorded and handed out
    // once by takeOpenError() after openFinished.
    void OpenAsync();
    std::optional<AppError> takeOpenError();

    // Throws AppError(ErrNo::ObjectClosed) when the connection is not open.
    // While an asynchronous open is under way, waits for it to end first.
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

    // How many opens (synchronous or not) this connection has started; lets
    // callers and tests see how hard a reconnect tried.
    int openCount() const;

Q_SIGNALS:
    void openFinished();

private:
    QString m_connectionString;
    int m_connectionTimeout = 15;
    std::unique_ptr<ConnectionWorker> m_worker;
};
