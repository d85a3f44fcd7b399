/*
 * Replays the outbox's unsettled entries on the server in the order they were made. Each stamp is
 * written only where a fresh read of its row shows the live scan would accept it; refused handouts
 * become lines of a CSV file beside the journal. run() drives each entry through readRow(),
 * made(), refusal(), markSending(), send(), and finally landed() or refuse(), which settle the
 * entry in the outbox and count it in the Report. marksStamps() is asked once per run, and its
 * answer picks token or time statements and checks throughout. An AppError stops the loop and
 * leaves the current entry as it stands.
 */
#include "offline/OfflineReplay.h"

#include "db/Connection.h"
#include "pickup/DeskFiles.h"
#include "pickup/DeskScan.h"
#include "pickup/Journal.h"
#include "offline/OfflineClock.h"
#include "offline/OfflineLogging.h"
#include "db/SqliteFile.h"
#include "pickup/PickupQueries.h"
#include "report/AppError.h"
#include "values/ValueText.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// As the live group stamp, which also restamps members collected earlier on
// their own codes; a member stamped after the copy this handout was decided
// from was handed out by someone else while this desk was cut off (before or
// after the group's handout) and keeps that stamp.
const QString kStampMembers = QStringLiteral("UPDATE tbMaratonas_Inscricoes SET pickup_code_checked = ? "
                                             "WHERE grupo_id = ? AND (pickup_code_checked IS "
                                             "NULL OR pickup_code_checked <= ?)");

// Members stamped after the copy the group's handout was decided from.
QString membersStampedAfter(bool marked) {
    // The marked form adds pickup_token so landed() can tell this desk's own stamps. Binds the
    // group id, then knownUntil(); ordering by inscricao_id keeps a group's conflict lines in a
    // stable order.
    return QStringLiteral("SELECT inscricao_id, pickup_code, dorsal_no, pickup_code_checked%1 FROM "
                          "tbMaratonas_Inscricoes WHERE grupo_id = ? AND pickup_code_checked > ? ORDER BY "
                          "inscricao_id")
        .arg(marked ? QStringLiteral(", pickup_token") : QString());
}

// A spreadsheet reads this as a date and a time.
QString timeText(const QDateTime& t) {
    // An invalid time gives an empty field, so an uncollected stamp or an absent copyTime leaves
    // its column blank.
    return t.isValid() ? t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
}

// Other kinds go through numeric() and are truncated toward zero by the cast: 2.9 gives 2.
qint64 integer(const Value& v) {
    return v.kind() == Value::Kind::Integer ? v.asInteger() : qint64(v.numeric());
}

// A null reads as false, so a missing same_code or valid_then field becomes a refusal reason
// rather than a pass.
bool truth(const Value& v) {
    return !v.isNull() && integer(v) != 0;
}

// The moment up to which the desk knew the server's stamps when it made the
// handout: the copy's reading (older entries: the handout itself).
QDateTime knownUntil(const OfflineOutbox::Entry& e) {
    // Takes the earlier of the two moments. A copy read at 10:00 for a handout at 10:05 gives
    // 10:00; an invalid copyTime, or one after the handout, gives handedServer. kStampMembers
    // restamps members at or before this moment; later ones are reported.
    if (e.copyTime.isValid() && e.copyTime < e.handedServer)
        return e.copyTime;
    return e.handedServer;
}

} // namespace

// Reasons written to the motivo column and to Outcome::reason; refusal() and landed() pick among
// them.
const QString OfflineConflictFile::kStampedElsewhere = QStringLiteral("já entregue noutro posto");
const QString OfflineConflictFile::kStampedHere = QStringLiteral("já entregue neste posto (carimbo deste posto)");
const QString OfflineConflictFile::kRowGone = QStringLiteral("já não existe no servidor");
const QString OfflineConflictFile::kCancelled = QStringLiteral("anulada no servidor");
const QString OfflineConflictFile::kRecoded = QStringLiteral("o código de levantamento mudou no servidor");
const QString OfflineConflictFile::kExpired =
    QStringLiteral("fora da validade no servidor no momento da entrega");
const QString OfflineConflictFile::kUnreadable =
    QStringLiteral("o campo anulado do servidor não se lê como número");
const QString OfflineConflictFile::kMemberStampedElsewhere =
    QStringLiteral("membro do grupo %1, já entregue noutro posto");

OfflineConflictFile::OfflineConflictFile(QString folder) : m_folder(std::move(folder)) {}

// The folder need not exist yet; append() creates it.
QString OfflineConflictFile::path() const {
    return QDir(m_folder).filePath(QStringLiteral("offline-conflicts.csv"));
}

