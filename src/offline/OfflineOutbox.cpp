/*
 * Keeps the desk's provisional handouts and its live stamps in a SQLite file, so that they outlive
 * a crash or a close until a replay settles them. Each method takes m_mutex, so one outbox can be
 * used from several threads. The constructor creates the schema, adds the copy_time column to an
 * older file, and prepares the two lookups that are run again and again. A handout enters as
 * Pending through append(). Its state then changes by conditional updates, so an undo and a replay
 * that race over the same handout are settled by the database: only one of them changes the row.
 */
#include "offline/OfflineOutbox.h"

#include "db/SqliteFile.h"
#include "offline/OfflineClock.h"
#include "pickup/DeskFiles.h"
#include "report/AppError.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

using Sqlite::Database;
using OfflineClock::dateText;
using Sqlite::Statement;

namespace {
// token is UNIQUE, so the database refuses a second handout with a token already stored. copy_time
// is not here: the constructor adds it.
const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS handouts (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    code TEXT NOT NULL,
    is_group INTEGER NOT NULL,
    target_id INTEGER NOT NULL,
    bib TEXT,
    handed_local TEXT NOT NULL,
    handed_server TEXT NOT NULL,
    clock_error_ms INTEGER NOT NULL,
    clock_measured_at TEXT,
    token TEXT NOT NULL UNIQUE,
    desk TEXT,
    state INTEGER NOT NULL,
    other_stamp TEXT
);
CREATE INDEX IF NOT EXISTS handouts_target ON handouts (is_group, target_id);
CREATE INDEX IF NOT EXISTS handouts_state ON handouts (state);
CREATE TABLE IF NOT EXISTS live_stamps (
    is_group INTEGER NOT NULL,
    target_id INTEGER NOT NULL,
    stamped_server TEXT NOT NULL,
    token TEXT
);
CREATE INDEX IF NOT EXISTS live_stamps_target ON live_stamps (is_group, target_id);
CREATE INDEX IF NOT EXISTS live_stamps_token ON live_stamps (token);
)sql";

// The order of these columns is the order of the indices that entryOf reads. The trailing space
// lets a WHERE or ORDER BY clause be appended directly.
const char* const kColumns =
    "SELECT seq, code, is_group, target_id, bib, handed_local, handed_server, "
    "clock_error_ms, clock_measured_at, token, desk, state, other_stamp, copy_time FROM handouts ";

// Empty or unparsable text gives an invalid QDateTime rather than an error, so NULL columns read
// as "no time".
QDateTime date(const QString& text) {
    return OfflineClock::parseDate(text).value_or(QDateTime());
}

// Reads by position in kColumns. The state is cast from whatever integer is stored.
OfflineOutbox::Entry entryOf(const Statement& s) {
    OfflineOutbox::Entry e;
    e.seq = s.integer(0);
    e.code = s.text(1);
    e.group = s.integer(2) != 0;
    e.targetId = s.integer(3);
    e.bib = s.text(4);
    e.handedLocal = date(s.text(5));
    e.handedServer = date(s.text(6));
    e.clockErrorMs = s.integer(7);
    e.clockMeasuredAt = date(s.text(8));
    e.token = s.text(9);
    e.desk = s.text(10);
    e.state = static_cast<OfflineOutbox::State>(s.integer(11));
    e.otherStamp = date(s.text(12));
    e.copyTime = date(s.text(13));
    return e;
}

// A new statement is built for each call, because the clause differs from one caller to the next.
QList<OfflineOutbox::Entry> select(Database& db, const char* where) {
    Statement s(db, (QByteArray(kColumns) + where).constData());
    QList<OfflineOutbox::Entry> out;
    while (s.step())
        out.append(entryOf(s));
    return out;
}
} // namespace

