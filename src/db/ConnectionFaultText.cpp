#include "db/ConnectionFaultText.h"

namespace ConnectionFaultText {
namespace {
using Fault = OperatorMessages::Fault;

QString moment(const QDateTime& t, const QDateTime& localNow) {
    if (!t.isValid())
        return QStringLiteral("agora");
    return t.toString(t.date() == localNow.date() ? QStringLiteral("HH:mm") : QStringLiteral("dd/MM HH:mm"));
}

// "sql01:1433" (a colon where the port takes a comma): the host part and
// the port, or nothing. A named instance keeps its backslash.
bool colonPort(const QString& host, QString* name, QString* port) {
    const qsizetype colon = host.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0 || colon == host.size() - 1 || host.contains(QLatin1Char(',')))
        return false;
    const QString after = host.mid(colon + 1);
    bool numeric = false;
    after.toInt(&numeric);
    if (!numeric)
        return false;
    *name = host.left(colon);
    *port = after;
    return true;
}
} // namespace

QString colonPortHint(const QString& host) {
    QString name, port;
    if (!colonPort(host.trimmed(), &name, &port))
        return QString();
    return QStringLiteral("a porta escreve-se com vírgula: ") + name + QLatin1Char(',') + port;
}

bool named(Fault fault) {
    switch (fault) {
    case Fault::LoginRefused:
    case Fault::NothingListening:
    case Fault::UnknownHost:
    case Fault::EncryptionRefused:
    case Fault::LoginTimeout:
        return true;
    default:
        return false;
    }
}

QString line(const Situation& s, const QDateTime& localNow) {
    if (!named(s.fault))
        return QString();
    const QString server = s.server.isEmpty() ? QStringLiteral("O servidor") : s.server;
    const QString where = s.host.isEmpty() ? server : server + QStringLiteral(" (") + s.host + QLatin1Char(')');
    // What happened, and what to do about it.
    QString cause;
    QString todo;
    switch (s.fault) {
    case Fault::LoginRefused:
        cause = where + QStringLiteral(" recusou o utilizador ou a palavra-passe");
        todo = QStringLiteral("chame o técnico");
        break;
    case Fault::NothingListening:
        cause = server + QStringLiteral(": nada responde em ") + (s.host.isEmpty() ? QStringLiteral("?") : s.host);
        todo = QStringLiteral("verifique o endereço e a porta (anfitrião,porta) ou chame o técnico");
        break;
    case Fault::UnknownHost: {
        const QString hint = colonPortHint(s.host);
        if (!hint.isEmpty()) {
            cause = server + QStringLiteral(": «") + s.host + QStringLiteral("» não é um nome de máquina");
            todo = hint;
        } else {
            cause = server + QStringLiteral(": a máquina «") + s.host + QStringLiteral("» não existe na rede");
            todo = QStringLiteral("verifique o nome nas definições ou chame o técnico");
        }
        break;
    }
    case Fault::EncryptionRefused:
        cause = where + QStringLiteral(" não cifra a ligação, que Encrypt=require exige");
        todo = QStringLiteral("chame o técnico");
        break;
    case Fault::LoginTimeout:
        cause = where + QStringLiteral(" não respondeu a tempo");
        todo = QStringLiteral("verifique a rede ou escolha outro servidor");
        break;
    default:
        return QString();
    }
    if (!s.fromCopy)
        return cause + QStringLiteral(" — ") + todo;
    // From the copy the operator goes on handing out; the fix is the
    // technician's, and the line must leave room for the handouts waiting.
    todo = QStringLiteral("chame o técnico");
    // A server that answers and refuses is there: the line says what it
    // refused. One that was never reached is the desk's usual "no server".
    const bool reached = s.fault == Fault::LoginRefused || s.fault == Fault::EncryptionRefused;
    if (reached)
        return cause + QStringLiteral(": entregas PROVISÓRIAS desde ") + moment(s.since, localNow) +
               QStringLiteral(" — ") + todo;
    return QStringLiteral("SEM SERVIDOR desde ") + moment(s.since, localNow) +
           QStringLiteral(": entregas PROVISÓRIAS (") + cause + QStringLiteral(") — ") + todo;
}

} // namespace ConnectionFaultText
