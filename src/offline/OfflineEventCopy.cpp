#include "offline/OfflineEventCopy.h"

#include "pickup/DeskScan.h"

#include "db/Connection.h"
#include "offline/OfflineLogging.h"
#include "db/SqliteFile.h"
#include "pickup/DeskFiles.h"
#include "report/AppError.h"
#include "values/ValueText.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <utility>
#include <cstdio>
#include <sys/stat.h>
#include <vector>

using Sqlite::Database;
using OfflineClock::dateText;
using Sqlite::Statement;

namespace {

// Bumped when the file's tables change: an older file is then taken anew.
constexpr int kFormat = 3;

const char* const kSchema = R"sql(
CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT) WITHOUT ROWID;
CREATE TABLE races (id INTEGER PRIMARY KEY, name TEXT, type_name TEXT);
CREATE TABLE groups (id INTEGER PRIMARY KEY, code TEXT, name TEXT, valid_until TEXT, stamped_at TEXT);
CREATE TABLE registrations (id INTEGER PRIMARY KEY, code TEXT, cancelled INTEGER NOT NULL, bib TEXT,
    name TEXT, birth TEXT, email TEXT, race_id INTEGER, group_id INTEGER, valid_until TEXT, stamped_at TEXT);
)sql";
// Made after the bulk insert: one sort instead of a million index updates.
// The word indexes serve the desk's search: a word's start, case and accents
// ignored ("joao" finds "João"), in the names; they follow the tables through
// the triggers (a refresh's INSERT OR REPLACE fires the delete trigger only
// with recursive_triggers on, which every writer sets). The prefix indexes of
// 1 to 3 characters keep the first keys of a search from merging every word
// of the event. E-mails are no words: their parts carry numbers that make
// each one a word of its own, and a start shared by a million of them is
// slow to merge; an e-mail is found by its start in an index of its own.
const char* const kIndexes = R"sql(
CREATE INDEX registrations_code ON registrations (code);
CREATE INDEX registrations_group ON registrations (group_id);
CREATE INDEX registrations_bib ON registrations (bib);
CREATE INDEX registrations_email ON registrations (email COLLATE NOCASE);
CREATE INDEX groups_code ON groups (code);
CREATE VIRTUAL TABLE registration_words USING fts5(name, content='registrations', content_rowid='id',
    tokenize='unicode61 remove_diacritics 2', prefix='1 2 3');
INSERT INTO registration_words (registration_words) VALUES ('rebuild');
CREATE TRIGGER registration_words_insert AFTER INSERT ON registrations BEGIN
    INSERT INTO registration_words (rowid, name) VALUES (new.id, new.name);
END;
CREATE TRIGGER registration_words_delete AFTER DELETE ON registrations BEGIN
    INSERT INTO registration_words (registration_words, rowid, name) VALUES ('delete', old.id, old.name);
END;
CREATE TRIGGER registration_words_update AFTER UPDATE OF name ON registrations BEGIN
    INSERT INTO registration_words (registration_words, rowid, name) VALUES ('delete', old.id, old.name);
    INSERT INTO registration_words (rowid, name) VALUES (new.id, new.name);
END;
CREATE VIRTUAL TABLE group_words USING fts5(name, content='groups', content_rowid='id',
    tokenize='unicode61 remove_diacritics 2', prefix='1 2 3');
INSERT INTO group_words (group_words) VALUES ('rebuild');
CREATE TRIGGER group_words_insert AFTER INSERT ON groups BEGIN
    INSERT INTO group_words (rowid, name) VALUES (new.id, new.name);
END;
CREATE TRIGGER group_words_delete AFTER DELETE ON groups BEGIN
    INSERT INTO group_words (group_words, rowid, name) VALUES ('delete', old.id, old.name);
END;
CREATE TRIGGER group_words_update AFTER UPDATE OF name ON groups BEGIN
    INSERT INTO group_words (group_words, rowid, name) VALUES ('delete', old.id, old.name);
    INSERT INTO group_words (rowid, name) VALUES (new.id, new.name);
END;
)sql";

const QString kBounds = QStringLiteral(
    "SELECT MIN(inscricao_id) AS primeiro, MAX(inscricao_id) AS ultimo, COUNT(*) AS registos FROM "
    "tbMaratonas_Inscricoes");
