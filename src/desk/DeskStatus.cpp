#include "desk/DeskStatus.h"

#include "db/ConnectionFaultText.h"
#include "pickup/ProgressCounter.h"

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
    DeskCore::OfflineStatus rest = offline;
    rest.offline = offline.offline && named.isEmpty();
    QString text = !named.isEmpty()   ? named
                   : !problem.isEmpty() ? problem
                   : offline.offline    ? QString()
                                        : linkText(link);
    for (const QString& part : {DeskCore::offlineText(rest, localNow), journalNotice(journalTrouble)})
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
