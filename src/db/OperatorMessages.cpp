#include "db/OperatorMessages.h"

#include "db/DbLogging.h"
#include "report/ReconnectStatus.h"

#include <QMutex>
#include <QMutexLocker>

namespace OperatorMessages {
namespace {
QMutex g_mutex;
QString g_configurationFault;
QString g_serverLabel;
Fault g_openFault = Fault::None;

bool mentions(const QString& text, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (text.contains(QLatin1String(w), Qt::CaseInsensitive))
            return true;
    return false;
}
} // namespace

Fault classify(int number, const QString& description) {
    switch (number) {
    case ErrNo::ConnectionClosed:
        return Fault::Closed;
    case 18456: // login failed
    case 18452: // untrusted domain login
    case 18486: // account locked out
    case 18487: // password expired
    case 18488: // password must be changed
        return Fault::LoginRefused;
    case 1222: // lock request time out
        return Fault::Busy;
    default:
        break;
    }
    // The rest is told apart by the words the drivers use.
    if (mentions(description, {"login timeout", "timeout expired", "timed out", "login timed out"}))
        return Fault::LoginTimeout;
    if (mentions(description, {"login failed", "login incorrect"}))
        return Fault::LoginRefused;
    if (mentions(description, {"database is locked", "database is busy", "database table is locked"}))
        return Fault::Busy;
    if (mentions(description,
                 {"communication link failure", "write to the server failed", "read from the server failed",
                  "connection reset", "broken pipe", "server closed the connection", "no longer available",
                  "connection was lost", "connection is broken"}))
        return Fault::ConnectionLost;
    if (mentions(description, {"unable to connect", "unavailable or does not exist", "connection refused",
                               "no answer from the browser service", "could not connect", "no route to host",
                               "name or service not known", "unknown host", "database file does not exist",
                               "server is not found"}))
        return Fault::NoServer;
    return Fault::None;
}

QString text(Fault fault) {
    switch (fault) {
    case Fault::None:
        break;
    case Fault::Closed:
        return QStringLiteral("Sem ligação à base de dados. Escolha outro servidor ou chame o técnico.");
    case Fault::NoServer:
        return QStringLiteral("O servidor não responde. Escolha outro servidor ou chame o técnico.");
    case Fault::LoginTimeout:
        return QStringLiteral("O servidor demorou demasiado a responder. Leia o código de novo ou escolha "
                              "outro servidor.");
    case Fault::LoginRefused:
        return QStringLiteral("O servidor recusou o utilizador ou a palavra-passe. Chame o técnico.");
    case Fault::ConnectionLost:
        return QStringLiteral("A ligação à base de dados caiu. Leia o código de novo; se voltar a falhar, "
                              "escolha outro servidor.");
    case Fault::Busy:
        return QStringLiteral("A base de dados está ocupada. Leia o código de novo daqui a pouco.");
    }
    return QString();
}

QString forOperator(int number, const QString& description) {
    const Fault fault = classify(number, description);
    if (fault == Fault::None)
        return description;
    qCWarning(lcDb).noquote() << "database fault" << number << description
                              << (serverLabel().isEmpty()
                                      ? QString()
                                      : QStringLiteral("(") + serverLabel() + QStringLiteral(")"));
    if (fault == Fault::Closed) {
        const QString configured = configurationFault();
        if (!configured.isEmpty())
            return configured;
        if (openFault() == Fault::LoginRefused)
            return text(Fault::LoginRefused);
    }
    return text(fault);
}

QString forOperator(const AppError& error) {
    return forOperator(error.number(), error.description());
}

void setConfigurationFault(const QString& text) {
    QMutexLocker lock(&g_mutex);
    g_configurationFault = text;
}

QString configurationFault() {
    QMutexLocker lock(&g_mutex);
    return g_configurationFault;
}

void openEnded(const std::optional<AppError>& error) {
    const Fault fault = error ? classify(error->number(), error->description()) : Fault::None;
    {
        QMutexLocker lock(&g_mutex);
        g_openFault = fault;
    }
    if (fault == Fault::LoginRefused)
        ReconnectStatus::instance().setProblem(text(fault));
}

Fault openFault() {
    QMutexLocker lock(&g_mutex);
    return g_openFault;
}

void setServerLabel(const QString& label) {
    QMutexLocker lock(&g_mutex);
    g_serverLabel = label;
}

QString serverLabel() {
    QMutexLocker lock(&g_mutex);
    return g_serverLabel;
}

} // namespace OperatorMessages