// The spread of the ids, one row per slice of `width` ids that holds any.
const QString kHistogram = QStringLiteral(
    "SELECT COUNT(*) AS registos, MIN(inscricao_id) AS primeiro, MAX(inscricao_id) AS ultimo FROM (SELECT "
    "inscricao_id, inscricao_id / ? AS faixa FROM tbMaratonas_Inscricoes WHERE inscricao_id >= ? AND "
    "inscricao_id "
    "<= ?) AS ids GROUP BY faixa");
constexpr qint64 kBuckets = 1000;
const QString kRaces =
    QStringLiteral("SELECT tbMaratonas_Provas.prova_id, tbMaratonas_Provas.descrit as prova, "
                   "tbMaratonas_Provas_Tipos.descrit as "
                   "prova_tipo FROM tbMaratonas_Provas LEFT JOIN tbMaratonas_Provas_Tipos ON "
                   "tbMaratonas_Provas_Tipos.prova_tipo_id = tbMaratonas_Provas.prova_tipo_id");
const QString kGroups = QStringLiteral(
    "SELECT grupo_id, descrit, pickup_code, pickup_code_checked, validade FROM tbMaratonas_Grupos");
#define REGISTRATION_COLUMNS                                                                                 \
    "SELECT inscricao_id, anulado, nome_union, data_nascimento, email, dorsal_no, pickup_code, "             \
    "pickup_code_checked, validade, prova_id, grupo_id FROM tbMaratonas_Inscricoes "
const QString kRegistrationRange =
    QStringLiteral(REGISTRATION_COLUMNS "WHERE inscricao_id >= ? AND inscricao_id <= ?");
const QString kRegistrationChanges =
    QStringLiteral(REGISTRATION_COLUMNS "WHERE pickup_code_checked >= ? OR inscricao_id > ?");
#undef REGISTRATION_COLUMNS

std::optional<qint64> integerOf(const Value& v) {
    switch (v.kind()) {
    case Value::Kind::Integer:
        return v.asInteger();
    case Value::Kind::Number:
        return qint64(v.asNumber());
    case Value::Kind::Text: {
        bool ok = false;
        const qint64 n = v.asText().trimmed().toLongLong(&ok);
        if (ok)
            return n;
        break;
    }
    default:
        break;
    }
    return std::nullopt;
}

// The live lookup's rule. A text that is no number makes the live scan
// fail; the copy refuses it, the side that hands out nothing.
bool isCancelled(const Value& v) {
    try {
        return DeskScan::cancels(v);
    } catch (const AppError&) {
        return true;
    }
}

QString shown(const Value& v) {
    return v.isNull() ? QString(QLatin1String("")) : ValueText(v);
}

QString dateOrNull(const Value& v) {
    if (v.isNull())
        return QString();
    return dateText(OfflineClock::dateOf(v));
}

void bindOptional(Statement& s, int i, const std::optional<qint64>& v) {
    if (v)
        s.bind(i, *v);
    else
        s.bindNull(i);
}

const char* const kInsertRegistration =
    "INSERT OR REPLACE INTO registrations (id, code, cancelled, bib, name, birth, email, race_id, group_id, "
    "valid_until, stamped_at) VALUES (?,?,?,?,?,?,?,?,?,?,?)";

// Copies the rows of rs; returns how many, and raises maxId to the highest id.
qint64 copyRegistrations(Recordset& rs, Statement& ins, qint64& maxId) {
    qint64 n = 0;
    for (; !rs.EOF_(); rs.MoveNext(), ++n) {
        const std::optional<qint64> id = integerOf(rs.Fields(QStringLiteral("inscricao_id")));
        if (!id)
            continue;
        maxId = std::max(maxId, *id);
        const Value bib = rs.Fields(QStringLiteral("dorsal_no"));
        const Value code = rs.Fields(QStringLiteral("pickup_code"));
        ins.reset()
            .bind(1, *id)
            .bind(2, code.isNull() ? QString() : ValueText(code))
            .bind(3, qint64(isCancelled(rs.Fields(QStringLiteral("anulado")))))
            .bind(4, bib.isNull() ? QStringLiteral("N/A") : ValueText(bib))
            .bind(5, shown(rs.Fields(QStringLiteral("nome_union"))))
            .bind(6, shown(rs.Fields(QStringLiteral("data_nascimento"))))
            .bind(7, shown(rs.Fields(QStringLiteral("email"))));
        bindOptional(ins, 8, integerOf(rs.Fields(QStringLiteral("prova_id"))));
        bindOptional(ins, 9, integerOf(rs.Fields(QStringLiteral("grupo_id"))));
        ins.bind(10, dateOrNull(rs.Fields(QStringLiteral("validade"))))
            .bind(11, dateOrNull(rs.Fields(QStringLiteral("pickup_code_checked"))))
            .run();
    }
    return n;
}

