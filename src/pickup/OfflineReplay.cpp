/*
 * Writes provisional handouts from the outbox back to the server, and records in a CSV file those
 * it cannot stamp. run takes the unsettled entries in order and asks once, through marksStamps,
 * whether the server keeps stamp tokens. For each entry it either checks the row of an entry
 * already Sending with readStamp and made, or marks the entry Sending before send issues the
 * conditional UPDATE. A stamp found on the server goes through landed, which reports group members
 * stamped later and marks the entry Sent. A row stamped by someone else, or gone, goes through
 * settle into OfflineConflictFile and is marked so in the outbox. Every step adds to one Report,
 * and an AppError stops the loop with the entry under way left as it is.
 */
#include "pickup/OfflineReplay.h"

#include "db/Connection.h"
#include "pickup/Journal.h"
#include "pickup/OfflineClock.h"
#include "pickup/OfflineLogging.h"
#include "pickup/OfflineSqlite.h"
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

// Each stamp only touches a row whose pickup_code_checked is still NULL, so a replayed or late
// stamp changes no row where any desk has already stamped; send returns the affected-row count to
// tell whether it landed.
const QString kStampRegistration = QStringLiteral(
    "UPDATE tbMaratonas_Inscricoes SET pickup_code_checked = ?, pickup_token = ? WHERE inscricao_id = ? AND "
    "pickup_code_checked IS NULL");
// The Unmarked forms are used when marksStamps finds no token columns; the handout's time alone
// then tells this desk's stamp apart.
const QString kStampRegistrationUnmarked =
    QStringLiteral("UPDATE tbMaratonas_Inscricoes SET pickup_code_checked = ? WHERE inscricao_id = ? AND "
                   "pickup_code_checked IS "
                   "NULL");
const QString kStampGroup = QStringLiteral(
    "UPDATE tbMaratonas_Grupos SET pickup_code_checked = ?, pickup_token = ? WHERE grupo_id = ? AND "
    "pickup_code_checked IS NULL");
const QString kStampGroupUnmarked = QStringLiteral("UPDATE tbMaratonas_Grupos SET pickup_code_checked = ? "
                                                   "WHERE grupo_id = ? AND pickup_code_checked IS NULL");
// As the live group stamp, which also restamps members collected earlier on
// their own codes; a member stamped after this handout was handed out by
// someone else meanwhile and keeps that stamp.
const QString kStampMembers = QStringLiteral("UPDATE tbMaratonas_Inscricoes SET pickup_code_checked = ? "
                                             "WHERE grupo_id = ? AND (pickup_code_checked IS "
                                             "NULL OR pickup_code_checked <= ?)");

// Members whose stamp is later than the bound landed passes (the handout's time plus the DATETIME
// precision), in registration id order.
const QString kMembersStampedAfter =
    QStringLiteral("SELECT inscricao_id, pickup_code, dorsal_no, pickup_code_checked FROM "
                   "tbMaratonas_Inscricoes WHERE grupo_id = ? "
                   "AND pickup_code_checked > ? ORDER BY inscricao_id");


// Millisecond text for the conflicts file; an invalid time, as for a row that is gone, becomes an
// empty field.
QString timeText(const QDateTime& t) {
    return t.isValid() ? t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) : QString();
}

} // namespace

// Reasons for the motivo column; kMemberStampedElsewhere takes the group's code through arg in
// landed.
const QString OfflineConflictFile::kStampedElsewhere = QStringLiteral("já entregue noutro posto");
const QString OfflineConflictFile::kRowGone = QStringLiteral("já não existe no servidor");
const QString OfflineConflictFile::kMemberStampedElsewhere =
    QStringLiteral("membro do grupo %1, já entregue noutro posto");

OfflineConflictFile::OfflineConflictFile(QString folder) : m_folder(std::move(folder)) {}

QString OfflineConflictFile::path() const {
    return QDir(m_folder).filePath(QStringLiteral("offline-conflicts.csv"));
}