OfflineOutbox::OfflineOutbox(QString path) : m_path(std::move(path)) {
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    m_db = std::make_unique<Database>(m_path, Database::Mode::ReadWrite);
    // Before the log and its index exist: they take the file's mode.
    DeskFiles::shareWithGroup(m_path);
    // WAL with FULL flushes the log at every commit: a commit that returned
    // is on the disk. The mode is kept in the file.
    m_db->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
    // Every statement uses IF NOT EXISTS, so opening an existing outbox leaves its rows as they
    // are.
    m_db->exec(kSchema);
    // An outbox written before handouts kept the copy's time.
    bool hasCopyTime = false;
    {
        // table_info gives one row per column, with the column's name at index 1.
        Statement columns(*m_db, "PRAGMA table_info(handouts)");
        while (columns.step())
            hasCopyTime = hasCopyTime || columns.text(1) == QLatin1String("copy_time");
    }
    // Rows written before this column existed read NULL here, which date() turns into an invalid
    // time.
    if (!hasCopyTime)
        m_db->exec("ALTER TABLE handouts ADD COLUMN copy_time TEXT");
    // Matches the target itself, or its group through the third parameter, and skips undone
    // handouts (state 5). It takes the lowest seq. For example, registration 42 in group 7 binds
    // (0, 42, 7) and matches rows (0, 42) or (1, 7).
    m_handoutOf = std::make_unique<Statement>(
        *m_db,
        (QByteArray(kColumns) +
         "WHERE ((is_group = ? AND target_id = ?) OR (is_group = 1 AND target_id = ?)) AND state <> 5 ORDER BY seq "
         "LIMIT 1")
            .constData());
    // Uses the same target-or-group match as m_handoutOf, and takes the row that sorts first by
    // its stored stamped_server text.
    m_liveStampOf = std::make_unique<Statement>(
        *m_db, "SELECT is_group, target_id, stamped_server, token FROM live_stamps WHERE (is_group = ? AND "
               "target_id = ?) OR (is_group = 1 AND target_id = ?) ORDER BY stamped_server LIMIT 1");
}

// The prepared statements are released before m_db, whatever order the members are declared in.
OfflineOutbox::~OfflineOutbox() {
    m_handoutOf.reset();
    m_liveStampOf.reset();
}

QString OfflineOutbox::defaultPath(const QString& dataFolder) {
    return QDir(dataFolder).filePath(QStringLiteral("offline-outbox.db"));
}

// A caller's state is always overwritten with Pending, and an empty token gets a fresh UUID.
OfflineOutbox::Entry OfflineOutbox::append(Entry e) {
    std::lock_guard lock(m_mutex);
    if (e.token.isEmpty())
        e.token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    e.state = State::Pending;
    Statement s(*m_db,
                "INSERT INTO handouts (code, is_group, target_id, bib, handed_local, handed_server, "
                "clock_error_ms, clock_measured_at, token, desk, state, copy_time) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)");
    s.bind(1, e.code)
        .bind(2, qint64(e.group))
        .bind(3, e.targetId)
        .bind(4, e.bib)
        .bind(5, dateText(e.handedLocal))
        .bind(6, dateText(e.handedServer))
        .bind(7, e.clockErrorMs)
        .bind(8, dateText(e.clockMeasuredAt))
        .bind(9, e.token)
        .bind(10, e.desk)
        .bind(11, qint64(State::Pending))
        .bind(12, dateText(e.copyTime))
        .run();
    // The id is read while the lock is still held, so an insert from another thread cannot take
    // its place.
    e.seq = m_db->lastInsertId();
    return e;
}

// States 0 and 1 are the handouts that no server has confirmed yet, whether pending or being sent.
QList<OfflineOutbox::Entry> OfflineOutbox::unsettled() const {
    std::lock_guard lock(m_mutex);
    return select(*m_db, "WHERE state IN (0, 1) ORDER BY seq");
}

int OfflineOutbox::unsettledCount() const {
    std::lock_guard lock(m_mutex);
    Statement s(*m_db, "SELECT COUNT(*) FROM handouts WHERE state IN (0, 1)");
    return s.step() ? int(s.integer(0)) : 0;
}

QList<OfflineOutbox::Entry> OfflineOutbox::all() const {
    std::lock_guard lock(m_mutex);
    return select(*m_db, "ORDER BY seq");
}

