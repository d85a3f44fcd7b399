#pragma once

#include "db/DbEngine.h"

#include <memory>

class OdbcStatements;

// SQL Server through Qt's ODBC driver and FreeTDS. The driver makes the
// login (a named instance is looked up first); statements then run through
// ODBC on the connection handle the driver opened (see OdbcStatements), and
// transactions through the driver.
class OdbcEngine : public DbEngine {
public:
    OdbcEngine(JobThread& thread, QString name, ConnectionTarget target, std::function<void()> lost);
    ~OdbcEngine() override;

    void open(int timeoutSeconds) override;
    std::unique_ptr<Recordset> execute(const QString& sql, const QList<Value>& params,
                                       qint64* recordsAffected) override;
    void beginTrans() override;
    void commitTrans() override;
    void rollbackTrans() override;

private:
    void drop();

    std::unique_ptr<OdbcStatements> m_statements; // on the driver's handle
};
