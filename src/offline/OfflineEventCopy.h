#pragma once

#include "offline/OfflineClock.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>

class AppError;
class Connection;
namespace Sqlite {
class Database;
}

// The desk's own copy of what a verdict needs, in an embedded file in the
// station's data folder, so that the desk can still give a provisional
// verdict when no server answers: registrations (code, bib, name, birth date,
// e-mail, race, group, validity, cancelled, stamp time), groups (code, name,
// validity, stamp time) and the races with their types.
//
// It is taken from the Connection it is handed (never the desk's: it is
// meant to run on a thread and a connection of its own, so that no scan
// waits for it), at start and then again and again:
//
// - A full take reads every table and writes a new file beside the copy,
//   flushed and renamed over it, so a reader sees the old copy or the new
//   one, never a mix, also after a crash. It reads the server's clock first,
//   then the bounds of the registration ids and how they spread (a count per
//   slice of ids, at most 1,000 rows), the races, the groups, and the
//   registrations in contiguous id ranges cut from that spread to hold about
//   pageRows rows each: few statements and bounded pages whatever gaps the
//   ids have, without TOP or LIMIT, which SQL Server and the embedded engine
//   do not share. Only ids crowded into one slice make a bigger page.
//   The copy in use is refreshed between pages, and the new one right after
//   it takes the name, so the take leaves no window in which other desks'
//   stamps go unseen.
// - A refresh reads the server's clock, the registrations stamped at or after
//   the last reading of that clock less `overlap` or with an id above the
//   highest one copied, and every group (a handful of rows), and writes them
//   in one transaction. The overlap covers a stamp whose GETDATE() was taken
//   before the last reading but which committed after it (a group's
//   transaction, a statement still in flight: the desk gives a scan 15 s).
// - What a refresh cannot see, since the tables keep no time of change, waits
//   for the next full take, every `fullEvery`: a registration cancelled, its
//   code, validity or names changed, a stamp removed, a row deleted, and a
//   stamp written with an earlier time than the last refresh (another desk's
//   handouts replayed after an outage). Until then the copy may accept a code
//   a server would refuse; such a handout is then reported as a conflict when
//   it is replayed, never written over the other stamp.
//
// The copy records the server's time of its last take or refresh (its age),
// the clock offset measured with it (see ClockOffset), the highest
// registration id and the time of the last full take. Values from outside
// are always bound as parameters.
class OfflineEventCopy {
public:
    struct Options {
        std::chrono::seconds fullEvery{600};
        // Covers a stamp in flight: a scan's statements end within 15 s.
        std::chrono::seconds overlap{30};
        // A page's rows are held in memory while it is written: 10,000
        // keep a take of 1,000,000 registrations under 64 MB.
        int pageRows = 10000;
        // While a full take that replaces a copy of the same server runs
        // (seconds on a big event), the copy in use is refreshed between its
        // pages this often: an outage during the take finds it current.
        std::chrono::milliseconds refreshDuringTake{3000};
    };
    // What one take or refresh cost on the server.
    struct Stats {
        bool full = false;
        int statements = 0;
        qint64 rowsRead = 0;
        QDateTime serverTime; // the copy's age after it
        QString setAside;     // a damaged copy this update set aside first (its new name)
    };
    struct State {
        QDateTime serverTime;         // server time of the last take or refresh
        QDateTime fullTakeServerTime; // server time of the last full take
        QDateTime fullTakeLocal;      // this desk's civil time then
        qint64 maxRegistrationId = 0;
        ClockOffset clock; // measured at the last take or refresh
    };

    explicit OfflineEventCopy(QString path);
    OfflineEventCopy(QString path, Options options);

    // The copy's file in the station's data folder.
    static QString defaultPath(const QString& dataFolder);

    // A take from a server the copy in use may not come from: that copy is
    // left as it is until the new one replaces it.
    Stats take(Connection& cn);
    // Throws AppError when there is no copy to refresh.
    Stats refresh(Connection& cn);
    // A full take when there is no usable copy or one is due, else a refresh.
    Stats update(Connection& cn);