// Gives 0 when the file cannot be opened. A doubled quote inside a field toggles twice and so
// leaves the state unchanged. A header plus two records, each ended by CRLF, has three '\n' and
// gives 2; a header alone gives 0.
int OfflineConflictFile::records() const {
    QFile f(path());
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // Line ends outside quotes, less the header.
    const QByteArray bytes = f.readAll();
    int lines = 0;
    bool quoted = false;
    for (const char c : bytes) {
        if (c == '"')
            quoted = !quoted;
        else if (c == '\n' && !quoted)
            ++lines;
    }
    return lines > 0 ? lines - 1 : 0;
}

// The time first, as in the journal: no line starts with a quoted field.
QStringList OfflineConflictFile::header() {
    // Position by position the same order as fields().
    return {QStringLiteral("entregue_neste_posto"),
            QStringLiteral("posto"),
            QStringLiteral("codigo"),
            QStringLiteral("dorsal"),
            QStringLiteral("inscricao"),
            QStringLiteral("grupo"),
            QStringLiteral("carimbo_servidor"),
            QStringLiteral("copia_lida"),
            QStringLiteral("motivo")};
}

QStringList OfflineConflictFile::fields(const OfflineOutbox::Entry& e, const QDateTime& otherStamp,
                                        const QString& reason) {
    // The id goes in the inscricao or the grupo column by e.group, leaving the other one empty.
    const QString id = QString::number(e.targetId);
    return {timeText(e.handedServer),
            e.desk,
            e.code,
            e.bib,
            e.group ? QString() : id,
            e.group ? id : QString(),
            timeText(otherStamp),
            timeText(e.copyTime),
            reason};
}

void OfflineConflictFile::append(const OfflineOutbox::Entry& e, const QDateTime& otherStamp,
                                 const QString& reason) {
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(m_folder))
        throw AppError(ErrNo::PathNotFound, QStringLiteral("%1: a pasta não pode ser criada").arg(m_folder));
    const QByteArray line = Journal::csvLine(fields(e, otherStamp, reason));
    // A non-empty answer is appendLine's account of the failure. Throwing keeps the caller from
    // marking an entry whose line was not written.
    const QString trouble = DeskFiles::appendLine(path(), Journal::headerLine(header()), line);
    if (!trouble.isEmpty())
        throw AppError(ErrNo::PathFileAccess, trouble);
}

// Holds references only: the connection, outbox and conflict file must outlive the replay.
OfflineReplay::OfflineReplay(Connection& cn, OfflineOutbox& outbox, OfflineConflictFile& conflicts,
                             std::chrono::milliseconds callLimit)
    : m_cn(cn), m_outbox(outbox), m_conflicts(conflicts), m_limit(callLimit) {}

// Probes the token columns under the call deadline. On failure a trivial query is sent: if the
// server itself is down, that throws out of the catch and reaches run(), so only a server that
// answers yields false.
bool OfflineReplay::marksStamps(Report& r) {
    ScopedCallDeadline bound(m_cn, m_limit);
    ++r.statements;
    try {
        m_cn.Execute(PickupQueries::TokenColumns);
        return true;
    } catch (const AppError& e) {
        // The columns are missing only if the server still answers.
        ++r.statements;
        m_cn.Execute(QStringLiteral("SELECT GETDATE() AS agora"));
        qCInfo(lcOffline) << "the server keeps no stamp tokens; replayed stamps are told by their time:"
                          << e.description();
        return false;
    }
}

// Binds code, handedServer and targetId, so the server compares the code and judges validity at
// the handout's moment. With no row, exists stays false and every other field keeps its default.
OfflineReplay::Row OfflineReplay::readRow(const OfflineOutbox::Entry& e, bool marked, Report& r) {
    ++r.statements;
    auto rs = m_cn.Execute(PickupQueries::replayCheck(e.group, marked),
                           {Value(e.code), Value(e.handedServer), Value(e.targetId)});
    Row row;
    if (rs->EOF_())
        return row;
    row.exists = true;
    const Value when = rs->Fields(QStringLiteral("pickup_code_checked"));
    if (!when.isNull())
        row.when = OfflineClock::dateOf(when);
    if (marked) {
        const Value token = rs->Fields(QStringLiteral("pickup_token"));
        if (!token.isNull())
            row.token = ValueText(token);
    }
    row.sameCode = truth(rs->Fields(QStringLiteral("same_code")));
    row.validThen = truth(rs->Fields(QStringLiteral("valid_then")));
    // Only a registration's anulado is read. A value DeskScan::cancels rejects sets unreadable
    // instead of stopping the run, and refusal() then reports kUnreadable.
    if (!e.group) {
        try {
            row.cancelled = DeskScan::cancels(rs->Fields(QStringLiteral("anulado")));
        } catch (const AppError&) {
            row.unreadable = true;
        }
    }
    return row;
}

