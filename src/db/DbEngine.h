#pragma once

#include "db/ConnectionString.h"
#include "report/AppError.h"
#include "values/Value.h"

#include <QList>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>
#include <QString>
#include <functional>
#include <memory>

class JobThread;
class QSqlError;
class Recordset;

// One open of one engine behind a ConnectionWorker: the embedded engine
// (SqliteEngine) or SQL Server through ODBC (OdbcEngine). It alone holds the
// QSqlDatabase of that open and the statements prepared on its handle. It is
// made for one open and let go with it; an open that fails leaves it closed.
//
// The Qt driver's objects are made and released on the database thread
// only; statements on the embedded engine's own handle may run on the
// caller's thread (see ConnectionWorker::call).
class DbEngine {
public:
    // lost: called when the engine let its connection go by itself (a fault
    // in the embedded files); the worker then counts as closed.
    DbEngine(JobThread& thread, QString name, ConnectionTarget target, std::function<void()> lost);
    virtual ~DbEngine();
    DbEngine(const DbEngine&) = delete;
    DbEngine& operator=(const DbEngine&) = delete;

    // Throws AppError; the engine is closed again when it does.
    virtual void open(int timeoutSeconds) = 0;
    bool isOpen() const { return m_db.isValid() && m_db.isOpen(); }

    virtual std::unique_ptr<Recordset> execute(const QString& sql, const QList<Value>& params,
                                               qint64* recordsAffected) = 0;
    virtual void beginTrans() = 0;
    virtual void commitTrans() = 0;
    virtual void rollbackTrans() = 0;

    const ConnectionTarget& target() const { return m_target; }

protected:
    // Adds the Qt connection for the driver; throws when it is not there.
    void addDatabase(const QString& driver, const QString& missing);
    // Closes and forgets the Qt connection on the database thread, unless
    // the worker was let go and the process is ending.
    void releaseDatabase(const std::function<void()>& beforeClose = {});
    // The engine's error as AppError, the password blanked out.
    AppError mapError(const QSqlError& error, const QString& context = {}) const;
    void lost() { m_lost(); }

    JobThread& m_thread;
    const QString m_name;
    ConnectionTarget m_target;
    QSqlDatabase m_db;

private:
    std::function<void()> m_lost;
};

// Qt's drivers hand out their native handle in a QVariant typed by name.
template <class T> T* driverHandleOf(const QSqlDatabase& db, const char* typeName) {
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), typeName) != 0)
        return nullptr;
    return *static_cast<T* const*>(handle.constData());
}
