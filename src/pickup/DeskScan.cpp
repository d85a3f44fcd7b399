/*
 * Runs one pickup scan or undo against the desk's shared connection and turns the database's
 * answers into a Verdict for others to show and journal. A scan runs the connection check, looks
 * the code up as a registration and then as a group, and refuses cancelled, unknown or already
 * stamped codes. Otherwise it stamps the row: a group in one transaction with its members. A stamp
 * whose answer is lost is kept in m_inDoubt by code, with its token and both clocks, until resolve
 * or a later scan of that code can tell whether it landed. Undo needs the token the handout's
 * stamp carried and restores a group's members as they were before.
 */
#include "pickup/DeskScan.h"

#include "db/Connection.h"
#include "db/OperatorMessages.h"
#include "db/ConnectionCheck.h"
#include "pickup/PickupLogging.h"
#include "pickup/PickupQueries.h"
#include "values/ValueText.h"

#include <QDateTime>
#include <QUuid>

namespace {

// The bib a group verdict carries in place of a runner's bib.
const QString kGroupBib = QStringLiteral("GRUPO");
// Server and desk clocks are read at slightly different moments, and a
// datetime column keeps only 1/300 s: the attempt's span is widened by this.
constexpr qint64 kClockSlackMs = 1500;

// "not NULL and not 0": any other value, of whatever type, cancels.
bool isCancelled(const Value& anulado) {
    // Text is read as a number after trimming, so " 0 " does not cancel while "abc" throws. A
    // Date, or any kind this switch does not list, cancels.
    switch (anulado.kind()) {
    case Value::Kind::Null:
        return false;
    case Value::Kind::Integer:
        return anulado.asInteger() != 0;
    case Value::Kind::Number:
        return anulado.asNumber() != 0;
    case Value::Kind::Boolean:
        return anulado.asBoolean();
    case Value::Kind::Text: {
        bool ok = false;
        const double n = anulado.asText().trimmed().toDouble(&ok);
        if (!ok)
            throw AppError(ErrNo::TypeMismatch, QStringLiteral("Type mismatch"));
        return n != 0;
    }
    case Value::Kind::Date:
        return true;
    }
    return true;
}

// Text must hold year-month-day in its first ten characters and hours:minutes:seconds in the eight
// starting at offset 11; anything after them, such as fractions, is ignored. Any other kind or
// shape throws TypeMismatch.
QDateTime dateOf(const Value& v) {
    if (v.kind() == Value::Kind::Date)
        return v.asDate();
    if (v.kind() == Value::Kind::Text) {
        // Calendar fields as written, tagged as the driver's dates are: a
        // local midnight that did not exist must not move the clock.
        const QString text = v.asText();
        const QDate day = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
        const QTime time = QTime::fromString(text.mid(11, 8), QStringLiteral("HH:mm:ss"));
        if (day.isValid() && time.isValid())
            return QDateTime(day, time, Qt::UTC);
    }
    throw AppError(ErrNo::TypeMismatch, QStringLiteral("Type mismatch"));
}

// The key as plain text: "17", not "17.0".
QString textOf(const Value& v) {
    // 17.0 passes the round trip through qint64 and prints as "17"; 17.5 fails it and goes to
    // ValueText unchanged.
    if (v.kind() == Value::Kind::Number && v.asNumber() == double(qint64(v.asNumber())))
        return QString::number(qint64(v.asNumber()));
    return ValueText(v);
}

// A NULL column becomes an empty field instead of whatever ValueText gives for NULL.
QString shown(const Value& v) {
    return v.isNull() ? QString() : ValueText(v);
}

// A failure after which the statement may still have taken effect on the
// server: the link went, the desk stopped waiting for it, or the driver
// could not say. Only a refusal the server answered with (a deadlock
// victim, a trigger, a constraint, a lock or a read-only file) is known to
// have changed nothing.
bool answerLost(const AppError& e, bool embedded) {
    using OperatorMessages::Fault;
    // A statement given up at its deadline may still reach the server, so it counts as lost even
    // on the embedded engine.
    if (e.number() == kErrStatementGivenUp)
        return true;
    // The embedded engine answers in this process: its failures are answers,
    // and its own checks have already told a write that did not land.
    if (embedded)
        return false;
    // Only the server's answered refusals are known to have changed nothing; every other class,
    // unclassified ones included, is treated as lost.
    switch (OperatorMessages::classify(e.number(), e.description())) {
    case Fault::Deadlock:
    case Fault::Refused:
    case Fault::Busy:
    case Fault::ReadOnly:
    case Fault::FileReplaced:
    case Fault::LoginRefused:
    case Fault::PermissionDenied:
        return false;
    default:
        return true;
    }
}

} // namespace

