/*
 * Decides what a scan shows while no server answers, from the event copy and this desk's outbox. A
 * code is first looked up as a registration, then as a group, at the server time the copy's clock
 * offset gives. Stamped rows and rows this desk already handed out or stamped live count as
 * collected. OfflineDesk then records each accepted scan in the outbox as a provisional handout,
 * refusing the handout if that record fails. noteLive records this desk's live stamps so they
 * count before the copy is refreshed.
 */
#include "offline/OfflineDecision.h"

#include "pickup/DeskScan.h"
#include "offline/OfflineEventCopy.h"
#include "offline/OfflineLogging.h"
#include "report/AppError.h"

namespace OfflineDecision {

// Short: the panel already starts them with "PROVISÓRIO: sem servidor".
const QString kProvisionalRemark = QStringLiteral("Registada neste posto.");
const QString kNoCopyMessage =
    QStringLiteral("Sem ligação ao servidor e sem cópia local do evento: não entregue o dorsal.");
const QString kNotRecordedMessage = QStringLiteral(
    "Sem ligação ao servidor e a entrega provisória não ficou registada: não entregue o dorsal.");
const QString kOwnHandoutRemark = QStringLiteral("neste posto");

namespace {
// Every way of failing to read the copy ends here, with the same operator message; detail carries
// the cause.
OfflineVerdict noCopy(OfflineVerdict out, const QString& detail) {
    out.source = OfflineVerdict::Source::NoCopy;
    out.verdict.kind = Verdict::Kind::Error;
    out.verdict.errorText = kNoCopyMessage;
    out.verdict.detail = detail;
    return out;
}

// This desk's own handout of the row: a provisional one in the outbox, or a
// live stamp it committed (known at once, before the copy is read again).
struct Own {
    std::optional<OfflineOutbox::Entry> handout;
    std::optional<OfflineOutbox::LiveStamp> live;
    explicit operator bool() const { return handout || live; }
    // When both kinds are known, the earlier of the two moments is taken.
    QDateTime when() const {
        if (handout && live)
            return std::min(handout->handedServer, live->stampedServer);
        return handout ? handout->handedServer : live->stampedServer;
    }
};

Own ownOf(const OfflineOutbox& outbox, bool group, qint64 id, std::optional<qint64> groupOf = {}) {
    return Own{outbox.handoutOf(group, id, groupOf), outbox.liveStampOf(group, id, groupOf)};
}

void collected(OfflineVerdict& out, const QDateTime& copyStamp, const Own& own) {
    out.verdict.kind = Verdict::Kind::AlreadyCollected;
    // The copy's stamp is the server's record of the moment; that the
    // handout was this desk's is this desk's own knowledge.
    out.verdict.stampedAt = copyStamp.isValid() ? copyStamp : own.when();
    if (own) {
        out.source = OfflineVerdict::Source::OwnHandout;
        out.verdict.remark = kOwnHandoutRemark;
    }
}
} // namespace

OfflineVerdict decide(const QString& code, OfflineCopyReader& copy, const OfflineOutbox& outbox,
                      const QDateTime& localNow) {
    OfflineVerdict out;
    out.verdict.code = code;
    const std::optional<OfflineEventCopy::State> st = copy.state();
    // A missing or damaged copy gives no verdict from the data; any set-aside name is passed on to
    // the caller.
    if (!st) {
        out.copySetAside = copy.takeSetAside();
        return noCopy(out, QStringLiteral("no usable event copy"));
    }
    out.copyAge = st->serverTime;
    // This is the server time the validity checks go by: the desk's time shifted by the last
    // measured offset.
    const QDateTime serverNow = st->clock.serverTime(localNow);
    try {
        if (const auto r = copy.registration(code, serverNow)) {
            Verdict& v = out.verdict;
            out.targetId = r->id;
            v.id = QString::number(r->id);
            // A cancelled registration returns before the bib and person fields are filled.
            if (r->cancelled) {
                v.kind = Verdict::Kind::Cancelled;
                v.remark = DeskScan::kCancelledMessage;
                return out;
            }
            v.bib = r->bib;
            v.race = r->race;
            v.raceType = r->raceType;
            v.name = r->name;
            v.birthDate = r->birthDate;
            v.email = r->email;
            v.groupName = r->groupName;
            const Own own = ownOf(outbox, false, r->id, r->groupId);
            // The outbox is consulted even when the copy shows no stamp, so a second scan at this
            // desk during an outage reads as already collected.
            if (r->stampedAt.isValid() || own) {
                collected(out, r->stampedAt, own);
                return out;
            }
            v.kind = Verdict::Kind::Accepted;
            v.remark = kProvisionalRemark;
            return out;
        }
        if (const auto g = copy.group(code, serverNow)) {
            Verdict& v = out.verdict;
            out.targetId = g->id;
            v.group = true;
            v.id = QString::number(g->id);
            // Groups have no bib, so the bib field shows a fixed label and raceType carries the
            // group's name.
            v.bib = QStringLiteral("GRUPO");
            v.raceType = g->name;
            const Own own = ownOf(outbox, true, g->id);
            if (g->stampedAt.isValid() || own) {
                collected(out, g->stampedAt, own);
                return out;
            }
            v.kind = Verdict::Kind::Accepted;
            v.remark = kProvisionalRemark;
            return out;
        }
    } catch (const AppError& e) {
        out.copySetAside = copy.takeSetAside();
        return noCopy(out, e.description());
    }
    // Reached only when the copy answered and holds neither a registration nor a group valid for
    // this code.
    out.verdict.kind = Verdict::Kind::NotFound;
    out.verdict.remark = DeskScan::kNotFoundMessage;
    return out;
}

} // namespace OfflineDecision

