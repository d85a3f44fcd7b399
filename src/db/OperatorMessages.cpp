#include "db/OperatorMessages.h"

#include "db/Connection.h"
#include "db/DbLogging.h"
#include "db/EmbeddedFileGuard.h"

namespace OperatorMessages {
namespace {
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
    case 1205:
        return Fault::Deadlock;
    case 8152: // string or binary data would be truncated
    case 547:  // constraint
    case 2627: // unique key
    case 50000: // a trigger's own error
    case 19:    // the embedded engine: a constraint
    case 787:   // foreign key
    case 1299:  // not null
    case 1811:  // a trigger's RAISE
    case 2067:  // unique
        return Fault::Refused;
    case kErrStatementGivenUp:
        return Fault::ConnectionLost;
    case EmbeddedFileGuard::kNotWritable:
        return Fault::ReadOnly;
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
    if (mentions(description, {"readonly database", "read-only database", "attempt to write a readonly"}))
        return Fault::ReadOnly;
    if (mentions(description, {"file was replaced", "log was removed", "write-ahead log was removed",
                               "disk i/o error", "file is not a database", "database disk image is malformed"}))
        return Fault::FileReplaced;
    if (mentions(description, {"deadlocked", "deadlock victim"}))
        return Fault::Deadlock;
    if (mentions(description,
                 {"communication link failure", "write to the server failed", "read from the server failed",
                  "connection reset", "broken pipe", "server closed the connection", "no longer available",
                  "connection was lost", "connection is broken", "unexpected eof", "bad token",
                  "transport-level error", "forcibly closed", "connection was given up", "did not answer in time",
                  "socket", "tds protocol"}))
        return Fault::ConnectionLost;
    if (mentions(description, {"truncated", "constraint", "raise", "trigger"}))
        return Fault::Refused;
    if (mentions(description, {"unable to connect", "unavailable or does not exist", "connection refused",
                               "no answer from the browser service", "could not connect", "no route to host",
                               "name or service not known", "unknown host", "database file does not exist",
                               "server is not found"}))
        return Fault::NoServer;
    return Fault::Unexpected;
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
    case Fault::ReadOnly:
        return QStringLiteral("A base de dados não aceita registos (só de leitura). Não entregue o dorsal; "
                              "chame o técnico.");
    case Fault::FileReplaced:
        return QStringLiteral("O ficheiro da base de dados mudou durante a leitura. Leia o código de novo; se "
                              "voltar a falhar, chame o técnico.");
    case Fault::Deadlock:
        return QStringLiteral("A base de dados estava ocupada com outro posto e não registou a entrega. Leia o "
                              "código de novo.");
    case Fault::Refused:
        return QStringLiteral("A base de dados recusou registar a entrega. Não entregue o dorsal; chame o "
                              "técnico.");
    case Fault::Unexpected:
        return QStringLiteral("Erro inesperado na base de dados. Leia o código de novo; se voltar a falhar, "
                              "chame o técnico.");
    }
    return QString();
}

QString forOperator(int number, const QString& description) {
    qCWarning(lcDb).noquote() << "database fault" << number << description;
    return text(classify(number, description));
}

QString forOperator(const AppError& error) {
    return forOperator(error.number(), error.description());
}

QString forOperator(const AppError& error, const ServerStanding& standing) {
    const Fault fault = classify(error.number(), error.description());
    qCWarning(lcDb).noquote() << "database fault" << error.number() << error.description()
                              << (standing.label.isEmpty() ? QString()
                                                           : QStringLiteral("(") + standing.label +
                                                                 QStringLiteral(")"));
    if (fault == Fault::Closed) {
        if (!standing.entryFault.isEmpty())
            return standing.entryFault;
        if (standing.openFault == Fault::LoginRefused)
            return text(Fault::LoginRefused);
    }
    return text(fault);
}

} // namespace OperatorMessages