qint64 copyGroups(Recordset& groups, Database& db) {
    Recordset* rs = &groups;
    db.exec("DELETE FROM groups");
    Statement ins(
        db, "INSERT OR REPLACE INTO groups (id, code, name, valid_until, stamped_at) VALUES (?,?,?,?,?)");
    qint64 n = 0;
    for (; !rs->EOF_(); rs->MoveNext(), ++n) {
        const std::optional<qint64> id = integerOf(rs->Fields(QStringLiteral("grupo_id")));
        if (!id)
            continue;
        const Value code = rs->Fields(QStringLiteral("pickup_code"));
        ins.reset()
            .bind(1, *id)
            .bind(2, code.isNull() ? QString() : ValueText(code))
            .bind(3, shown(rs->Fields(QStringLiteral("descrit"))))
            .bind(4, dateOrNull(rs->Fields(QStringLiteral("validade"))))
            .bind(5, dateOrNull(rs->Fields(QStringLiteral("pickup_code_checked"))))
            .run();
    }
    return n;
}

qint64 copyRaces(Recordset& races, Database& db) {
    Recordset* rs = &races;
    Statement ins(db, "INSERT OR REPLACE INTO races (id, name, type_name) VALUES (?,?,?)");
    qint64 n = 0;
    for (; !rs->EOF_(); rs->MoveNext(), ++n) {
        const std::optional<qint64> id = integerOf(rs->Fields(QStringLiteral("prova_id")));
        if (!id)
            continue;
        ins.reset()
            .bind(1, *id)
            .bind(2, shown(rs->Fields(QStringLiteral("prova"))))
            .bind(3, shown(rs->Fields(QStringLiteral("prova_tipo"))))
            .run();
    }
    return n;
}

struct Slice {
    qint64 first = 0;
    qint64 last = 0;
    qint64 rows = 0;
};

// The ids from first to last in at most kBuckets slices that hold any, in id
// order; a slice holding more than pageRows is cut finer (ids crowded
// together after a gap).
std::vector<Slice> spread(Connection& cn, qint64 first, qint64 last, qint64 buckets, qint64 pageRows,
                          OfflineEventCopy::Stats& stats, int depth) {
    const qint64 width = std::max<qint64>(1, (last - first) / buckets + 1);
    auto rs = cn.Execute(kHistogram, {Value(width), Value(first), Value(last)});
    ++stats.statements;
    std::vector<Slice> slices;
    for (; !rs->EOF_(); rs->MoveNext()) {
        ++stats.rowsRead;
        const auto lo = integerOf(rs->Fields(QStringLiteral("primeiro")));
        const auto hi = integerOf(rs->Fields(QStringLiteral("ultimo")));
        const auto n = integerOf(rs->Fields(QStringLiteral("registos")));
        if (lo && hi && n)
            slices.push_back({*lo, *hi, *n});
    }
    rs->Close();
    std::sort(slices.begin(), slices.end(), [](const Slice& a, const Slice& b) { return a.first < b.first; });
    std::vector<Slice> out;
    for (const Slice& s : slices) {
        if (s.rows > pageRows && s.last > s.first && width > 1 && depth < 3) {
            // A few slices per page: the finer spread reads far fewer rows
            // than the pages do.
            const qint64 finerBuckets =
                std::min<qint64>(kBuckets, 4 * s.rows / std::max<qint64>(pageRows, 1) + 1);
            const std::vector<Slice> finer =
                spread(cn, s.first, s.last, finerBuckets, pageRows, stats, depth + 1);
            out.insert(out.end(), finer.begin(), finer.end());
        } else {
            out.push_back(s);
        }
    }
    return out;
}

void writeMeta(Database& db, const QString& key, const QString& value) {
    Statement s(db, "INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)");
    s.bind(1, key).bind(2, value).run();
}