// Operator texts, as the header lists them.
const QString DeskScan::kCancelledMessage = QStringLiteral("O código está ANULADO! diriga-se às Soluções.");
const QString DeskScan::kNotFoundMessage = QStringLiteral("O código não existe, diriga-se às Soluções.");
const QString DeskScan::kConfirmedRemark =
    QStringLiteral("Entrega confirmada depois de uma falha de ligação.");
const QString DeskScan::kNotStampedMessage =
    QStringLiteral("A ligação caiu e a entrega NÃO ficou registada. Não entregue o dorsal: leia o código de "
                   "novo.");
const QString DeskScan::kUnconfirmedMessage =
    QStringLiteral("Não foi possível confirmar a entrega: o servidor não responde. NÃO entregue o dorsal "
                   "ainda; leia o código de novo quando a ligação voltar.");
const QString DeskScan::kConnectingMessage =
    QStringLiteral("A ligar à base de dados. Leia o código de novo daqui a pouco.");

// A group asks for all its members' bibs back; a single handout names its bib.
QString DeskScan::undoneRemark(const Verdict& handout) {
    if (handout.group)
        return QStringLiteral("Entrega do grupo ANULADA: recolha os dorsais do grupo.");
    return QStringLiteral("Entrega ANULADA: recolha o dorsal ") + handout.bib + QLatin1Char('.');
}
const QString DeskScan::kUndoRefusedMessage =
    QStringLiteral("A entrega não foi anulada: o registo já foi alterado por outro posto ou leitura.");
const QString DeskScan::kUndoUnmarkedMessage =
    QStringLiteral("Esta base de dados não permite anular entregas no posto: chame o técnico.");
const QString DeskScan::kUndoUnconfirmedMessage =
    QStringLiteral("Não foi possível confirmar a anulação: o servidor não responde. Tente anular de novo.");

// The connection is the check's own, so a reconnect made by the check is the one the scan then
// uses.
DeskScan::DeskScan(ConnectionCheck& check, std::chrono::milliseconds scanLimit)
    : m_check(check), m_cn(check.connection()), m_limit(scanLimit) {}

// With the stamp 2000 ms after the server's lookup time and the attempt over 1000 ms after
// lookedUp, the span is 1000 and 2000 <= 1000 + 1500 holds. A stamp 2000 ms before the lookup
// fails the first test. While over is unset, now stands in, so the window keeps growing.
bool DeskScan::Attempt::covers(const QDateTime& stamp, Clock::time_point now) const {
    if (!stamp.isValid() || !serverLookupTime.isValid())
        return false;
    const qint64 sinceLookup = serverLookupTime.msecsTo(stamp);
    if (sinceLookup < -kClockSlackMs)
        return false;
    const Clock::time_point end = over.value_or(now);
    const qint64 span = std::chrono::duration_cast<std::chrono::milliseconds>(end - lookedUp).count();
    return sinceLookup <= span + kClockSlackMs;
}

// While any given-up call still runs, no attempt gets an end, since its statement may yet stamp.
// Otherwise every open attempt ends at now, bounding its window.
void DeskScan::closeAttemptsThatEnded(Clock::time_point now) {
    if (m_cn.givenUpCallsRunning())
        return;
    for (Attempt& a : m_inDoubt)
        if (!a.over)
            a.over = now;
}

// mayWrite is asked only before the scan's first write; m_wrote is set even without a callback,
// and failed reads it to decide whether the server may have been reached.
void DeskScan::claimWrite() {
    if (!m_wrote && m_mayWrite && !m_mayWrite())
        throw Withdrawn{};
    m_wrote = true;
}

