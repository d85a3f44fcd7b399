#pragma once

#include "pickup/Verdict.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

class AppError;
class Connection;
class ConnectionCheck;
class Recordset;
class Value;

// The database side of one scan: lookup, the refusals, the stamp, the group
// path, and finding out what became of a stamp whose answer was lost. It runs
// on the desk's database thread and never touches a widget; it returns the
// verdict and leaves showing it to others. The stamps and the finding out of
// a lost stamp share the attempt they are about (its token, its clock
// readings).
class DeskScan {
public:
    using Clock = std::chrono::steady_clock;

    // check: the shared connection's check; the connection is used only from
    // the calling thread.
    // scanLimit: how long one scan may take, from the lookup to the last
    // answer (the driver's cancel included); the reconnects a scan needs
    // come on top.
    DeskScan(ConnectionCheck& check, std::chrono::milliseconds scanLimit);

    // mayWrite, when given, is asked once right before the scan's first
    // write; false means the desk has stopped waiting for this scan, which
    // then ends without writing (its verdict is not shown).
    Verdict scan(const QString& code, std::function<bool()> mayWrite = {});

    // Undoes handout, this desk's accepted live handout, while its row still
    // carries the handout's token (a group: its members get back the stamps
    // they had before it, in one transaction): an Undone verdict, or an
    // Error that says why nothing was undone. Nothing another desk or a
    // later scan wrote is touched.
    Verdict undo(const Verdict& handout);

    // How the live lookup reads anulado: not NULL and not 0 cancels. Throws
    // AppError for a text that is no number (the live scan then fails).
    static bool cancels(const Value& anulado);

    // Operator texts a scan may end with.
    static const QString kCancelledMessage;
    static const QString kNotFoundMessage;
    static const QString kConfirmedRemark;
    static const QString kNotStampedMessage;
    static const QString kUnconfirmedMessage;
    static const QString kConnectingMessage;
    // What an undone handout's panel asks: the bib back, or a group's bibs.
    static QString undoneRemark(const Verdict& handout);
    static const QString kUndoRefusedMessage; // the row changed since the handout
    static const QString kUndoUnmarkedMessage;
    static const QString kUndoUnconfirmedMessage;

private:
    // A stamp that was sent and whose answer never came: whatever stamped the
    // row between the lookup and the moment the attempt could no longer act
    // was this attempt, as no other desk can stamp a row that the attempt
    // itself found unstamped without making this attempt's stamp change
    // nothing.
    // A stamp as read back: its time (invalid when unstamped) and the token
    // of the attempt that made it, where the database keeps one.
    struct Stamp {
        QDateTime when;
        QString token;
    };

    struct Attempt {
        bool group = false;
        bool marked = false; // the stamp carried token
        QString token;
        QString id;
        QDateTime serverLookupTime; // the server's clock when the lookup ran
        Clock::time_point lookedUp; // this desk's clock at the same moment
        // When the attempt could no longer change anything; none while a
        // statement given up at its deadline still runs.
        std::optional<Clock::time_point> over;
        bool covers(const QDateTime& stamp, Clock::time_point now) const;
        // Whether the stamp read back is this attempt's.
        bool made(const Stamp& stamp, Clock::time_point now) const;
    };

    Verdict lookUp(const QString& code);
    Verdict tryGroup(const QString& code, Verdict v);
    Verdict stampRegistration(Verdict v, const Value& id, const QDateTime& serverNow);
    Verdict stampGroup(Verdict v, const Value& groupId, const QDateTime& serverNow);
    // The stamp's answer was lost: reconnect, read the row and decide.
    Verdict resolve(Verdict v, Attempt attempt, const AppError& why);
    Stamp readStamp(const Attempt& attempt);
    bool undoRows(const Verdict& handout);
    // Whether the connected database keeps stamp tokens; asked once per open.
    bool marksStamps();
    Verdict failed(Verdict v, const AppError& e) const;
    static Verdict confirmed(Verdict v);
    void closeAttemptsThatEnded(Clock::time_point now);
    // Right before the scan's first write: throws Withdrawn when the desk has
    // stopped waiting for the scan.
    void claimWrite();
    struct Withdrawn {};

    ConnectionCheck& m_check;
    Connection& m_cn;
    std::chrono::milliseconds m_limit;
    QHash<QString, Attempt> m_inDoubt; // by code
    Verdict m_found; // what the scan under way has found so far
    int m_markedForOpen = -1;
    bool m_marked = false;
    std::function<bool()> m_mayWrite; // of the scan under way
    bool m_wrote = false;             // the scan under way has sent a write
};
