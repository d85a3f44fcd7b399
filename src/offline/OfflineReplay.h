#pragma once

#include "offline/OfflineOutbox.h"
#include "pickup/Verdict.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <chrono>

class Connection;

// Provisional handouts the server's present refused at their replay:
// offline-conflicts.csv beside the journal, in the journal's dialect (UTF-8
// with a byte-order mark, ';', RFC 4180 quoting, CRLF, the same guard against
// fields a spreadsheet would take for formulas). One line per handout, or per
// group member, with the reason in Portuguese, this desk's moment of the
// handout and the other moment (the stamp found on the server, or the copy's
// reading the handout was decided from); flushed before the entry is marked.
// The file only grows, and is readable and writable by the operators' group.
class OfflineConflictFile {
public:
    explicit OfflineConflictFile(QString folder);
    QString path() const;
    // The conflict lines the file holds (0 when there is none).
    int records() const;
    static QStringList header();
    static QStringList fields(const OfflineOutbox::Entry& entry, const QDateTime& otherStamp,
                              const QString& reason);
    // Throws AppError when the line could not be written.
    void append(const OfflineOutbox::Entry& entry, const QDateTime& otherStamp, const QString& reason);

    static const QString kStampedElsewhere;
    static const QString kStampedHere; // this desk's own stamp, told by its token
    static const QString kRowGone;
    static const QString kCancelled;
    static const QString kRecoded;
    static const QString kExpired;
    static const QString kUnreadable;
    static const QString kMemberStampedElsewhere; // %1: the group's code

private:
    QString m_folder;
};

// Replays the outbox on a server that answers again, in the order of the
// handouts. Each handout is written only where the live scan would accept it
// now: the row (registration or group) exists, is not cancelled (read as the
// live lookup reads anulado), still has the scanned code (compared by the
// server, as the live lookup does), was valid at the handout's moment, and
// is uncollected; anything else is written nowhere and becomes a conflict
// line with its reason. The stamp is the live scan's own statement (see
// PickupQueries::stamp) with the handout's time on the server's clock (see
// ClockOffset) instead of the server's now, and the entry's token in
// pickup_token where the server has the column. A group's stamp takes its
// members in the same transaction, as the live path does, except a member
// stamped after the copy the handout was decided from (someone else handed
// it out while this desk was cut off, before or after the group): that
// member keeps its stamp and is a conflict line of its own.
//
// At most once per handout: the entry is made Sending, durably, before its
// stamp is sent. An entry found Sending (a crash or a lost answer in
// between) is settled by reading the row: this entry's token there (or,
// without the column, this handout's exact time) means the stamp landed;
// uncollected means it did not, and it is judged and sent again; and as
// every stamp is conditional on an uncollected row, a stamp that was lost in
// flight and lands late cannot stamp twice either.
//
// A failure stops the replay where it is; the next run takes it up.
class OfflineReplay {
public:
    // How one handout ended, for the journal.
    struct Outcome {
        OfflineOutbox::Entry entry;
        bool confirmed = false; // stamped on the server with its moment
        QString reason;         // refused: why (the conflict line's)
        QStringList memberBibs; // a confirmed group: its members' bibs
    };
    struct Report {
        int sent = 0;           // stamped by this run, or found stamped by an earlier one
        int settledByToken = 0; // of those, entries found Sending whose stamp had landed
        int conflicts = 0;      // handouts, and group members, refused (stamped elsewhere, cancelled, …)
        int gone = 0;
        int remaining = 0; // still Pending or Sending
        int statements = 0;
        QString error; // why the run stopped early
        QList<Outcome> outcomes;
        bool finished() const { return remaining == 0 && error.isEmpty(); }
    };

    // callLimit bounds each handout's statements on a server (see
    // Connection::setCallDeadline).
    OfflineReplay(Connection& cn, OfflineOutbox& outbox, OfflineConflictFile& conflicts,
                  std::chrono::milliseconds callLimit = std::chrono::seconds(15));
    Report run();
    // The handout an outcome is about, as the journal writes a verdict.
    static Verdict handoutVerdict(const Outcome& outcome);

private:
    // The row as the replay judges it.
    struct Row {
        bool exists = false;
        QDateTime when; // its stamp; invalid when uncollected
        QString token;
        bool cancelled = false;
        bool sameCode = false;
        bool validThen = false;
        bool unreadable = false;
    };
    bool marksStamps(Report& r);
    Row readRow(const OfflineOutbox::Entry& e, bool marked, Report& r);
    // Why the live scan would not accept the handout now; empty: it would.
    QString refusal(const OfflineOutbox::Entry& e, const Row& row) const;
    qint64 send(const OfflineOutbox::Entry& e, bool marked, Report& r);
    static bool made(const Row& s, const OfflineOutbox::Entry& e, bool marked);
    void refuse(const OfflineOutbox::Entry& e, const Row& row, const QString& reason, Report& r);
    // The entry's stamp is on the server: its group's members stamped
    // elsewhere meanwhile are reported, and it is marked Sent.
    void landed(const OfflineOutbox::Entry& e, bool marked, Report& r);

    Connection& m_cn;
    OfflineOutbox& m_outbox;
    OfflineConflictFile& m_conflicts;
    std::chrono::milliseconds m_limit;
};