// Per-scan state is reset first, so m_found and m_wrote never carry over from an earlier scan.
Verdict DeskScan::scan(const QString& code, std::function<bool()> mayWrite) {
    Verdict v;
    v.code = code;
    m_found = Verdict{};
    m_mayWrite = std::move(mayWrite);
    m_wrote = false;
    try {
        // The probe is bounded like the statements; a reconnect it leads to
        // keeps its own limits, and the statements get theirs afresh after it.
        ScopedCallDeadline probeBound(m_cn, m_limit);
        const CheckResult check = m_check.run();
        // A connection still opening gives the connecting text directly, without passing through
        // failed, so it is never flagged unreachable.
        if (check.kind == CheckResult::Kind::Opening) {
            v.kind = Verdict::Kind::Error;
            v.errorText = kConnectingMessage;
            return v;
        }
        if (!check.proceed())
            throw AppError(ErrNo::ProviderError, check.error);
        return lookUp(code);
    } catch (const AppError& e) {
        return failed(v, e);
    } catch (const Withdrawn&) {
        qCInfo(lcPickup) << "scan of" << code << "withdrawn before its stamp: the desk decided without it";
        v.kind = Verdict::Kind::Error;
        return v;
    } catch (const std::exception& e) {
        // Any other exception is recast as a provider error so failed can build the same kind of
        // verdict.
        return failed(v, AppError(ErrNo::ProviderError, QString::fromLocal8Bit(e.what())));
    }
}

// A fresh verdict is built from v's code, so fields set on v before the failure are dropped except
// the identity recorded in m_found.
Verdict DeskScan::failed(Verdict v, const AppError& e) const {
    qCInfo(lcPickup) << "scan failed:" << e.number() << e.description();
    // A link lost under a statement is news to the status line, which may
    // still say connected; a failed reconnect has already said so itself.
    if (OperatorMessages::classify(e.number(), e.description()) == OperatorMessages::Fault::ConnectionLost)
        m_check.linkLost();
    Verdict out;
    // What the scan had found before it failed, for the journal.
    out.code = v.code;
    // m_found belongs to this scan only when its code matches; scan clears it at the start.
    if (m_found.code == v.code) {
        out.group = m_found.group;
        out.id = m_found.id;
        out.bib = m_found.bib;
    }
    out.kind = Verdict::Kind::Error;
    out.errorText = OperatorMessages::forOperator(e, m_check.standing());
    out.detail = e.description();
    // The flag is set only when no write was sent and a server is named, and only for faults of
    // reaching the server; after any write it stays false.
    if (!m_wrote && !m_check.server().isEmpty()) {
        using OperatorMessages::Fault;
        switch (OperatorMessages::classify(e.number(), e.description())) {
        case Fault::Closed:
        case Fault::NoServer:
        case Fault::NothingListening:
        case Fault::UnknownHost:
        case Fault::LoginTimeout:
        case Fault::ConnectionLost:
            out.unreachable = true;
            break;
        default:
            break;
        }
    }
    return out;
}

bool DeskScan::cancels(const Value& anulado) {
    return isCancelled(anulado);
}

Verdict DeskScan::confirmed(Verdict v) {
    v.kind = Verdict::Kind::Accepted;
    v.confirmedAfterFailure = true;
    v.remark = kConfirmedRemark;
    return v;
}

