#include "db/Connection.h"

#include "db/ConnectionWorker.h"

namespace {
constexpr int kObjectOpen = 3705;

AppError connectingError() {
    return AppError(kObjectOpen,
                    QStringLiteral("Operation is not allowed while the connection is connecting."));
}
} // namespace

Connection::Connection(QObject* parent)
    : QObject(parent), m_worker(std::make_unique<ConnectionWorker>(this)) {}

Connection::~Connection() {
    m_worker->forgetOwner();
    m_worker.reset();
}

int Connection::State() const {
    return m_worker->state();
}

QString Connection::ConnectionString() const {
    return m_connectionString;
}

void Connection::setConnectionString(const QString& connectionString) {
    m_connectionString = connectionString;
}

int Connection::ConnectionTimeout() const {
    return m_connectionTimeout;
}

void Connection::setConnectionTimeout(int seconds) {
    if (seconds < 0)
        throw AppError(ErrNo::InvalidPropertyValue,
                       QStringLiteral("Invalid property value: ConnectionTimeout"));
    m_connectionTimeout = seconds;
}

void Connection::Open() {
    if (State() == adStateConnecting)
        throw connectingError();
    const QString cs = m_connectionString;
    const int timeout = m_connectionTimeout;
    m_worker->call([&] { m_worker->open(cs, timeout); });
}

void Connection::OpenAsync() {
    switch (State()) {
    case adStateConnecting:
        throw connectingError();
    case adStateOpen:
        throw AppError(kObjectOpen, QStringLiteral("Operation is not allowed when the object is open."));
    default:
        m_worker->openAsync(m_connectionString, m_connectionTimeout);
    }
}

std::optional<AppError> Connection::takeOpenError() {
    return m_worker->takeOpenError();
}

void Connection::Close() {
    // A close while connecting waits for the open to end, then closes it.
    m_worker->call([&] { m_worker->close(); });
}

std::unique_ptr<Recordset> Connection::Execute(const QString& sql, const QList<Value>& params,
                                               qint64* recordsAffected) {
    if (State() != adStateOpen)
        throw AppError(ErrNo::ConnectionClosed,
                       QStringLiteral("The connection cannot be used to perform this "
                                      "operation. It is either closed or invalid in "
                                      "this context."));
    std::unique_ptr<Recordset> result;
    m_worker->call([&] { result = m_worker->execute(sql, params, recordsAffected); });
    return result;
}

void Connection::BeginTrans() {
    m_worker->call([&] { m_worker->beginTrans(); });
}

void Connection::CommitTrans() {
    m_worker->call([&] { m_worker->commitTrans(); });
}

void Connection::RollbackTrans() {
    m_worker->call([&] { m_worker->rollbackTrans(); });
}

bool Connection::isEmbedded() const {
    return m_worker->embedded();
}

int Connection::openCount() const {
    return m_worker->openCount();
}
