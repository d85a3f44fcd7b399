#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <memory>
#include <mutex>
#include <optional>

namespace Sqlite {
class Database;
class Statement;
} // namespace Sqlite

// The handouts this desk made on a provisional verdict, kept in an embedded
// file of the station's data folder until a server has them.
//
// append() returns only once the entry is on the disk (the file is in WAL
// mode with synchronous=FULL: every commit flushes the log before it
// returns), so a handout the operator was shown survives a kill -9 or a power
// cut that comes right after. Entries are numbered in the order they were
// made and replayed in that order.
//
// An entry goes Pending -> Sending -> Sent (or Conflict / Gone), or Pending ->
// Undone when the operator undid the handout before a replay took it. Sending is
// written, flushed, before the stamp goes to the server: an entry found
// Sending after a crash or a lost answer is settled by reading the row back.
// One object per file in the station; its calls may come from any thread.
class OfflineOutbox {
public:
    enum class State { Pending = 0, Sending = 1, Sent = 2, Conflict = 3, Gone = 4, Undone = 5 };

    struct Entry {
        qint64 seq = 0;
        QString code;
        bool group = false;
        qint64 targetId = 0; // registration or group id
        QString bib;
        QDateTime handedLocal;    // this desk's civil time of the handout
        QDateTime handedServer;   // the same moment on the server's clock (see ClockOffset)
        qint64 clockErrorMs = -1; // the offset's bound at its measuring
        QDateTime clockMeasuredAt;
        QString token; // unique; written with the stamp where the server keeps tokens
        QString desk;
        State state = State::Pending;
        QDateTime otherStamp; // Conflict: the stamp found on the server
        // The server's time of the copy's last reading when the handout was
        // made: a stamp after it was unknown to this desk (invalid in entries
        // made before the outbox kept it).
        QDateTime copyTime;
    };
    // A stamp this desk made live, on the server, with its token: the desk
    // knows its own handouts at once, before its copy is read again.
    struct LiveStamp {
        bool group = false;
        qint64 targetId = 0;
        QDateTime stampedServer; // about when, on the server's clock
        QString token;           // empty where the server keeps no tokens
    };

    explicit OfflineOutbox(QString path);
    ~OfflineOutbox();
    OfflineOutbox(const OfflineOutbox&) = delete;
    OfflineOutbox& operator=(const OfflineOutbox&) = delete;

    static QString defaultPath(const QString& dataFolder);

    // Writes the entry (seq and state are set here; a token is made when it
    // has none) and returns it once it is durable. Throws AppError when it
    // could not be written: the handout must then not be shown as made.
    Entry append(Entry entry);

    // Pending and Sending entries, in the order they were made.
    QList<Entry> unsettled() const;
    // How many unsettled() would list, without reading them.
    int unsettledCount() const;
    QList<Entry> all() const;
    // The earliest handout of this registration or group, or of the group
    // the registration belongs to (a group's handout hands out its members).
    std::optional<Entry> handoutOf(bool group, qint64 id,
                                   std::optional<qint64> groupOfRegistration = {}) const;

    // Keeps a committed live stamp (durable on return). Throws AppError.
    void noteLiveStamp(const LiveStamp& stamp);
    // This desk's live stamp of the registration or group, or of the group
    // the registration belongs to; the earliest.
    std::optional<LiveStamp> liveStampOf(bool group, qint64 id,
                                         std::optional<qint64> groupOfRegistration = {}) const;
    // Whether this token is one of this desk's stamps, live or replayed.
    bool ownToken(const QString& token) const;

    // False when the entry is no longer Pending or Sending (it was undone
    // meanwhile): it must then not be sent.
    bool markSending(qint64 seq);
    // The operator undid the handout: true when it was still Pending, and
    // it will then never be sent; false once a replay has taken it.
    bool markUndone(qint64 seq);
    // A live stamp of this desk was undone on the server.
    void forgetLiveStamp(const QString& token);
    void markSent(qint64 seq);
    void markConflict(qint64 seq, const QDateTime& otherStamp);
    void markGone(qint64 seq);

    const QString& path() const { return m_path; }

private:
    void setState(qint64 seq, State state, const QDateTime& otherStamp = {});
    QString m_path;
    mutable std::mutex m_mutex;
    std::unique_ptr<Sqlite::Database> m_db;
    std::unique_ptr<Sqlite::Statement> m_handoutOf; // prepared once: asked at every offline scan
    std::unique_ptr<Sqlite::Statement> m_liveStampOf;
};
