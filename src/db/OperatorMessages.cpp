/*
 * Turns a database error (a number and the driver's description) into one of the Fault kinds, and
 * then into the Portuguese line the operator reads. classify checks the number first, then
 * searches the description for driver phrases in a fixed order, so the first group that matches
 * wins. classifyOpen refines that result for an open that required encryption. forOperator logs
 * the raw error, then explains a closed connection by the ServerStanding or names a missing right
 * where it can, and otherwise falls back to text() for the fault.
 */
#include "db/OperatorMessages.h"

#include "db/Connection.h"
#include "db/ConnectionFaultText.h"
#include "db/DbLogging.h"
#include "db/EmbeddedFileGuard.h"

#include <QRegularExpression>

namespace OperatorMessages {
namespace {
// Case-insensitive substring test that stops at the first word found; a text with none of the
// words gives false.
bool mentions(const QString& text, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (text.contains(QLatin1String(w), Qt::CaseInsensitive))
            return true;
    return false;
}

// SQL Server's 229/230: "The UPDATE permission was denied on the column
// 'pickup_token' of the object 'tbMaratonas_Grupos', ..." -> what is missing.
QString missingRight(const QString& description) {
    // Compiled once and kept. Capture 1 is the permission, 2 the optional column and 3 the object;
    // the pattern is case-sensitive, so only the driver's own English wording matches.
    static const QRegularExpression re(
        QStringLiteral("The (\\w+) permission was denied on (?:the column '([^']+)' of )?the object '([^']+)'"));
    // The example above gives "UPDATE em tbMaratonas_Grupos.pickup_token"; without a column
    // clause, "SELECT permission was denied on the object 'x'" gives "SELECT em x".
    const QRegularExpressionMatch m = re.match(description);
    // An empty result makes forOperator fall back to the generic permission text.
    if (!m.hasMatch())
        return QString();
    const QString object = m.captured(2).isEmpty() ? m.captured(3) : m.captured(3) + QLatin1Char('.') + m.captured(2);
    return m.captured(1).toUpper() + QStringLiteral(" em ") + object;
}
} // namespace

// A known number decides the fault even when the words would point elsewhere; only an unlisted
// number reaches the word tests below.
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
    // FreeTDS's own numbers for the failures of a connect, told by number
    // first: a short password masked in the words can hide a phrase.
    case 20009: // "Unable to connect: Adaptive Server is unavailable or does not exist"
        return Fault::NothingListening;
    case 20013: // "Unknown host machine name"
        return Fault::UnknownHost;
    case 229: // permission denied on an object
    case 230: // permission denied on a column
        return Fault::PermissionDenied;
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
    if (mentions(description, {"permission was denied"}))
        return Fault::PermissionDenied;
    if (mentions(description, {"unknown host machine name", "name or service not known", "unknown host"}))
        return Fault::UnknownHost;
    if (mentions(description, {"server is unavailable", "connection refused", "no route to host"}))
        return Fault::NothingListening;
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
    // The broad words "socket" and "tds protocol" sit late, so a message that also names a
    // deadlock, a lock or a missing permission is classed by those earlier groups first.
    if (mentions(description,
                 {"communication link failure", "write to the server failed", "read from the server failed",
                  "connection reset", "broken pipe", "server closed the connection", "no longer available",
                  "connection was lost", "connection is broken", "unexpected eof", "bad token",
                  "transport-level error", "forcibly closed", "connection was given up", "did not answer in time",
                  "socket", "tds protocol"}))
        return Fault::ConnectionLost;
    // Checked after the lost-link group, so a lost link whose text also says "trigger" stays
    // ConnectionLost.
    if (mentions(description, {"truncated", "constraint", "raise", "trigger"}))
        return Fault::Refused;
    if (mentions(description, {"unable to connect", "no answer from the browser service", "could not connect",
                               "database file does not exist", "server is not found"}))
        return Fault::NoServer;
    // Nothing matched; classify never returns Fault::None.
    return Fault::Unexpected;
}