QStringList OfflineConflictFile::header() {
    return {QStringLiteral("codigo"),
            QStringLiteral("dorsal"),
            QStringLiteral("inscricao"),
            QStringLiteral("grupo"),
            QStringLiteral("posto"),
            QStringLiteral("entregue_neste_posto"),
            QStringLiteral("carimbo_servidor"),
            QStringLiteral("motivo")};
}

// Fields in header order: the target id goes to inscricao or to grupo by e.group, and the other
// column stays empty.
QStringList OfflineConflictFile::fields(const OfflineOutbox::Entry& e, const QDateTime& otherStamp,
                                        const QString& reason) {
    const QString id = QString::number(e.targetId);
    return {e.code,
            e.bib,
            e.group ? QString() : id,
            e.group ? id : QString(),
            e.desk,
            timeText(e.handedServer),
            timeText(otherStamp),
            reason};
}

void OfflineConflictFile::append(const OfflineOutbox::Entry& e, const QDateTime& otherStamp,
                                 const QString& reason) {
    // The folder is made on each append, and every failure throws, so the caller's marking of the
    // outbox entry after append is skipped.
    if (!QDir().mkpath(m_folder))
        throw AppError(ErrNo::PathNotFound, QStringLiteral("%1: the folder cannot be made").arg(m_folder));
    const QByteArray file = QFile::encodeName(path());
    const int fd = ::open(file.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, Journal::kFileMode);
    if (fd < 0)
        throw AppError(ErrNo::PathFileAccess,
                       QStringLiteral("%1: %2").arg(path(), QString::fromLocal8Bit(std::strerror(errno))));
    struct stat st {};
    QByteArray bytes;
    // An empty file, new or left empty, gets the byte-order mark and the header in the same write
    // as the first line.
    if (::fstat(fd, &st) == 0 && st.st_size == 0)
        bytes = QByteArray("\xEF\xBB\xBF") + Journal::csvLine(header());
    bytes += Journal::csvLine(fields(e, otherStamp, reason));
    // One write on an O_APPEND descriptor, so header and line land together at the end of whatever
    // the file holds.
    const ssize_t n = ::write(fd, bytes.constData(), size_t(bytes.size()));
    // errno is kept before fsync, ftruncate or close can change it.
    const int error = errno;
    // The line counts as written only once it is whole and fsync has put it on disk, since the
    // entry is marked right after; writing 120 of 140 bytes gives whole false.
    const bool whole = n == ssize_t(bytes.size()) && ::fsync(fd) == 0;
    // A partial line is cut back to the size read before the write, so the next append starts on a
    // line boundary.
    if (!whole && n > 0 && ::ftruncate(fd, st.st_size) != 0)
        qCWarning(lcOffline) << "conflicts file: a cut line could not be taken back";
    ::close(fd);
    // A short write that set no error is reported as ENOSPC; a failed one with the kept errno.
    if (!whole)
        throw AppError(ErrNo::PathFileAccess,
                       QStringLiteral("%1: %2").arg(
                           path(), QString::fromLocal8Bit(std::strerror(n < 0 ? error : ENOSPC))));
}

OfflineReplay::OfflineReplay(Connection& cn, OfflineOutbox& outbox, OfflineConflictFile& conflicts,
                             std::chrono::milliseconds callLimit)
    : m_cn(cn), m_outbox(outbox), m_conflicts(conflicts), m_limit(callLimit) {}

// Probes for the token columns; the probe counts as one statement and, when it fails, the
// follow-up query as a second.
bool OfflineReplay::marksStamps(Report& r) {
    ScopedCallDeadline bound(m_cn, m_limit);
    ++r.statements;
    try {
        m_cn.Execute(PickupQueries::TokenColumns);
        return true;
    } catch (const AppError& e) {
        // The columns are missing only if the server still answers.
        ++r.statements;
        // If this plain query throws as well, the AppError reaches run and stops the replay, so a
        // server that does not answer is not taken for one without the columns.
        m_cn.Execute(QStringLiteral("SELECT GETDATE() AS agora"));
        qCInfo(lcOffline) << "the server keeps no stamp tokens; replayed stamps are told by their time:"
                          << e.description();
        return false;
    }
}