// Returns empty only for a row that exists, keeps the code, was valid then, is readable, is not
// cancelled and is uncollected.
QString OfflineReplay::refusal(const OfflineOutbox::Entry& e, const Row& row) const {
    // In the live lookup's order: a row it would not find, then a cancelled
    // one, then one already collected.
    if (!row.exists)
        return OfflineConflictFile::kRowGone;
    if (!row.sameCode)
        return OfflineConflictFile::kRecoded;
    if (!row.validThen)
        return OfflineConflictFile::kExpired;
    if (row.unreadable)
        return OfflineConflictFile::kUnreadable;
    if (row.cancelled)
        return OfflineConflictFile::kCancelled;
    // A stamp carrying a token ownToken() knows, other than this entry's, is kStampedHere; a stamp
    // without a known token is kStampedElsewhere.
    if (row.when.isValid())
        return m_outbox.ownToken(row.token) && row.token != e.token ? OfflineConflictFile::kStampedHere
                                                                      : OfflineConflictFile::kStampedElsewhere;
    return QString();
}

// With tokens, only an exact match of this entry's token counts. Without them, a stored time
// within kDateTimePrecisionMs of handedServer in either direction counts, since a DATETIME may
// round what was written.
bool OfflineReplay::made(const Row& s, const OfflineOutbox::Entry& e, bool marked) {
    if (!s.when.isValid())
        return false;
    if (marked)
        return s.token == e.token;
    return std::abs(s.when.msecsTo(e.handedServer)) <= OfflineClock::kDateTimePrecisionMs;
}

// Returns the rows the conditional stamp changed; 0 means it found nothing it may stamp.
// StampTime::Bound writes the bound handout time instead of the server's now. Parameters are time,
// token, id with tokens, or time, id without.
qint64 OfflineReplay::send(const OfflineOutbox::Entry& e, bool marked, Report& r) {
    using PickupQueries::StampTime;
    const Value when(e.handedServer);
    const Value id(e.targetId);
    qint64 stamped = 0;
    const auto stampRow = [&](const QString& sql) {
        ++r.statements;
        if (marked)
            m_cn.Execute(sql, {when, Value(e.token), id}, &stamped);
        else
            m_cn.Execute(sql, {when, id}, &stamped);
    };
    if (!e.group) {
        stampRow(PickupQueries::stampRegistration(StampTime::Bound, marked));
        return stamped;
    }
    // Both stamps or neither, as the live group path.
    m_cn.BeginTrans();
    try {
        stampRow(PickupQueries::stampGroup(StampTime::Bound, marked));
        if (stamped > 0) {
            ++r.statements;
            m_cn.Execute(kStampMembers, {when, id, Value(knownUntil(e))});
        }
    } catch (...) {
        // Rolls back only while the connection is open. A failing rollback is logged, and the
        // first exception is rethrown so run() reports the stamp's error.
        try {
            if (m_cn.State() == adStateOpen)
                m_cn.RollbackTrans();
        } catch (const AppError& rollback) {
            qCWarning(lcOffline) << "rollback after a failed group replay failed:" << rollback.description();
        }
        throw;
    }
    m_cn.CommitTrans();
    return stamped;
}

// The CSV line comes first: if it throws, the entry keeps its Pending or Sending state and is
// judged again next run. A missing row makes it Gone; anything else is a Conflict with the stamp
// found, invalid when none.
void OfflineReplay::refuse(const OfflineOutbox::Entry& e, const Row& row, const QString& reason, Report& r) {
    m_conflicts.append(e, row.when, reason);
    if (!row.exists) {
        m_outbox.markGone(e.seq);
        ++r.gone;
    } else {
        m_outbox.markConflict(e.seq, row.when);
        ++r.conflicts;
    }
    r.outcomes.append({e, false, reason, {}});
    qCWarning(lcOffline).noquote() << "a provisional handout was not written: entry" << e.seq << "-" << reason;
}