// One deadline covers the lookup, the stamp and any read-back inside this call.
Verdict DeskScan::lookUp(const QString& code) {
    ScopedCallDeadline bound(m_cn, m_limit);
    Verdict v;
    v.code = code;
    auto rs = m_cn.Execute(PickupQueries::Registration, {Value(code)});
    // Taken as soon as the answer arrives, to pair with the server's clock read in the same query.
    const Clock::time_point answered = Clock::now();
    // No registration row: the recordset is closed before the group query runs on the same
    // connection.
    if (rs->EOF_()) {
        rs->Close();
        return tryGroup(code, v);
    }
    const Value id = rs->Fields(QStringLiteral("inscricao_id"));
    v.id = textOf(id);
    // Recorded before anything else can throw, so a failed scan still journals the id.
    m_found = v;
    // Checked before the other fields are read; a text value that is no number throws here and
    // fails the scan.
    if (isCancelled(rs->Fields(QStringLiteral("anulado")))) {
        v.kind = Verdict::Kind::Cancelled;
        v.remark = kCancelledMessage;
        return v;
    }
    auto f = [&rs](const char* column) { return shown(rs->Fields(QLatin1String(column))); };
    v.bib = f("dorsal_no");
    v.race = f("prova");
    v.raceType = f("prova_tipo");
    v.name = f("nome_union");
    v.birthDate = f("data_nascimento");
    v.email = f("email");
    v.groupName = f("grupo");
    m_found = v;
    const QDateTime serverNow = dateOf(rs->Fields(QStringLiteral("agora")));
    const Value checked = rs->Fields(QStringLiteral("pickup_code_checked"));
    rs->Close();

    // Already stamped may be this desk's own earlier lost stamp: only a registration in doubt with
    // the same id that made this stamp is confirmed, and only after ended attempts are closed so
    // their window is bounded.
    if (!checked.isNull()) {
        const QDateTime when = dateOf(checked);
        closeAttemptsThatEnded(answered);
        const auto doubt = m_inDoubt.constFind(code);
        if (doubt != m_inDoubt.constEnd() && !doubt->group && doubt->id == v.id &&
            doubt->made(readStamp(*doubt), answered)) {
            m_inDoubt.remove(code);
            return confirmed(v);
        }
        v.kind = Verdict::Kind::AlreadyCollected;
        v.stampedAt = when;
        return v;
    }
    // Both clocks of the lookup, so covers can compare the server's stamp time with this desk's
    // elapsed time.
    Attempt attempt;
    attempt.id = v.id;
    attempt.serverLookupTime = serverNow;
    attempt.lookedUp = answered;
    // An earlier attempt whose statement may still be running can beat this one.
    const std::optional<Attempt> earlier =
        m_inDoubt.contains(code) ? std::optional(m_inDoubt.value(code)) : std::nullopt;
    const bool embedded = m_cn.isEmbedded();
    attempt.marked = marksStamps();
    // A fresh token per attempt, so a stamp read back can be told from any earlier attempt's.
    attempt.token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    qint64 stamped = 0;
    claimWrite();
    try {
        if (attempt.marked)
            m_cn.Execute(PickupQueries::StampRegistrationMarked, {Value(attempt.token), id}, &stamped);
        else
            m_cn.Execute(PickupQueries::StampRegistration, {id}, &stamped);
    } catch (const AppError& e) {
        // An answered refusal goes on to failed; a lost answer is settled by resolve, against the
        // earlier attempt in doubt if there is one, since that attempt may be the one that stamps.
        if (!answerLost(e, embedded))
            throw;
        return resolve(v, earlier ? *earlier : attempt, e);
    }
    // An answer arrived, so any doubt for this code is over. The token is kept only when marked,
    // and undo refuses a handout without one.
    m_inDoubt.remove(code);
    if (stamped > 0) {
        v.kind = Verdict::Kind::Accepted;
        v.stampToken = attempt.marked ? attempt.token : QString();
        return v;
    }
    // Another station stamped it between our lookup and our stamp, or the
    // row went away: this bib was not handed out here.
    const Stamp when = readStamp(attempt);
    // A marked earlier attempt compares the row's token with its own; an unmarked one reuses the
    // read already made and judges by its time window.
    if (earlier && earlier->made(earlier->marked ? readStamp(*earlier) : when, Clock::now()))
        return confirmed(v);
    // No stamp time means the row went away; the verdict is rebuilt with only the code, so no
    // stale identity is shown.
    if (!when.when.isValid()) {
        Verdict gone;
        gone.code = code;
        gone.kind = Verdict::Kind::NotFound;
        gone.remark = kNotFoundMessage;
        return gone;
    }
    v.kind = Verdict::Kind::AlreadyCollected;
    v.stampedAt = when.when;
    return v;
}