// No row leaves exists false; a NULL pickup_code_checked leaves when invalid, meaning uncollected;
// the token is read only when marked.
OfflineReplay::Stamp OfflineReplay::readStamp(const OfflineOutbox::Entry& e, bool marked, Report& r) {
    const QString& sql =
        marked ? (e.group ? PickupQueries::GroupStampAndToken : PickupQueries::RegistrationStampAndToken)
               : (e.group ? PickupQueries::GroupCheckedTime : PickupQueries::RegistrationCheckedTime);
    ++r.statements;
    auto rs = m_cn.Execute(sql, {Value(e.targetId)});
    Stamp s;
    if (rs->EOF_())
        return s;
    s.exists = true;
    const Value when = rs->Fields(QStringLiteral("pickup_code_checked"));
    if (!when.isNull())
        s.when = OfflineClock::dateOf(when);
    if (marked) {
        const Value token = rs->Fields(QStringLiteral("pickup_token"));
        if (!token.isNull())
            s.token = ValueText(token);
    }
    return s;
}

// With tokens, the stamp is this entry's only if the token matches; without them, a stamp within
// kDateTimePrecisionMs of the handout's server time, either way, is taken as this one.
bool OfflineReplay::made(const Stamp& s, const OfflineOutbox::Entry& e, bool marked) {
    if (!s.when.isValid())
        return false;
    if (marked)
        return s.token == e.token;
    return std::abs(s.when.msecsTo(e.handedServer)) <= OfflineClock::kDateTimePrecisionMs;
}