    // A stamp of this desk's that the operator undid on the server: no
    // refresh sees a stamp go, so the copy forgets it here, and a verdict
    // from the copy does not refuse the runner until the next full take.
    struct UndoneStamp {
        bool group = false;
        qint64 id = 0;
        // A group's members and the stamp each had before the group's.
        QList<std::pair<qint64, QDateTime>> membersBefore;
    };
    // Throws AppError when there is no copy to write to.
    void forget(const QList<UndoneStamp>& undone);

    // What the file says; nothing when there is no usable copy. A file the
    // engine finds damaged is set aside (see setAside), so that the next
    // update takes the copy anew at once.
    std::optional<State> state() const;
    // Renames a damaged copy to "<copy>.ilegivel" (the one before that is
    // replaced), for IT to look at, and says so in the log. Returns the new
    // name; empty when it could not be moved (then it is removed).
    static QString setAside(const QString& path, const QString& why);
    const QString& path() const { return m_path; }
    // What an open copy's file says; nothing when it is no usable copy.
    // Throws AppError(kDamaged) for a file the engine cannot read at all.
    static std::optional<State> readState(Sqlite::Database& db);

private:
    Stats refreshOrTake(Connection& cn, const State& st);
    // keepCurrent: the copy in use comes from this server; it is refreshed
    // while the take runs, and the new one is refreshed once in place, for
    // the stamps made while its pages were read.
    Stats take(Connection& cn, bool keepCurrent);
    bool refreshDuringTake(Connection& cn, Stats& stats);
    QString m_path;
    Options m_options;
    mutable QString m_setAside; // by state(), for the update under way
};

// Reads the copy for the desk's provisional verdicts. The file is reopened
// when a full take has put a new one in its place. Used on one thread.
class OfflineCopyReader {
public:
    struct Registration {
        qint64 id = 0;
        bool cancelled = false;
        QString bib, name, birthDate, email, race, raceType, groupName;
        std::optional<qint64> groupId;
        QDateTime stampedAt; // invalid when uncollected
    };
    struct Group {
        qint64 id = 0;
        QString name;
        QDateTime stampedAt;
    };
    // A registration or group the desk's search found: what the list shows,
    // and the code that a choice scans.
    struct Found {
        bool group = false;
        qint64 id = 0;
        QString code, bib, name, race, raceType, birthDate, email;
        bool cancelled = false;
        bool expired = false; // no longer valid at the server's time
        QDateTime stampedAt;  // invalid when uncollected
    };

    explicit OfflineCopyReader(QString path);
    ~OfflineCopyReader();
    OfflineCopyReader(const OfflineCopyReader&) = delete;
    OfflineCopyReader& operator=(const OfflineCopyReader&) = delete;

    // The registration / group with that code that is still valid at the
    // server's time serverNow; with several, the lowest id. Throw AppError
    // when there is no copy.
    std::optional<Registration> registration(const QString& code, const QDateTime& serverNow);
    std::optional<Group> group(const QString& code, const QDateTime& serverNow);
    // The copy's state; nothing when there is none.
    std::optional<OfflineEventCopy::State> state();
    const QString& path() const { return m_path; }
    // What the desk's search lists for text: the registrations whose e-mail
    // starts with it (ASCII case ignored) when it holds an '@'; else the bibs
    // that start with it when it is a number, then the groups and the
    // registrations with a word starting with each of its words in their
    // names (case and accents ignored); at most limit. Only what has a code
    // to scan.
    // Throws AppError when there is no copy.
    QList<Found> search(const QString& text, const QDateTime& serverNow, int limit);
    // A group's members' bibs, in id order (the journal's); empty on failure.
    QStringList memberBibs(qint64 groupId);
    // The name a damaged copy was set aside under since the last call, once.
    QString takeSetAside();

private:
    struct Handle;
    void ensureOpen();
    void damaged(const AppError& e);
    std::optional<Registration> find(const QString& code, const QDateTime& serverNow);
    std::optional<Group> findGroup(const QString& code, const QDateTime& serverNow);
    QString m_path;
    QString m_setAside;
    std::unique_ptr<Handle> m_h;
};