// Mirrors the registration path, but the stamp and the members' stamps share one transaction.
Verdict DeskScan::tryGroup(const QString& code, Verdict v) {
    auto rs = m_cn.Execute(PickupQueries::Group, {Value(code)});
    const Clock::time_point answered = Clock::now();
    if (rs->EOF_()) {
        v.kind = Verdict::Kind::NotFound;
        v.remark = kNotFoundMessage;
        return v;
    }
    v.group = true;
    const Value groupId = rs->Fields(QStringLiteral("grupo_id"));
    v.id = textOf(groupId);
    v.bib = kGroupBib;
    v.raceType = shown(rs->Fields(QStringLiteral("descrit")));
    m_found = v;
    const QDateTime serverNow = dateOf(rs->Fields(QStringLiteral("agora")));
    const Value checked = rs->Fields(QStringLiteral("pickup_code_checked"));
    rs->Close();
    if (!checked.isNull()) {
        const QDateTime when = dateOf(checked);
        closeAttemptsThatEnded(answered);
        const auto doubt = m_inDoubt.constFind(code);
        // A doubt left by a registration with the same code does not count for a group.
        if (doubt != m_inDoubt.constEnd() && doubt->group && doubt->id == v.id &&
            doubt->made(readStamp(*doubt), answered)) {
            m_inDoubt.remove(code);
            return confirmed(v);
        }
        v.kind = Verdict::Kind::AlreadyCollected;
        v.stampedAt = when;
        return v;
    }

    Attempt attempt;
    attempt.group = true;
    attempt.id = v.id;
    attempt.serverLookupTime = serverNow;
    attempt.lookedUp = answered;
    // Both stamps or neither: a group stamped without its members would be
    // refused as collected at the next scan while its runners stay unstamped.
    qint64 stamped = 0;
    const std::optional<Attempt> earlier =
        m_inDoubt.contains(code) ? std::optional(m_inDoubt.value(code)) : std::nullopt;
    const bool embedded = m_cn.isEmbedded();
    attempt.marked = marksStamps();
    attempt.token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    claimWrite();
    // claimWrite comes before the transaction opens, so a withdrawn scan never leaves one open.
    m_cn.BeginTrans();
    try {
        if (attempt.marked)
            m_cn.Execute(PickupQueries::StampGroupMarked, {Value(attempt.token), groupId}, &stamped);
        else
            m_cn.Execute(PickupQueries::StampGroup, {groupId}, &stamped);
        // When the group row was not stamped, no member is touched and the empty transaction is
        // committed.
        if (stamped > 0) {
            // Read inside the transaction, after the group's row is held:
            // the members it stamps, for the journal's line and, marked, as
            // they were before, for an undo.
            auto members =
                m_cn.Execute(attempt.marked ? PickupQueries::GroupMembersBefore : PickupQueries::GroupMemberBibs,
                             {groupId});
            for (; !members->EOF_(); members->MoveNext()) {
                const Value bib = members->Fields(QStringLiteral("dorsal_no"));
                // A member without a bib is listed as "N/A".
                v.memberBibs << (bib.isNull() ? QStringLiteral("N/A") : ValueText(bib));
                // Members' earlier stamps and tokens are kept only when marked, since only a
                // marked handout can be undone.
                if (attempt.marked) {
                    const Value when = members->Fields(QStringLiteral("pickup_code_checked"));
                    const Value token = members->Fields(QStringLiteral("pickup_token"));
                    v.membersBefore.append({textOf(members->Fields(QStringLiteral("inscricao_id"))),
                                            when.isNull() ? QDateTime() : dateOf(when),
                                            token.isNull() ? QString() : ValueText(token)});
                }
            }
            members->Close();
            if (attempt.marked)
                m_cn.Execute(PickupQueries::StampGroupMembersMarked, {Value(attempt.token), groupId});
            else
                m_cn.Execute(PickupQueries::StampGroupMembers, {groupId});
        }
    } catch (...) {
        // Nothing was committed: a transaction the server still holds for a
        // lost session is rolled back with it.
        try {
            // Rollback only on an open connection; its own failure is logged and the first error
            // is rethrown to scan.
            if (m_cn.State() == adStateOpen)
                m_cn.RollbackTrans();
        } catch (const AppError& e) {
            qCWarning(lcPickup) << "rollback after a failed group stamp failed:" << e.description();
        }
        throw;
    }
    try {
        m_cn.CommitTrans();
    } catch (const AppError& e) {
        // Only the commit's lost answer goes to resolve; failures before it were rolled back and
        // changed nothing.
        if (!answerLost(e, embedded))
            throw;
        return resolve(v, earlier ? *earlier : attempt, e);
    }
    m_inDoubt.remove(code);
    if (stamped > 0) {
        v.kind = Verdict::Kind::Accepted;
        v.stampToken = attempt.marked ? attempt.token : QString();
        return v;
    }
    const Stamp when = readStamp(attempt);
    if (earlier && earlier->made(earlier->marked ? readStamp(*earlier) : when, Clock::now()))
        return confirmed(v);
    if (!when.when.isValid()) {
        Verdict gone;
        gone.code = code;
        gone.kind = Verdict::Kind::NotFound;
        gone.remark = kNotFoundMessage;
        return gone;
    }
    v.kind = Verdict::Kind::AlreadyCollected;
    v.stampedAt = when.when;
    return v;
}