// The group is bound only for a registration whose group is known. Otherwise parameter 3 is NULL,
// and "target_id = NULL" never matches, which leaves only the direct match.
std::optional<OfflineOutbox::Entry>
OfflineOutbox::handoutOf(bool group, qint64 id, std::optional<qint64> groupOfRegistration) const {
    std::lock_guard lock(m_mutex);
    Statement& s = m_handoutOf->reset();
    s.bind(1, qint64(group)).bind(2, id);
    if (!group && groupOfRegistration)
        s.bind(3, *groupOfRegistration);
    else
        s.bindNull(3);
    std::optional<Entry> found;
    if (s.step())
        found = entryOf(s);
    // The reset ends the read, so the shared statement is ready for the next call.
    s.reset();
    return found;
}

void OfflineOutbox::noteLiveStamp(const LiveStamp& l) {
    std::lock_guard lock(m_mutex);
    Statement s(*m_db, "INSERT INTO live_stamps (is_group, target_id, stamped_server, token) VALUES (?,?,?,?)");
    s.bind(1, qint64(l.group)).bind(2, l.targetId).bind(3, dateText(l.stampedServer)).bind(4, l.token).run();
}

std::optional<OfflineOutbox::LiveStamp>
OfflineOutbox::liveStampOf(bool group, qint64 id, std::optional<qint64> groupOfRegistration) const {
    std::lock_guard lock(m_mutex);
    Statement& s = m_liveStampOf->reset();
    s.bind(1, qint64(group)).bind(2, id);
    if (!group && groupOfRegistration)
        s.bind(3, *groupOfRegistration);
    else
        s.bindNull(3);
    std::optional<LiveStamp> found;
    if (s.step())
        found = LiveStamp{s.integer(0) != 0, s.integer(1), date(s.text(2)), s.text(3)};
    s.reset();
    return found;
}

// An empty token never counts as this desk's own. Both the handouts and the live stamps are
// searched.
bool OfflineOutbox::ownToken(const QString& token) const {
    if (token.isEmpty())
        return false;
    std::lock_guard lock(m_mutex);
    Statement s(*m_db, "SELECT 1 FROM handouts WHERE token = ? UNION ALL SELECT 1 FROM live_stamps WHERE token = ?");
    s.bind(1, token).bind(2, token);
    return s.step();
}

void OfflineOutbox::setState(qint64 seq, State state, const QDateTime& otherStamp) {
    std::lock_guard lock(m_mutex);
    Statement s(*m_db, "UPDATE handouts SET state = ?, other_stamp = ? WHERE seq = ?");
    s.bind(1, qint64(state)).bind(2, dateText(otherStamp)).bind(3, seq).run();
}

// changes() is read under the same lock, so it reports this update and no other.
bool OfflineOutbox::markSending(qint64 seq) {
    // Conditional: an undo that got there first keeps the handout off the server.
    std::lock_guard lock(m_mutex);
    Statement s(*m_db, "UPDATE handouts SET state = 1 WHERE seq = ? AND state IN (0, 1)");
    s.bind(1, seq).run();
    return m_db->changes() > 0;
}
// Only a Pending handout (state 0) can be undone. Once a replay has moved it to 1, this returns
// false.
bool OfflineOutbox::markUndone(qint64 seq) {
    std::lock_guard lock(m_mutex);
    Statement s(*m_db, "UPDATE handouts SET state = 5 WHERE seq = ? AND state = 0");
    s.bind(1, seq).run();
    return m_db->changes() > 0;
}
// An empty token deletes nothing, so rows stored without a token are kept.
void OfflineOutbox::forgetLiveStamp(const QString& token) {
    if (token.isEmpty())
        return;
    std::lock_guard lock(m_mutex);
    Statement s(*m_db, "DELETE FROM live_stamps WHERE token = ?");
    s.bind(1, token).run();
}
// Unlike markSending and markUndone, this update is unconditional. It goes through setState with a
// default otherStamp.
void OfflineOutbox::markSent(qint64 seq) {
    setState(seq, State::Sent);
}
void OfflineOutbox::markConflict(qint64 seq, const QDateTime& otherStamp) {
    setState(seq, State::Conflict, otherStamp);
}
void OfflineOutbox::markGone(qint64 seq) {
    setState(seq, State::Gone);
}