void OfflineReplay::landed(const OfflineOutbox::Entry& e, bool marked, Report& r) {
    Outcome outcome{e, true, {}, {}};
    if (e.group) {
        // Members someone else handed out while this desk was cut off kept
        // their stamps: each is a bib handed out twice. A member this replay
        // stamped carries the handout's time (a DATETIME may round it by its
        // precision); one this desk handed out on its own code carries this
        // desk's token.
        ++r.statements;
        // kStampMembers sets no token, so a member this replay stamped carries only the handout's
        // time.
        auto rs = m_cn.Execute(membersStampedAfter(marked), {Value(e.targetId), Value(knownUntil(e))});
        QList<std::pair<OfflineOutbox::Entry, QDateTime>> members;
        for (; !rs->EOF_(); rs->MoveNext()) {
            const QDateTime when = OfflineClock::dateOf(rs->Fields(QStringLiteral("pickup_code_checked")));
            const Value token = marked ? rs->Fields(QStringLiteral("pickup_token")) : Value();
            const QString tokenText = token.isNull() ? QString() : ValueText(token);
            // Matches the handout's time within precision and has no token, so it is this replay's
            // own member stamp.
            if (std::abs(when.msecsTo(e.handedServer)) <= OfflineClock::kDateTimePrecisionMs && tokenText.isEmpty())
                continue;
            // Carries a token of this desk, a live stamp or another entry, so it is not counted as
            // handed out twice.
            if (m_outbox.ownToken(tokenText))
                continue;
            // Copies the group's entry (desk, times, token) and swaps in the member's id, code and
            // bib for the line.
            OfflineOutbox::Entry m = e;
            m.group = false;
            m.targetId = integer(rs->Fields(QStringLiteral("inscricao_id")));
            const Value code = rs->Fields(QStringLiteral("pickup_code"));
            const Value bib = rs->Fields(QStringLiteral("dorsal_no"));
            m.code = code.isNull() ? QString() : ValueText(code);
            m.bib = bib.isNull() ? QString() : ValueText(bib);
            members.append({m, when});
        }
        // Rows are collected and the recordset closed before the file is written. A failing append
        // throws before markSent, leaving the entry unmarked.
        rs->Close();
        for (const auto& [member, when] : members) {
            const QString reason = OfflineConflictFile::kMemberStampedElsewhere.arg(e.code);
            m_conflicts.append(member, when, reason);
            ++r.conflicts;
            r.outcomes.append({member, false, reason, {}});
        }
        ++r.statements;
        auto bibs = m_cn.Execute(PickupQueries::GroupMemberBibs, {Value(e.targetId)});
        for (; !bibs->EOF_(); bibs->MoveNext()) {
            const Value bib = bibs->Fields(QStringLiteral("dorsal_no"));
            // A member without a bib is listed as N/A.
            outcome.memberBibs << (bib.isNull() ? QStringLiteral("N/A") : ValueText(bib));
        }
    }
    // Marked only after every conflict line and the bib list are in hand.
    m_outbox.markSent(e.seq);
    ++r.sent;
    r.outcomes.append(outcome);
}

// The verdict is Accepted and provisional whatever o.confirmed holds; the target id becomes
// decimal text.
Verdict OfflineReplay::handoutVerdict(const Outcome& o) {
    Verdict v;
    v.kind = Verdict::Kind::Accepted;
    v.provisional = true;
    v.code = o.entry.code;
    v.group = o.entry.group;
    v.id = QString::number(o.entry.targetId);
    v.bib = o.entry.bib;
    v.memberBibs = o.memberBibs;
    return v;
}

OfflineReplay::Report OfflineReplay::run() {
    Report r;
    try {
        // Read once; an entry undone at the desk after this read is caught by markSending(). With
        // no entries, no statement reaches the server.
        const QList<OfflineOutbox::Entry> entries = m_outbox.unsettled();
        if (!entries.isEmpty()) {
            const bool marked = marksStamps(r);
            for (const OfflineOutbox::Entry& e : entries) {
                // Each entry gets its own deadline over all its statements.
                ScopedCallDeadline bound(m_cn, m_limit);
                Row row = readRow(e, marked, r);
                // Only a Sending entry can have landed earlier, so only it is checked before being
                // judged.
                if (e.state == OfflineOutbox::State::Sending && made(row, e, marked)) {
                    // A crash or a lost answer came after the stamp landed.
                    ++r.settledByToken;
                    landed(e, marked, r);
                    continue;
                }
                if (const QString why = refusal(e, row); !why.isEmpty()) {
                    refuse(e, row, why, r);
                    continue;
                }
                // Undone at the desk since the list was read: never sent.
                if (!m_outbox.markSending(e.seq))
                    continue;
                // A changed row means the conditional stamp took it.
                if (send(e, marked, r) > 0) {
                    landed(e, marked, r);
                    continue;
                }
                // Changed between the reading and the stamp.
                row = readRow(e, marked, r);
                if (made(row, e, marked)) {
                    landed(e, marked, r);
                    continue;
                }
                // The stamp changed nothing, yet nothing now refuses it. Throwing leaves the entry
                // Sending so the next run reads the row again.
                const QString why = refusal(e, row);
                if (why.isEmpty())
                    throw AppError(ErrNo::ProviderError,
                                   QStringLiteral("the stamp changed no row and the row is uncollected"));
                refuse(e, row, why, r);
            }
        }
    } catch (const AppError& e) {
        // The entry under way stays as it is: Sending is settled next time.
        r.error = e.description();
        qCWarning(lcOffline) << "the replay stopped:" << e.number() << e.description();
    }
    try {
        // Counted even after a stop. If counting itself fails, remaining is -1 and its error
        // replaces the earlier one, so finished() is false either way.
        r.remaining = m_outbox.unsettledCount();
    } catch (const AppError& e) {
        r.error = e.description();
        r.remaining = -1;
    }
    return r;
}