Verdict DeskScan::undo(const Verdict& handout) {
    // The handout is copied with its provisional, search and confirmation flags and its detail
    // cleared; refused carries just its identity.
    Verdict v = handout;
    v.provisional = false;
    v.foundBySearch = false;
    v.confirmedAfterFailure = false;
    v.detail.clear();
    Verdict refused;
    refused.code = handout.code;
    refused.group = handout.group;
    refused.id = handout.id;
    refused.bib = handout.bib;
    refused.kind = Verdict::Kind::Error;
    // Without a token nothing can prove the row is still this handout's, so the database is not
    // touched.
    if (handout.stampToken.isEmpty()) {
        refused.errorText = kUndoUnmarkedMessage;
        return refused;
    }
    try {
        ScopedCallDeadline probeBound(m_cn, m_limit);
        const CheckResult check = m_check.run();
        // Unlike scan, a connection still opening is a failure here and ends in the unconfirmed
        // text.
        if (!check.proceed() || check.kind == CheckResult::Kind::Opening)
            throw AppError(ErrNo::ProviderError,
                           check.error.isEmpty() ? QStringLiteral("a connection is opening") : check.error);
        ScopedCallDeadline bound(m_cn, m_limit);
        // No row matched the token. If the row now has neither a stamp time nor a token, an
        // earlier lost undo of ours cleared it and this ends as Undone.
        if (!undoRows(handout)) {
            // An earlier undo of ours whose answer was lost may have done it:
            // nobody else clears a token.
            Attempt a;
            a.group = handout.group;
            a.id = handout.id;
            a.marked = true;
            const Stamp now = readStamp(a);
            if (now.when.isValid() || !now.token.isEmpty()) {
                refused.errorText = kUndoRefusedMessage;
                return refused;
            }
        }
    } catch (const AppError& e) {
        qCInfo(lcPickup) << "undo of" << handout.code << "failed:" << e.number() << e.description();
        if (OperatorMessages::classify(e.number(), e.description()) == OperatorMessages::Fault::ConnectionLost)
            m_check.linkLost();
        refused.errorText = kUndoUnconfirmedMessage;
        refused.detail = e.description();
        return refused;
    }
    v.kind = Verdict::Kind::Undone;
    v.remark = undoneRemark(handout);
    return v;
}

// True only when the single or group row still carried the token; for a group, members are
// restored only after that.
bool DeskScan::undoRows(const Verdict& handout) {
    const Value token(handout.stampToken);
    qint64 changed = 0;
    if (!handout.group) {
        m_cn.Execute(PickupQueries::UndoRegistration, {Value(handout.id), token}, &changed);
        return changed > 0;
    }
    m_cn.BeginTrans();
    try {
        m_cn.Execute(PickupQueries::UndoGroup, {Value(handout.id), token}, &changed);
        if (changed > 0) {
            for (const Verdict::MemberStamp& m : handout.membersBefore) {
                // Values go in the order stampedAt, member token, member id, handout token,
                // leaving out what is absent; a member that had no stamp and no token passes only
                // its id and the handout token. restoreMember is chosen by the same two presences.
                QList<Value> values;
                if (m.stampedAt.isValid())
                    values.emplace_back(m.stampedAt);
                if (!m.token.isEmpty())
                    values.emplace_back(m.token);
                values.emplace_back(m.id);
                values.push_back(token);
                m_cn.Execute(PickupQueries::restoreMember(m.stampedAt.isValid(), !m.token.isEmpty()), values);
            }
        }
    } catch (...) {
        try {
            if (m_cn.State() == adStateOpen)
                m_cn.RollbackTrans();
        } catch (const AppError& e) {
            qCWarning(lcPickup) << "rollback after a failed undo failed:" << e.description();
        }
        throw;
    }
    // A failed commit is not rolled back here; it reaches undo's catch as unconfirmed.
    m_cn.CommitTrans();
    return changed > 0;
}

// A missing row gives an empty Stamp, whose invalid time reads as unstamped.
DeskScan::Stamp DeskScan::readStamp(const Attempt& attempt) {
    Stamp found;
    if (attempt.marked) {
        auto rs = m_cn.Execute(attempt.group ? PickupQueries::GroupStampAndToken
                                             : PickupQueries::RegistrationStampAndToken,
                               {Value(attempt.id)});
        if (!rs->EOF_()) {
            const Value when = rs->Fields(QStringLiteral("pickup_code_checked"));
            const Value token = rs->Fields(QStringLiteral("pickup_token"));
            if (!when.isNull())
                found.when = dateOf(when);
            if (!token.isNull())
                found.token = ValueText(token);
        }
        return found;
    }
    auto rs = m_cn.Execute(attempt.group ? PickupQueries::GroupCheckedTime : PickupQueries::RegistrationCheckedTime,
                           {Value(attempt.id)});
    const Value when = rs->EOF_() ? Value() : rs->Fields(QStringLiteral("pickup_code_checked"));
    if (!when.isNull())
        found.when = dateOf(when);
    return found;
}

