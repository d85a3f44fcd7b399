#include "db/Connection.h"

#include "db/ConnectionWorker.h"

#include <chrono>

namespace {
AppError loginTimeout(int seconds) {
    return AppError(ErrNo::ProviderError,
                    QStringLiteral("Login timeout expired: the server did not complete the login within %1 "
                                   "seconds.")
                        .arg(seconds));
}
} // namespace

Connection::Connection(QObject* parent)
    : QObject(parent), m_worker(ConnectionWorker::start(this)), m_deadline(new QTimer(this)) {
    m_deadline->setSingleShot(true);
    m_deadline->setTimerType(Qt::PreciseTimer);
    connect(m_deadline, &QTimer::timeout, this,
            [this] { giveUpOpen(loginTimeout(m_deadline->interval() / 1000), true); });
}

Connection::~Connection() {
    // The window must never wait for a login here.
    if (m_worker->state() == adStateConnecting)
        m_worker->abandon();
    else
        m_worker->stopAndJoin();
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

void Connection::requireClosedToOpen() const {
    switch (State()) {
    case adStateConnecting:
        throw stillConnectingError();
    case adStateOpen:
        throw alreadyOpenError();
    default:
        break;
    }
}

void Connection::Open() {
    requireClosedToOpen();
    const QString cs = m_connectionString;
    const int timeout = m_connectionTimeout;
    if (timeout == 0) {
        m_worker->call([&] { m_worker->open(cs, timeout); });
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
    m_givenUp.reset();
    m_worker->openAsync(cs, timeout, ++m_openGeneration, false);
    if (!m_worker->waitForOpenEnd(deadline)) {
        giveUpOpen(loginTimeout(timeout), false);
        m_givenUp.reset();
        throw loginTimeout(timeout);
    }
    if (std::optional<AppError> e = m_worker->takeOpenError())
        throw *e;
}

void Connection::OpenAsync() {
    requireClosedToOpen();
    m_givenUp.reset();
    m_worker->openAsync(m_connectionString, m_connectionTimeout, ++m_openGeneration, true);
    if (m_connectionTimeout > 0)
        m_deadline->start(m_connectionTimeout * 1000);
}

void Connection::openEnded(quint64 generation) {
    if (generation != m_openGeneration)
        return;
    m_deadline->stop();
    Q_EMIT openFinished();
}

void Connection::giveUpOpen(const AppError& why, bool notify) {
    m_deadline->stop();
    if (State() != adStateConnecting)
        return;
    m_opensLetGo += m_worker->openCount();
    m_worker->abandon();
    m_worker = ConnectionWorker::start(this);
    m_givenUp = why;
    ++m_openGeneration;
    if (notify)
        QMetaObject::invokeMethod(this, [this] { Q_EMIT openFinished(); }, Qt::QueuedConnection);
}

std::optional<AppError> Connection::takeOpenError() {
    if (m_givenUp)
        return std::exchange(m_givenUp, std::nullopt);
    return m_worker->takeOpenError();
}

void Connection::Close() {
    if (State() == adStateConnecting) {
        giveUpOpen(AppError(ErrNo::ProviderError, QStringLiteral("The open was given up before it ended.")),
                   true);
        return;
    }
    m_worker->call([&] { m_worker->close(); });
}

AppError ConnectionClosedError() {
    return AppError(ErrNo::ConnectionClosed, QStringLiteral("The connection cannot be used to perform this "
                                                            "operation. It is either closed or invalid in "
                                                            "this context."));
}

std::unique_ptr<Recordset> Connection::Execute(const QString& sql, const QList<Value>& params,
                                               qint64* recordsAffected) {
    if (State() != adStateOpen)
        throw ConnectionClosedError();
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
    return m_opensLetGo + m_worker->openCount();
}