OfflineDesk::OfflineDesk(OfflineCopyReader& copy, OfflineOutbox& outbox, QString deskName)
    : m_copy(copy), m_outbox(outbox), m_desk(std::move(deskName)) {}

OfflineVerdict OfflineDesk::scan(const QString& code) {
    return scan(code, OfflineClock::localCivilNow());
}

// Only an accepted verdict is written to the outbox. Without a copy state, the server time falls
// back to the desk's time and clockErrorMs is -1.
OfflineVerdict OfflineDesk::scan(const QString& code, const QDateTime& localNow) {
    OfflineVerdict out = OfflineDecision::decide(code, m_copy, m_outbox, localNow);
    if (out.verdict.kind != Verdict::Kind::Accepted)
        return out;
    const std::optional<OfflineEventCopy::State> st = m_copy.state();
    OfflineOutbox::Entry e;
    e.code = code;
    e.group = out.verdict.group;
    // targetId is set on both accepted paths of decide, so dereferencing it here is covered.
    e.targetId = *out.targetId;
    e.bib = out.verdict.bib;
    e.handedLocal = localNow;
    e.handedServer = st ? st->clock.serverTime(localNow) : localNow;
    e.clockErrorMs = st ? st->clock.errorMs : -1;
    e.clockMeasuredAt = st ? st->clock.measuredAt : QDateTime();
    e.desk = m_desk;
    e.copyTime = st ? st->serverTime : QDateTime();
    if (e.group)
        out.verdict.memberBibs = m_copy.memberBibs(e.targetId);
    // If the handout cannot be kept, the accepted verdict is replaced by an error that tells the
    // operator not to hand out the bib. Identifying fields are kept and the handout is cleared.
    try {
        out.handout = m_outbox.append(e);
    } catch (const AppError& err) {
        qCWarning(lcOffline) << "a provisional handout could not be kept:" << err.description();
        Verdict refused;
        refused.code = code;
        refused.group = out.verdict.group;
        refused.id = out.verdict.id;
        refused.bib = out.verdict.bib;
        refused.kind = Verdict::Kind::Error;
        refused.errorText = OfflineDecision::kNotRecordedMessage;
        refused.detail = err.description();
        out.verdict = refused;
        out.source = OfflineVerdict::Source::NotRecorded;
        out.handout.reset();
    }
    return out;
}

void OfflineDesk::noteLive(const Verdict& v) {
    noteLive(v, OfflineClock::localCivilNow());
}

// Only accepted, non-provisional verdicts with a numeric id are recorded. The stamp time is the
// desk's time corrected by the copy's offset when a state exists. A failure to record it is logged
// and otherwise ignored.
void OfflineDesk::noteLive(const Verdict& v, const QDateTime& localNow) {
    bool ok = false;
    const qint64 id = v.id.toLongLong(&ok);
    if (v.kind != Verdict::Kind::Accepted || v.provisional || !ok)
        return;
    const std::optional<OfflineEventCopy::State> st = m_copy.state();
    OfflineOutbox::LiveStamp l;
    l.group = v.group;
    l.targetId = id;
    l.stampedServer = st ? st->clock.serverTime(localNow) : localNow;
    l.token = v.stampToken;
    try {
        m_outbox.noteLiveStamp(l);
    } catch (const AppError& err) {
        qCWarning(lcOffline) << "a live stamp could not be kept for the copy:" << err.description();
    }
}