bool DeskScan::Attempt::made(const Stamp& stamp, Clock::time_point now) const {
    // Unstamped is never this attempt's, even when marked.
    if (!stamp.when.isValid())
        return false;
    // The token settles it where the database keeps one; the time span is
    // the fallback.
    if (marked)
        return stamp.token == token;
    return covers(stamp.when, now);
}

bool DeskScan::marksStamps() {
    // The answer is cached per openCount, so each new open of the connection asks again.
    const int opens = m_cn.openCount();
    if (opens == m_markedForOpen)
        return m_marked;
    try {
        m_cn.Execute(PickupQueries::TokenColumns);
        m_marked = true;
    } catch (const AppError& e) {
        // A lost answer that is not Unexpected throws, since it tells nothing about the columns;
        // an answered refusal or an Unexpected fault means no tokens.
        if (answerLost(e, m_cn.isEmbedded()) &&
            OperatorMessages::classify(e.number(), e.description()) != OperatorMessages::Fault::Unexpected)
            throw;
        qCInfo(lcPickup) << "the database keeps no stamp tokens; lost answers are settled by time:"
                         << e.description();
        m_marked = false;
    }
    m_markedForOpen = opens;
    return m_marked;
}

Verdict DeskScan::resolve(Verdict v, Attempt attempt, const AppError& why) {
    const Clock::time_point failedAt = Clock::now();
    // The attempt ends now unless a given-up call still runs; then closeAttemptsThatEnded ends it
    // later.
    if (!m_cn.givenUpCallsRunning())
        attempt.over = failedAt;
    qCWarning(lcPickup).noquote() << "the stamp's answer for" << (attempt.group ? "group" : "registration")
                                  << attempt.id << "was lost (" << why.number() << why.description()
                                  << "); finding out whether it committed";
    // Replaces any earlier doubt for this code, so the kept attempt is the one passed in.
    m_inDoubt.insert(v.code, attempt);

    Verdict doubt = v;
    doubt.kind = Verdict::Kind::InDoubt;
    doubt.errorText = kUnconfirmedMessage;
    doubt.detail = why.description();

    std::optional<Stamp> stamp;
    try {
        // The scan's own bound is spent; the reconnect keeps its own limits.
        if (m_check.run().proceed() && m_cn.State() == adStateOpen) {
            ScopedCallDeadline bound(m_cn, m_limit);
            stamp = readStamp(attempt);
        }
    } catch (const AppError& e) {
        qCWarning(lcPickup) << "could not read the stamp back:" << e.number() << e.description();
    }
    // Unreadable: the attempt stays in doubt for a later scan of the same code to settle.
    if (!stamp)
        return doubt;

    const Clock::time_point now = Clock::now();
    closeAttemptsThatEnded(now);
    // The stored copy, which closeAttemptsThatEnded may have just ended; the local attempt is not
    // updated.
    Attempt& kept = m_inDoubt[v.code];
    if (!stamp->when.isValid()) {
        // Unstamped while a given-up statement may still reach the server
        // proves nothing yet.
        if (!kept.over)
            return doubt;
        // Unstamped after the attempt is over: it cannot land now, so the doubt is dropped and the
        // desk is told to scan again.
        m_inDoubt.remove(v.code);
        Verdict notStamped;
        notStamped.code = v.code;
        notStamped.group = v.group;
        notStamped.id = v.id;
        notStamped.kind = Verdict::Kind::Error;
        notStamped.errorText = kNotStampedMessage;
        notStamped.detail = why.description();
        return notStamped;
    }
    // Stamped: ours is confirmed, anything else is another desk's handout with its time.
    const bool ours = kept.made(*stamp, now);
    m_inDoubt.remove(v.code);
    if (ours) {
        qCInfo(lcPickup) << "the lost stamp had committed";
        return confirmed(v);
    }
    v.kind = Verdict::Kind::AlreadyCollected;
    v.stampedAt = stamp->when;
    return v;
}