void writeClock(Database& db, const QDateTime& serverTime, const ClockOffset& clock, qint64 maxId) {
    writeMeta(db, QStringLiteral("server_time"), dateText(serverTime));
    writeMeta(db, QStringLiteral("max_registration_id"), QString::number(maxId));
    writeMeta(db, QStringLiteral("clock_offset_ms"), QString::number(clock.offsetMs));
    writeMeta(db, QStringLiteral("clock_error_ms"), QString::number(clock.errorMs));
    writeMeta(db, QStringLiteral("clock_measured_at"), dateText(clock.measuredAt));
}

} // namespace

std::optional<OfflineEventCopy::State> OfflineEventCopy::readState(Sqlite::Database& db) {
    QHash<QString, QString> meta;
    try {
        Statement s(db, "SELECT key, value FROM meta");
        while (s.step())
            meta.insert(s.text(0), s.text(1));
    } catch (const AppError& e) {
        // A file the engine cannot read at all is for the caller to set aside.
        if (e.number() == Sqlite::kDamaged)
            throw;
        return std::nullopt;
    }
    if (meta.value(QStringLiteral("format")) != QString::number(kFormat))
        return std::nullopt;
    OfflineEventCopy::State st;
    const auto date = [&meta](const char* key) {
        return OfflineClock::parseDate(meta.value(QLatin1String(key))).value_or(QDateTime());
    };
    st.serverTime = date("server_time");
    st.fullTakeServerTime = date("full_take_server_time");
    st.fullTakeLocal = date("full_take_local");
    st.maxRegistrationId = meta.value(QStringLiteral("max_registration_id")).toLongLong();
    st.clock.offsetMs = meta.value(QStringLiteral("clock_offset_ms")).toLongLong();
    st.clock.errorMs = meta.value(QStringLiteral("clock_error_ms"), QStringLiteral("-1")).toLongLong();
    st.clock.measuredAt = date("clock_measured_at");
    if (!st.serverTime.isValid())
        return std::nullopt;
    return st;
}

namespace {

void removeFile(const QString& path) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
}

} // namespace

OfflineEventCopy::OfflineEventCopy(QString path) : OfflineEventCopy(std::move(path), Options{}) {}

OfflineEventCopy::OfflineEventCopy(QString path, Options options)
    : m_path(std::move(path)), m_options(options) {}

QString OfflineEventCopy::defaultPath(const QString& dataFolder) {
    return QDir(dataFolder).filePath(QStringLiteral("offline-event-copy.db"));
}

std::optional<OfflineEventCopy::State> OfflineEventCopy::state() const {
    if (!QFileInfo::exists(m_path))
        return std::nullopt;
    try {
        // Writable: a refresh cut short by a crash is rolled back on open.
        Database db(m_path, Database::Mode::ReadWriteExisting);
        return readState(db);
    } catch (const AppError& e) {
        qCWarning(lcOffline) << "the event copy cannot be read:" << e.description();
        if (e.number() == Sqlite::kDamaged)
            m_setAside = setAside(m_path, e.description());
        return std::nullopt;
    }
}

