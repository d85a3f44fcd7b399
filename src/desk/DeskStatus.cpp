#include "desk/DeskStatus.h"

#include "db/ConnectionFaultText.h"
#include "pickup/ProgressCounter.h"

#include <QFileInfo>
#include <QStringList>

QString DeskStatus::linkText(Link link) {
    switch (link) {
    case Link::Connecting:
        return QStringLiteral("A ligar à base de dados…");
    case Link::Connected:
        return QStringLiteral("Ligado à base de dados.");
    case Link::Failed:
        return QStringLiteral("Sem ligação à base de dados. Nova tentativa na próxima leitura.");
    case Link::Idle:
        break;
    }
    return {};
}

QString DeskStatus::journalNotice(const QString& trouble) {
    return trouble.isEmpty() ? QString() : QStringLiteral("Diário não gravado: ") + trouble;
}

namespace {
// A moment of today as its time, of another day with the day too.
QString momentText(const QDateTime& t, const QDateTime& localNow) {
    if (t.date() == localNow.date())
        return t.toString(QStringLiteral("HH:mm"));
    return t.toString(QStringLiteral("dd/MM HH:mm"));
}
} // namespace

QString DeskStatus::offlineText(const OfflineMode::Status& s, const QDateTime& localNow) {
    // Without a copy, nothing waiting and nothing to report, the desk works
    // as it would without the mode: the line is left to the connection.
    if (!s.kept)
        return s.problem;
    if (!s.offline && !s.copyAge.isValid() && !s.replaying && s.waiting == 0 && s.conflicts == 0 &&
        s.problem.isEmpty())
        return QString();
    QStringList parts;
    const QString copy = s.copyAge.isValid()
                             ? QStringLiteral("cópia local de ") + momentText(s.copyAge, localNow)
                             : QStringLiteral("sem cópia local");
    if (s.offline) {
        parts << QStringLiteral("SEM SERVIDOR desde ") + momentText(s.since, localNow) +
                     QStringLiteral(": entregas PROVISÓRIAS (") + copy + QLatin1Char(')');
    } else {
        QString c = copy;
        c[0] = c[0].toUpper();
        parts << c;
    }
    if (s.replaying)
        parts << QStringLiteral("a enviar entregas ao servidor…");
    if (s.waiting > 0)
        parts << (s.waiting == 1 ? QStringLiteral("1 entrega por enviar")
                                 : QStringLiteral("%1 entregas por enviar").arg(s.waiting));
    if (s.conflicts > 0)
        parts << (s.conflicts == 1 ? QStringLiteral("1 conflito") : QStringLiteral("%1 conflitos").arg(s.conflicts)) +
                     QStringLiteral(" (ver ") + QFileInfo(s.conflictsFile).fileName() + QLatin1Char(')');
    if (!s.problem.isEmpty())
        parts << s.problem;
    return parts.join(QStringLiteral("  ·  "));
}

QString DeskStatus::line(const QDateTime& localNow) const {
    // From the copy, the desk says itself that no server answers: the
    // reconnect's own words would only crowd the line. A problem of the
    // settings or of the login is still named.
    // A failed open whose cause an installer can fix is named in one line
    // that also tells the copy's provisional handouts.
    const QString named =
        link == Link::Failed && problem.isEmpty()
            ? ConnectionFaultText::line({openFault, server, host, offline.offline, offline.since}, localNow)
            : QString();
    OfflineMode::Status rest = offline;
    rest.offline = offline.offline && named.isEmpty();
    QString text = !named.isEmpty()   ? named
                   : !problem.isEmpty() ? problem
                   : offline.offline    ? QString()
                                        : linkText(link);
    for (const QString& part : {offlineText(rest, localNow), journalNotice(journalTrouble)})
        if (!part.isEmpty())
            text += (text.isEmpty() ? QString() : QStringLiteral("  ·  ")) + part;
    return text;
}

bool DeskStatus::alarm() const {
    return link == Link::Failed || !problem.isEmpty() || offline.offline || offline.conflicts > 0 ||
           !offline.problem.isEmpty() || !journalTrouble.isEmpty();
}

bool DeskStatus::figureStale() const {
    return !figure.current || link == Link::Connecting || link == Link::Failed;
}

QString DeskStatus::figureText(const QString& grouping) const {
    if (!figure.have)
        return {};
    return ProgressCounter::text(figure.delivered, figure.valid, grouping,
                                 figureStale() ? figure.readAt : QDateTime());
}
