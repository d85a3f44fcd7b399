#include "db/OdbcEngine.h"

#include "db/Connection.h"
#include "db/DbValues.h"
#include "db/InstanceResolver.h"
#include "db/OdbcStatements.h"

#include <QElapsedTimer>
#include <QSqlError>

namespace {
// How long a SQL Server statement may take. The station's statements are
// index lookups and single-row stamps; one that takes longer meets a server
// that stopped answering or a lock held elsewhere, and the desk is better
// served by an error and a reconnect than by a scan that never ends. It is
// shorter than the desk's 15 s for a whole scan, so that a server that is
// alive but blocked (a lock held elsewhere) is cancelled by the driver, and
// the statement is known undone, before the desk gives the link up unasked.
constexpr int kStatementTimeoutSeconds = 10;
} // namespace

OdbcEngine::OdbcEngine(JobThread& thread, QString name, ConnectionTarget target, std::function<void()> lost)
    : DbEngine(thread, std::move(name), std::move(target), std::move(lost)) {}

OdbcEngine::~OdbcEngine() {
    drop();
}

void OdbcEngine::drop() {
    releaseDatabase([this] { m_statements.reset(); });
}

void OdbcEngine::open(int timeoutSeconds) {
    addDatabase(QStringLiteral("QODBC"), QStringLiteral("The ODBC driver is not available."));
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
            throw AppError(ErrNo::ProviderError,
                           QStringLiteral("SQL Server instance %1 on %2 was not found (no answer from the "
                                          "browser service on UDP port 1434).")
                               .arg(m_target.instance, m_target.host));
        if (t > 0)
            t = qMax(1, t - int(clock.elapsed() / 1000));
    }
    m_db.setDatabaseName(m_target.odbcConnectString());
    m_db.setConnectOptions(QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1;SQL_ATTR_CONNECTION_TIMEOUT=%1").arg(t));

    if (!m_db.open()) {
        const AppError e = mapError(m_db.lastError());
        drop();
        throw e;
    }
    // Qt's ODBC driver hands out its SQLHDBC, a void* to the type system.
    void* dbc = driverHandleOf<void>(m_db, "void*");
    if (!dbc) {
        drop();
        throw AppError(ErrNo::ProviderError, QStringLiteral("The ODBC driver gave no connection handle."));
    }
    m_statements = std::make_unique<OdbcStatements>(dbc, kStatementTimeoutSeconds);
}

std::unique_ptr<Recordset> OdbcEngine::execute(const QString& sql, const QList<Value>& params,
                                               qint64* recordsAffected) {
    OdbcStatements::Result result;
    try {
        result = m_statements->execute(sql, params);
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

void OdbcEngine::beginTrans() {
    if (!m_db.transaction())
        throw mapError(m_db.lastError());
}

void OdbcEngine::commitTrans() {
    if (!m_db.commit())
        throw mapError(m_db.lastError());
}

void OdbcEngine::rollbackTrans() {
    if (!m_db.rollback())
        throw mapError(m_db.lastError());
}