QString OfflineEventCopy::setAside(const QString& path, const QString& why) {
    const QString aside = path + QStringLiteral(".ilegivel");
    removeFile(aside);
    const bool moved =
        std::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) == 0;
    for (const char* suffix : {"-journal", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
    if (!moved)
        QFile::remove(path);
    qCWarning(lcOffline).noquote() << "the event copy is damaged and is taken anew:" << why << "-"
                                   << (moved ? QStringLiteral("set aside as ") + aside
                                             : QStringLiteral("removed"));
    return moved ? aside : QString();
}

OfflineEventCopy::Stats OfflineEventCopy::take(Connection& cn) {
    return take(cn, false);
}

bool OfflineEventCopy::refreshDuringTake(Connection& cn, Stats& stats) {
    if (!state())
        return false;
    try {
        const Stats r = refresh(cn);
        stats.statements += r.statements;
        stats.rowsRead += r.rowsRead;
        return true;
    } catch (const AppError& e) {
        // A copy in use that cannot be refreshed is replaced by this take;
        // a server that stopped answering ends the take as well.
        if (e.number() != Sqlite::kDamaged)
            throw;
        qCInfo(lcOffline) << "the copy in use is not refreshed during the take:" << e.description();
        return false;
    }
}

OfflineEventCopy::Stats OfflineEventCopy::take(Connection& cn, bool keepCurrent) {
    Stats stats;
    stats.full = true;
    QDateTime serverNow;
    const ClockOffset clock = OfflineClock::measure(cn, &serverNow);
    const QDateTime localNow = OfflineClock::localCivilNow();
    ++stats.statements;
    ++stats.rowsRead;

    auto bounds = cn.Execute(kBounds);
    ++stats.statements;
    ++stats.rowsRead;
    const std::optional<qint64> first = integerOf(bounds->Fields(QStringLiteral("primeiro")));
    const std::optional<qint64> last = integerOf(bounds->Fields(QStringLiteral("ultimo")));
    const qint64 count = integerOf(bounds->Fields(QStringLiteral("registos"))).value_or(0);
    bounds->Close();

    QDir().mkpath(QFileInfo(m_path).absolutePath());
    const QString fresh = m_path + QStringLiteral(".new");
    removeFile(fresh);
    qint64 maxId = 0;
    {
        Database db(fresh, Database::Mode::ReadWrite);
        DeskFiles::shareWithGroup(fresh);
        // A half-written new file is never read: it is removed by the next
        // take and only renamed once whole and flushed.
        // An 8 MB page cache: a bigger one buys the bulk insert nothing and
        // would stay in the station's memory for the take's length.
        db.exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-8192;");
        db.exec(kSchema);
        db.exec("BEGIN");
        stats.rowsRead += copyRaces(*cn.Execute(kRaces), db);
        ++stats.statements;
        stats.rowsRead += copyGroups(*cn.Execute(kGroups), db);
        ++stats.statements;
        if (first && last && count > 0) {
            // How the ids spread: pages of about pageRows rows are cut from
            // it, whatever gaps the ids have.
            const std::vector<Slice> slices =
                spread(cn, *first, *last, kBuckets, m_options.pageRows, stats, 0);
            // Contiguous ranges from the lowest id to the highest: a row
            // added meanwhile inside them is read too.
            std::vector<std::pair<qint64, qint64>> pages;
            qint64 lo = *first;
            qint64 rows = 0;
            for (size_t i = 0; i < slices.size(); ++i) {
                rows += slices[i].rows;
                if (rows >= m_options.pageRows || i + 1 == slices.size()) {
                    const qint64 hi =
                        i + 1 == slices.size() ? std::max(*last, slices[i].last) : slices[i].last;
                    pages.emplace_back(lo, hi);
                    lo = hi + 1;
                    rows = 0;
                }
            }
            Statement ins(db, kInsertRegistration);
            QElapsedTimer sinceRefresh;
            sinceRefresh.start();
            for (const auto& [from, to] : pages) {
                if (keepCurrent && sinceRefresh.elapsed() >= m_options.refreshDuringTake.count()) {
                    keepCurrent = refreshDuringTake(cn, stats);
                    sinceRefresh.restart();
                }
                auto rs = cn.Execute(kRegistrationRange, {Value(from), Value(to)});
                ++stats.statements;
                stats.rowsRead += copyRegistrations(*rs, ins, maxId);
            }
        }
        db.exec(kIndexes);
        writeMeta(db, QStringLiteral("format"), QString::number(kFormat));
        writeMeta(db, QStringLiteral("full_take_server_time"), dateText(serverNow));
        writeMeta(db, QStringLiteral("full_take_local"), dateText(localNow));
        writeClock(db, serverNow, clock, maxId);
        db.exec("COMMIT");
    }
    if (!Sqlite::syncPath(fresh, false))
        throw AppError(ErrNo::PathFileAccess, QStringLiteral("%1: cannot be flushed").arg(fresh));
    // A refresh cut short by a crash leaves its rollback journal beside the
    // old copy; it must be played back into the old file, not into the new
    // one that takes the name.
    if (QFileInfo::exists(m_path + QStringLiteral("-journal"))) {
        try {
            Database old(m_path, Database::Mode::ReadWriteExisting);
            old.exec("SELECT count(*) FROM sqlite_master");
        } catch (const AppError& e) {
            qCWarning(lcOffline) << "the old event copy could not be recovered before its replacement:"
                                 << e.description();
        }
        QFile::remove(m_path + QStringLiteral("-journal"));
    }
    if (std::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(m_path).constData()) != 0)
        throw AppError(ErrNo::PathFileAccess,
                       QStringLiteral("%1: cannot replace the event copy").arg(m_path));
    Sqlite::syncPath(QFileInfo(m_path).absolutePath(), true);
    stats.serverTime = serverNow;
    qCInfo(lcOffline) << "event copy taken:" << stats.rowsRead << "rows in" << stats.statements
                      << "statements";
    // A page read early misses a stamp made while later pages were read;
    // the refresh reads back from the take's first clock reading.
    const Stats caughtUp = refresh(cn);
    stats.statements += caughtUp.statements;
    stats.rowsRead += caughtUp.rowsRead;
    stats.serverTime = caughtUp.serverTime;
    return stats;
}

