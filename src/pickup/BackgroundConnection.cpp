#include "pickup/BackgroundConnection.h"

#include "db/Connection.h"
#include "db/ConnectionString.h"
#include "report/AppError.h"

BackgroundConnection::BackgroundConnection() = default;
BackgroundConnection::~BackgroundConnection() = default;

Connection& BackgroundConnection::open(const QString& connectionString) {
    if (connectionString.isEmpty())
        throw AppError(ErrNo::ObjectClosed, QStringLiteral("no server chosen"));
    if (!m_cn || m_cn->ConnectionString() != connectionString) {
        m_cn.reset();
        m_cn = std::make_unique<Connection>();
        m_cn->setConnectionTimeout(5);
        m_cn->setConnectionString(connectionString);
        m_cn->setReadOnly(true);
    }
    if (m_cn->State() != adStateOpen)
        m_cn->Open();
    return *m_cn;
}

void BackgroundConnection::readDone() {
    if (m_cn && ConnectionTarget::parse(m_cn->ConnectionString()).engine == ConnectionTarget::Engine::Embedded)
        m_cn->Close();
}

void BackgroundConnection::drop() {
    m_cn.reset();
}
