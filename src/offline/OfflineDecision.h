#pragma once

#include "offline/OfflineClock.h"
#include "offline/OfflineOutbox.h"
#include "pickup/Verdict.h"

#include <QDateTime>
#include <QString>
#include <optional>

class OfflineCopyReader;

// A verdict given from the desk's event copy while no server answers. The
// Verdict inside is what the panel shows and the journal keeps (the desk
// marks it provisional); where it came from is carried beside it.
struct OfflineVerdict {
    enum class Source {
        Copy,        // decided from the copy's row
        OwnHandout,  // already collected by this desk: a provisional handout or a live stamp it committed
        NoCopy,      // no usable copy: nothing may be handed out
        NotRecorded, // accepted by the copy, but the outbox could not keep it: nothing may be handed out
    };
    Verdict verdict;
    Source source = Source::Copy;
    std::optional<qint64> targetId; // registration or group id
    QDateTime copyAge;              // server time of the copy's last take or refresh
    // Accepted: the handout as the outbox keeps it (already durable).
    std::optional<OfflineOutbox::Entry> handout;
    // NoCopy: the copy was found damaged and set aside under this name; the
    // desk takes a new one at once.
    QString copySetAside;
};

namespace OfflineDecision {
// The operator's texts of provisional verdicts.
extern const QString kProvisionalRemark;  // accepted
extern const QString kNoCopyMessage;      // no copy
extern const QString kNotRecordedMessage; // the outbox failed
extern const QString kOwnHandoutRemark;   // collected at this desk while offline

// Decides a scanned code (blanks around it already removed) from the copy
// and this desk's own provisional handouts, as the live scan would from the
// server: a valid registration with the code first (cancelled, collected by
// the copy's stamp or by this desk's handout of it or of its group, else
// accepted), then a valid group, else not found (unknown or expired).
// Validity is judged at the server's time now, the desk's clock corrected by
// the copy's clock offset. Decides only: nothing is written.
OfflineVerdict decide(const QString& code, OfflineCopyReader& copy, const OfflineOutbox& outbox,
                      const QDateTime& localNow);
} // namespace OfflineDecision

// What the scan path calls when no server answers: decides, and for an
// accepted code writes the handout to the outbox before returning, so the
// verdict is shown only once the handout is durable.
class OfflineDesk {
public:
    OfflineDesk(OfflineCopyReader& copy, OfflineOutbox& outbox, QString deskName);
    OfflineVerdict scan(const QString& code);
    OfflineVerdict scan(const QString& code, const QDateTime& localNow);
    // A live stamp of this desk has committed: it is kept at once, so that a
    // provisional verdict on it is "neste posto" before the copy is read
    // again. Its time is this desk's clock on the copy's server clock.
    void noteLive(const Verdict& accepted);
    void noteLive(const Verdict& accepted, const QDateTime& localNow);

private:
    OfflineCopyReader& m_copy;
    OfflineOutbox& m_outbox;
    QString m_desk;
};