OfflineEventCopy::Stats OfflineEventCopy::refresh(Connection& cn) {
    const std::optional<State> before = state();
    if (!before)
        throw AppError(ErrNo::FileNotFound, QStringLiteral("%1: no event copy to refresh").arg(m_path));
    Stats stats;
    QDateTime serverNow;
    const ClockOffset clock = OfflineClock::measure(cn, &serverNow);
    ++stats.statements;
    ++stats.rowsRead;
    const QDateTime since = before->serverTime.addSecs(-m_options.overlap.count());
    auto changed = cn.Execute(kRegistrationChanges, {Value(since), Value(before->maxRegistrationId)});
    ++stats.statements;
    auto groups = cn.Execute(kGroups);
    ++stats.statements;

    // Everything is read before the copy is written: the write lock is never
    // held across a round trip to a server that may stop answering.
    Database db(m_path, Database::Mode::ReadWriteExisting);
    db.exec("PRAGMA recursive_triggers = ON; BEGIN IMMEDIATE");
    try {
        qint64 maxId = before->maxRegistrationId;
        {
            Statement ins(db, kInsertRegistration);
            stats.rowsRead += copyRegistrations(*changed, ins, maxId);
        }
        stats.rowsRead += copyGroups(*groups, db);
        writeClock(db, serverNow, clock, maxId);
        db.exec("COMMIT");
    } catch (...) {
        try {
            db.exec("ROLLBACK");
        } catch (const AppError&) {
        }
        throw;
    }
    stats.serverTime = serverNow;
    return stats;
}

OfflineEventCopy::Stats OfflineEventCopy::update(Connection& cn) {
    m_setAside.clear();
    const std::optional<State> st = state();
    Stats stats;
    if (!st || !st->fullTakeLocal.isValid()) {
        stats = take(cn);
    } else {
        try {
            stats = refreshOrTake(cn, *st);
        } catch (const AppError& e) {
            if (e.number() != Sqlite::kDamaged)
                throw;
            m_setAside = setAside(m_path, e.description());
            stats = take(cn);
        }
    }
    stats.setAside = m_setAside;
    return stats;
}

OfflineEventCopy::Stats OfflineEventCopy::refreshOrTake(Connection& cn, const State& st) {
    const qint64 sinceFull = st.fullTakeLocal.secsTo(OfflineClock::localCivilNow());
    // A clock set back counts as due as well.
    if (sinceFull < 0 || sinceFull >= m_options.fullEvery.count())
        return take(cn, true);
    return refresh(cn);
}

void OfflineEventCopy::forget(const QList<UndoneStamp>& undone) {
    if (undone.isEmpty())
        return;
    if (!state())
        throw AppError(ErrNo::FileNotFound, QStringLiteral("%1: no event copy to write to").arg(m_path));
    Database db(m_path, Database::Mode::ReadWriteExisting);
    db.exec("BEGIN IMMEDIATE");
    try {
        Statement registration(db, "UPDATE registrations SET stamped_at = ? WHERE id = ?");
        Statement group(db, "UPDATE groups SET stamped_at = NULL WHERE id = ?");
        for (const UndoneStamp& u : undone) {
            if (u.group) {
                group.reset().bind(1, u.id).run();
                for (const auto& [member, before] : u.membersBefore)
                    registration.reset().bind(1, dateText(before)).bind(2, member).run();
            } else {
                registration.reset().bindNull(1).bind(2, u.id).run();
            }
        }
        db.exec("COMMIT");
    } catch (...) {
        try {
            db.exec("ROLLBACK");
        } catch (const AppError&) {
        }
        throw;
    }
}
