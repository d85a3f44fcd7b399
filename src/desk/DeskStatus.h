#pragma once

#include "db/OperatorMessages.h"
#include "offline/OfflineMode.h"

#include <QDateTime>
#include <QString>

// Everything the window's status lines show, as one value the desk emits:
// the link to the server, a fault of the server entry or of the login, the
// offline mode, the journal's trouble and the progress figure. The window
// only paints it.
struct DeskStatus {
    enum class Link {
        Idle,       // nothing tried yet, or the entry changed
        Connecting, // a reconnect is under way
        Connected,  // the last reconnect opened the connection
        Failed,     // the last reconnect, or a statement, found no server
    };
    struct Figure {
        bool have = false;
        qint64 delivered = 0;
        qint64 valid = 0;
        QDateTime readAt;
        bool current = false;
    };

    Link link = Link::Idle;
    // Said instead of the link's own words: a server entry that cannot be used.
    QString problem;
    // Why the last open failed, when an installer can fix it (a refused
    // login, nothing listening, an unknown host, encryption refused, a login
    // that timed out), and the entry it failed on ("Principal", its host).
    OperatorMessages::Fault openFault = OperatorMessages::Fault::None;
    QString server;
    QString host;
    OfflineMode::Status offline;
    // Why the last journal line could not be written; empty when it was.
    QString journalTrouble;
    Figure figure;

    // The status line at the top left ("" hides it), and whether it is an alarm.
    QString line(const QDateTime& localNow) const;
    bool alarm() const;
    // The progress figure at the top right ("" hides it), and whether it is
    // a past one (read before a server change or a lost link).
    QString figureText(const QString& grouping) const;
    bool figureStale() const;

    static QString linkText(Link link);
    // The offline mode's words (Portuguese); empty without a copy kept.
    static QString offlineText(const OfflineMode::Status& status, const QDateTime& localNow);
    static QString journalNotice(const QString& trouble);
};