// This only overrides Unexpected or NoServer, and only when encryption was required. Number 20002,
// or any of the words, then gives EncryptionRefused; with encryptionRequired false the plain
// classification stands.
Fault classifyOpen(int number, const QString& description, bool encryptionRequired) {
    const Fault fault = classify(number, description);
    // FreeTDS says no more than that the connection failed when the server
    // will not encrypt a link that must be.
    if (encryptionRequired && (fault == Fault::Unexpected || fault == Fault::NoServer) &&
        (number == 20002 || mentions(description, {"connection failed", "encrypt", "ssl", "tls"})))
        return Fault::EncryptionRefused;
    return fault;
}

// Each enumerator except None has its own text; None, or a value outside the enum, leaves the
// switch and gives an empty string.
QString text(Fault fault) {
    switch (fault) {
    case Fault::None:
        break;
    case Fault::Closed:
        return QStringLiteral("Sem ligação à base de dados. Escolha outro servidor ou chame o técnico.");
    case Fault::NoServer:
        return QStringLiteral("O servidor não responde. Escolha outro servidor ou chame o técnico.");
    case Fault::NothingListening:
        return QStringLiteral("Nada responde no endereço e porta do servidor. Escolha outro servidor ou chame o "
                              "técnico.");
    case Fault::UnknownHost:
        return QStringLiteral("O nome do servidor não existe na rede. Escolha outro servidor ou chame o técnico.");
    case Fault::EncryptionRefused:
        return QStringLiteral("O servidor não cifra a ligação, que as definições exigem. Chame o técnico.");
    case Fault::PermissionDenied:
        return QStringLiteral("O utilizador da base de dados não tem uma permissão de que a estação precisa. Não entregue o "
                              "dorsal; chame o técnico.");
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

// With an empty ServerStanding, a closed connection gets the generic Closed text.
QString forOperator(int number, const QString& description) {
    return forOperator(AppError(number, description), ServerStanding{});
}

QString forOperator(const AppError& error) {
    return forOperator(error, ServerStanding{});
}

// "1 - Principal, host sql01\EVENTO" gives server "Principal" and host "sql01\EVENTO". Without ",
// host " the host is empty, and only the text after the first " - " (3 characters) is kept as the
// server. A null pointer skips that output.
void splitLabel(const QString& label, QString* server, QString* host) {
    static const QLatin1String hostMark(", host ");
    const qsizetype at = label.indexOf(hostMark);
    QString entry = at < 0 ? label : label.left(at);
    const qsizetype dash = entry.indexOf(QLatin1String(" - "));
    if (dash >= 0)
        entry = entry.mid(dash + 3);
    if (server)
        *server = entry;
    if (host)
        *host = at < 0 ? QString() : label.mid(at + hostMark.size());
}

QString forOperator(const AppError& error, const ServerStanding& standing) {
    const Fault fault = classify(error.number(), error.description());
    // The label is added in parentheses only when there is one.
    qCWarning(lcDb).noquote() << "database fault" << error.number() << error.description()
                              << (standing.label.isEmpty() ? QString()
                                                           : QStringLiteral("(") + standing.label +
                                                                 QStringLiteral(")"));
    // The entry's own fault comes first, because an unusable entry is why no open was tried. Only
    // after that is the last open's cause named, and only if ConnectionFaultText names it;
    // otherwise the generic Closed text follows.
    if (fault == Fault::Closed) {
        if (!standing.entryFault.isEmpty())
            return standing.entryFault;
        // The cause of the failed open, named as on the status line.
        if (ConnectionFaultText::named(standing.openFault))
            return ConnectionFaultText::line({standing.openFault, standing.server, standing.host, false, {}},
                                             QDateTime::currentDateTime()) +
                   QLatin1Char('.');
    }
    // When the right cannot be read from the description, the generic PermissionDenied text is
    // used.
    if (fault == Fault::PermissionDenied) {
        const QString missing = missingRight(error.description());
        if (!missing.isEmpty())
            return QStringLiteral("O utilizador da base de dados não tem permissão de ") + missing +
                   QStringLiteral(". Não entregue o dorsal; chame o técnico.");
    }
    return text(fault);
}

} // namespace OperatorMessages
