#pragma once

#include "pickup/OfflineOutbox.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <chrono>

class Connection;

// Handouts that another desk had stamped before this desk's replay reached
// the server: offline-conflicts.csv beside the journal, in the journal's
// dialect (UTF-8 with a byte-order mark, ';', RFC 4180 quoting, CRLF, the
// same guard against fields a spreadsheet would take for formulas). One line
// per handout, flushed before the entry is marked; the file only grows.
class OfflineConflictFile {
public:
    explicit OfflineConflictFile(QString folder);
    QString path() const;
    static QStringList header();
    static QStringList fields(const OfflineOutbox::Entry& entry, const QDateTime& otherStamp,
                              const QString& reason);
    // Throws AppError when the line could not be written.
    void append(const OfflineOutbox::Entry& entry, const QDateTime& otherStamp, const QString& reason);

    static const QString kStampedElsewhere;
    static const QString kRowGone;
    static const QString kMemberStampedElsewhere; // %1: the group's code

private:
    QString m_folder;
};

// Replays the outbox on a server that answers again, in the order of the
// handouts, each with the statements of a live scan's stamp: only a row
// still uncollected is stamped (a group: its row, then in the same
// transaction its members, as the live path does, except a member another
// desk stamped after this handout, which keeps that stamp). Each stamp
// carries the handout's time on the server's clock (see ClockOffset), not
// the replay's, and the entry's token in pickup_token where the server has
// the column.
//
// At most once per handout: the entry is made Sending, durably, before its
// stamp is sent. An entry found Sending (a crash or a lost answer in
// between) is settled by reading the row: this entry's token there (or,
// without the column, this handout's exact time) means the stamp landed;
// uncollected means it did not, and it is sent again; and as every stamp is
// conditional on an uncollected row, a stamp that was lost in flight and
// lands late cannot stamp twice either. A row that another desk stamped is a
// conflict: nothing is written, the handout goes to the conflicts file and is
// counted. A row that no longer exists goes there too, and so does each
// member of a replayed group that another desk stamped after the group's
// handout (the group itself is stamped: a line per member, counted).
//
// A failure stops the replay where it is; the next run takes it up.
class OfflineReplay {
public:
    struct Report {
        int sent = 0;           // stamped by this run, or found stamped by an earlier one
        int settledByToken = 0; // of those, entries found Sending whose stamp had landed
        int conflicts = 0;      // handouts, and group members, found stamped elsewhere
        int gone = 0;
        int remaining = 0; // still Pending or Sending
        int statements = 0;
        QString error; // why the run stopped early
        bool finished() const { return remaining == 0 && error.isEmpty(); }
    };

    // callLimit bounds each handout's statements on a server (see
    // Connection::setCallDeadline).
    OfflineReplay(Connection& cn, OfflineOutbox& outbox, OfflineConflictFile& conflicts,
                  std::chrono::milliseconds callLimit = std::chrono::seconds(15));
    Report run();

private:
    struct Stamp {
        bool exists = false;
        QDateTime when;
        QString token;
    };
    bool marksStamps(Report& r);
    Stamp readStamp(const OfflineOutbox::Entry& e, bool marked, Report& r);
    qint64 send(const OfflineOutbox::Entry& e, bool marked, Report& r);
    static bool made(const Stamp& s, const OfflineOutbox::Entry& e, bool marked);
    void settle(const OfflineOutbox::Entry& e, const Stamp& s, Report& r);
    // The entry's stamp is on the server: its group's members stamped
    // elsewhere after it are reported, and it is marked Sent.
    void landed(const OfflineOutbox::Entry& e, Report& r);

    Connection& m_cn;
    OfflineOutbox& m_outbox;
    OfflineConflictFile& m_conflicts;
    std::chrono::milliseconds m_limit;
};