// Returns the rows the stamp changed: 0 means the row was already stamped or is gone, which run
// tells apart by reading the row.
qint64 OfflineReplay::send(const OfflineOutbox::Entry& e, bool marked, Report& r) {
    const Value when(e.handedServer);
    const Value id(e.targetId);
    qint64 stamped = 0;
    if (!e.group) {
        ++r.statements;
        if (marked)
            m_cn.Execute(kStampRegistration, {when, Value(e.token), id}, &stamped);
        else
            m_cn.Execute(kStampRegistrationUnmarked, {when, id}, &stamped);
        return stamped;
    }
    // Both stamps or neither, as the live group path.
    m_cn.BeginTrans();
    try {
        ++r.statements;
        if (marked)
            m_cn.Execute(kStampGroup, {when, Value(e.token), id}, &stamped);
        else
            m_cn.Execute(kStampGroupUnmarked, {when, id}, &stamped);
        // Members are restamped only when the group row itself was stamped, so a group stamped
        // elsewhere leaves its members as they are.
        if (stamped > 0) {
            ++r.statements;
            // when goes in twice: as the new stamp and as the bound up to which a member's earlier
            // stamp is replaced.
            m_cn.Execute(kStampMembers, {when, id, when});
        }
    } catch (...) {
        // A failure rolls back while the connection is still open; a failed rollback is only
        // logged, and the first exception is rethrown to run.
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

// The conflicts line is written before the outbox is marked, so if append throws the entry stays
// unsettled and is settled again on the next run.
void OfflineReplay::settle(const OfflineOutbox::Entry& e, const Stamp& s, Report& r) {
    if (!s.exists) {
        m_conflicts.append(e, QDateTime(), OfflineConflictFile::kRowGone);
        m_outbox.markGone(e.seq);
        ++r.gone;
        qCWarning(lcOffline) << "a provisional handout's row is gone from the server: entry" << e.seq;
        return;
    }
    m_conflicts.append(e, s.when, OfflineConflictFile::kStampedElsewhere);
    // The other desk's stamp time is kept with the conflict.
    m_outbox.markConflict(e.seq, s.when);
    ++r.conflicts;
    qCWarning(lcOffline) << "a provisional handout was collected at another desk too: entry" << e.seq;
}

void OfflineReplay::landed(const OfflineOutbox::Entry& e, Report& r) {
    if (e.group) {
        // Members another desk handed out on their own codes after this
        // group's handout kept their stamps: each is a bib handed out twice.
        // A member stamped by this replay carries the handout's time, which
        // a DATETIME may have rounded up by its precision.
        ++r.statements;
        auto rs = m_cn.Execute(
            kMembersStampedAfter,
            {Value(e.targetId), Value(e.handedServer.addMSecs(OfflineClock::kDateTimePrecisionMs))});
        QList<std::pair<OfflineOutbox::Entry, QDateTime>> members;
        for (; !rs->EOF_(); rs->MoveNext()) {
            // Each member line copies the group's entry (desk, handout time, token) with the
            // member's id, code and bib, and group cleared so fields puts the id under inscricao.
            OfflineOutbox::Entry m = e;
            m.group = false;
            const Value id = rs->Fields(QStringLiteral("inscricao_id"));
            // The id may come back as an integer or as a numeric value, and both are taken.
            m.targetId = id.kind() == Value::Kind::Integer ? id.asInteger() : qint64(id.numeric());
            const Value code = rs->Fields(QStringLiteral("pickup_code"));
            const Value bib = rs->Fields(QStringLiteral("dorsal_no"));
            m.code = code.isNull() ? QString() : ValueText(code);
            m.bib = bib.isNull() ? QString() : ValueText(bib);
            members.append({m, OfflineClock::dateOf(rs->Fields(QStringLiteral("pickup_code_checked")))});
        }
        // Each member line counts as a conflict, yet the group entry itself is still marked Sent
        // below.
        for (const auto& [member, when] : members) {
            m_conflicts.append(member, when, OfflineConflictFile::kMemberStampedElsewhere.arg(e.code));
            ++r.conflicts;
        }
    }
    // markSent comes after the member lines, so if writing them fails the entry stays Sending; the
    // next run finds its stamp and writes the member lines again.
    m_outbox.markSent(e.seq);
    ++r.sent;
}

OfflineReplay::Report OfflineReplay::run() {
    Report r;
    try {
        const QList<OfflineOutbox::Entry> entries = m_outbox.unsettled();
        if (!entries.isEmpty()) {
            // Asked only when there is something to replay, and once for the whole run.
            const bool marked = marksStamps(r);
            for (const OfflineOutbox::Entry& e : entries) {
                // The deadline covers every statement sent for this one entry.
                ScopedCallDeadline bound(m_cn, m_limit);
                // A Sending entry may already have landed, so its row is read before anything is
                // sent.
                if (e.state == OfflineOutbox::State::Sending) {
                    const Stamp s = readStamp(e, marked, r);
                    if (made(s, e, marked)) {
                        ++r.settledByToken;
                        landed(e, r);
                        continue;
                    }
                    // A row that is gone, or stamped but not by this entry, is a conflict; only an
                    // existing uncollected row falls through to a fresh send.
                    if (!s.exists || s.when.isValid()) {
                        settle(e, s, r);
                        continue;
                    }
                    // Uncollected: the earlier attempt did not land; send it again.
                } else {
                    // Made Sending before the stamp goes out, so a crash between the two is
                    // settled by reading the row next time.
                    m_outbox.markSending(e.seq);
                }
                if (send(e, marked, r) > 0) {
                    landed(e, r);
                    continue;
                }
                // No row changed: the row is read again, since the stamp may be this entry's own
                // from an earlier attempt, or another desk's.
                const Stamp s = readStamp(e, marked, r);
                if (made(s, e, marked)) {
                    landed(e, r);
                    continue;
                }
                // An existing row still uncollected after a stamp that changed nothing fits no
                // case, so the run stops instead of marking the entry.
                if (s.exists && !s.when.isValid())
                    throw AppError(ErrNo::ProviderError,
                                   QStringLiteral("the stamp changed no row and the row is uncollected"));
                settle(e, s, r);
            }
        }
    } catch (const AppError& e) {
        // The entry under way stays as it is: Sending is settled next time.
        r.error = e.description();
        qCWarning(lcOffline) << "the replay stopped:" << e.number() << e.description();
    }
    try {
        // remaining is counted even after an error; it is -1 if even the count fails, so
        // finished() is false either way.
        r.remaining = m_outbox.unsettledCount();
    } catch (const AppError& e) {
        r.error = e.description();
        r.remaining = -1;
    }
    return r;
}
