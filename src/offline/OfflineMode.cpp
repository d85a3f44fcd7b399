#include "offline/OfflineMode.h"

#include "db/Connection.h"
#include "db/ConnectionCheck.h"
#include "db/JobThread.h"
#include "offline/OfflineCopyKeeper.h"
#include "offline/OfflineDecision.h"
#include "offline/OfflineEventCopy.h"
#include "offline/OfflineLogging.h"
#include "offline/OfflineOutbox.h"
#include "pickup/DeskFiles.h"
#include "report/AppError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace {
enum Gate : int { Open = 0, Writing = 1, GivenUp = 2 };
} // namespace

// The files and the objects that use them. The outbox may be used from any
// thread; the reader and the decision only on `thread`; the conflicts file
// only by the replay, on the desk's thread.
struct OfflineMode::Parts {
    Parts(const Setup& s, std::unique_ptr<DeskFiles::Lock> held)
        : lock(std::move(held)), outbox(OfflineOutbox::defaultPath(s.folder)), conflicts(s.folder),
          reader(OfflineEventCopy::defaultPath(s.folder)), desk(reader, outbox, s.deskName),
          keeper(OfflineEventCopy::defaultPath(s.folder), s.connectionString, s.copyPeriod, s.retryPeriod),
          searchReader(OfflineEventCopy::defaultPath(s.folder)) {
        thread.start("pickup-offline");
        searchThread.start("pickup-search");
    }
    ~Parts() {
        searchThread.stopAndJoin();
        thread.stopAndJoin();
    }

    std::unique_ptr<DeskFiles::Lock> lock; // no other station writes or replays this outbox
    OfflineOutbox outbox;
    OfflineConflictFile conflicts;
    OfflineCopyReader reader;
    OfflineDesk desk;
    OfflineCopyKeeper keeper;
    OfflineCopyReader searchReader; // used on searchThread only
    std::atomic<quint64> searchSerial{0};
    JobThread searchThread;
    JobThread thread; // last: joined before the rest goes
};

bool OfflineMode::LiveScan::claim() const {
    if (!m_gate)
        return true;
    int open = Gate::Open;
    return m_gate->compare_exchange_strong(open, Gate::Writing);
}

OfflineMode::OfflineMode(Setup setup, DeskSide desk, QObject* parent)
    : QObject(parent), m_desk(std::move(desk)), m_switchAfter(setup.switchAfter) {
    QDir().mkpath(setup.folder);
    auto lock = std::make_unique<DeskFiles::Lock>(setup.folder);
    if (!lock->held()) {
        m_problem = lock->problem();
        // For the status line, once it listens.
        QTimer::singleShot(0, this, [this] { Q_EMIT statusChanged(); });
        return;
    }
    m_parts = std::make_unique<Parts>(setup, std::move(lock));
    m_switch.setSingleShot(true);
    m_switch.setInterval(m_switchAfter);
    connect(&m_switch, &QTimer::timeout, this, [this] { switchToCopy(); });
    connect(&m_parts->keeper, &OfflineCopyKeeper::updated, this, [this](bool answered) {
        if (answered) {
            m_serverSeen = true;
            m_copySetAside = m_parts->keeper.setAside();
            maybeReconcile();
        }
        Q_EMIT statusChanged();
    });
    // Handouts a server never got, from before a crash or a close: nothing
    // goes to a server before they do.
    try {
        m_waiting = m_parts->outbox.unsettledCount();
    } catch (const AppError& e) {
        qCWarning(lcOffline) << "the outbox cannot be read:" << e.description();
    }
    m_conflicts = m_parts->conflicts.records();
    if (m_waiting > 0) {
        qCInfo(lcOffline) << m_waiting << "provisional handout(s) wait from before: the desk starts from its copy";
        enter();
    }
    // The keeper's first take waits for the server pick and the window's
    // first frame (serverPicked), or for the mode to be entered.
}

OfflineMode::~OfflineMode() = default;

OfflineMode::LiveScan OfflineMode::liveStarted(const QString& code) {
    LiveScan scan;
    if (!m_parts)
        return scan;
    scan.m_gate = std::make_shared<std::atomic<int>>(Gate::Open);
    m_gate = scan.m_gate;
    m_current = code;
    ++m_liveRunning;
    // A copy to decide from makes the wait for the server short.
    if (m_parts->keeper.copyAge().isValid())
        m_switch.start();
    return scan;
}

void OfflineMode::switchToCopy() {
    if (!m_desk.scanning() || m_active || !m_gate)
        return;
    int open = Gate::Open;
    // A scan that has sent its stamp is waited for: its stamp may commit.
    if (!m_gate->compare_exchange_strong(open, Gate::GivenUp))
        return;
    qCWarning(lcOffline) << "no answer from the server within" << m_switch.interval()
                         << "ms: the desk decides from its copy";
    enter();
    decide(m_current);
}

bool OfflineMode::liveFinished(const Verdict& v, const LiveScan& scan) {
    if (!m_parts || !scan.m_gate)
        return true;
    --m_liveRunning;
    if (scan.m_gate->load() == Gate::GivenUp) {
        // Its verdict was given from the copy; it wrote nothing. A verdict
        // in the end: the server is back.
        if (v.kind != Verdict::Kind::Error)
            m_serverSeen = true;
        maybeReconcile();
        return false;
    }
    m_switch.stop();
    m_gate.reset();
    m_current.clear();
    // A live stamp committed: the desk's copy knows it at once, off this thread.
    if (v.kind == Verdict::Kind::Accepted)
        m_parts->thread.post([parts = m_parts.get(), v] { parts->desk.noteLive(v); });
    if (v.kind == Verdict::Kind::Error && v.unreachable && m_parts->keeper.copyAge().isValid()) {
        qCWarning(lcOffline) << "no server answers:" << v.detail << "- the desk decides from its copy";
        enter();
        decide(v.code);
        return false;
    }
    return true;
}

void OfflineMode::decide(const QString& code) {
    QPointer<OfflineMode> self(this);
    Parts* parts = m_parts.get();
    parts->thread.post([self, parts, code] {
        OfflineVerdict out = parts->desk.scan(code);
        int waiting = -1;
        try {
            waiting = parts->outbox.unsettledCount();
        } catch (const AppError&) {
        }
        if (!self)
            return;
        QMetaObject::invokeMethod(self.data(), [self, out, waiting] {
            if (!self)
                return;
            Verdict v = out.verdict;
            v.provisional = true;
            if (!out.copySetAside.isEmpty()) {
                self->m_copySetAside = out.copySetAside;
                self->m_parts->keeper.updateNow();
            }
            if (out.handout) {
                v.handoutSeq = out.handout->seq;
                v.stampToken = out.handout->token;
                ++self->m_handouts;
                qCInfo(lcOffline).noquote() << "provisional handout" << out.handout->seq << "of" << v.code
                                            << "kept in the outbox";
            }
            if (waiting >= 0)
                self->m_waiting = waiting;
            Q_EMIT self->decided(v);
            Q_EMIT self->statusChanged();
        }, Qt::QueuedConnection);
    });
}

void OfflineMode::search(const QString& text, int limit) {
    if (!m_parts) {
        QTimer::singleShot(0, this, [this, text] { Q_EMIT found(text, {}); });
        return;
    }
    Parts* parts = m_parts.get();
    const quint64 serial = ++parts->searchSerial;
    QPointer<OfflineMode> self(this);
    parts->searchThread.post([self, parts, serial, text, limit] {
        // Keys typed faster than the copy answers: only the last is looked up.
        if (parts->searchSerial.load() != serial)
            return;
        QList<OfflineCopyReader::Found> hits;
        try {
            const auto st = parts->searchReader.state();
            const QDateTime localNow = OfflineClock::localCivilNow();
            hits = parts->searchReader.search(text, st ? st->clock.serverTime(localNow) : localNow, limit);
        } catch (const AppError& e) {
            qCDebug(lcOffline) << "the search found no copy to look in:" << e.description();
        }
        QMetaObject::invokeMethod(qApp, [self, text, hits] {
            if (self)
                Q_EMIT self->found(text, hits);
        }, Qt::QueuedConnection);
    });
}

void OfflineMode::undoProvisional(qint64 seq, std::function<void(bool)> then) {
    if (!m_parts) {
        then(false);
        return;
    }
    Parts* parts = m_parts.get();
    QPointer<OfflineMode> self(this);
    // On the decision's thread: a provisional verdict after it sees the
    // handout gone.
    parts->thread.post([self, parts, seq, then = std::move(then)] {
        bool undone = false;
        try {
            undone = parts->outbox.markUndone(seq);
        } catch (const AppError& e) {
            qCWarning(lcOffline) << "the outbox could not undo handout" << seq << ":" << e.description();
        }
        QMetaObject::invokeMethod(qApp, [self, then, undone] {
            if (!self)
                return;
            if (undone) {
                self->m_waiting = std::max(0, self->m_waiting - 1);
                Q_EMIT self->statusChanged();
            }
            then(undone);
        }, Qt::QueuedConnection);
    });
}

void OfflineMode::forgetLive(const OfflineEventCopy::UndoneStamp& undone, const QString& token) {
    if (!m_parts)
        return;
    Parts* parts = m_parts.get();
    const QString path = parts->keeper.path();
    parts->thread.post([parts, path, undone, token] {
        try {
            parts->outbox.forgetLiveStamp(token);
            // At once, for a verdict from the copy before the keeper's next
            // turn; the keeper writes it again after any take under way.
            OfflineEventCopy(path).forget({undone});
        } catch (const AppError& e) {
            qCInfo(lcOffline) << "the copy forgets the undone stamp at its next update:" << e.description();
        }
    });
    parts->keeper.forget(undone);
}

void OfflineMode::enter() {
    if (m_active)
        return;
    m_active = true;
    m_since = QDateTime::currentDateTime();
    m_serverSeen = false;
    m_parts->keeper.setRetrying(true);
    // Only an answer to the keeper ends the mode: it runs from now on.
    if (!m_parts->keeper.started())
        m_parts->keeper.start();
    Q_EMIT statusChanged();
}

void OfflineMode::leave() {
    m_active = false;
    m_since = QDateTime();
    m_parts->keeper.setRetrying(false);
    qCInfo(lcOffline) << "every provisional handout is on the server: the desk scans on the server again";
    Q_EMIT backOnServer();
    Q_EMIT statusChanged();
}

void OfflineMode::verdictShown() {
    if (m_active && m_serverSeen)
        QTimer::singleShot(0, this, [this] { maybeReconcile(); });
}

void OfflineMode::serverPicked() {
    if (m_parts)
        m_parts->keeper.start();
}

void OfflineMode::maybeReconcile() {
    if (!m_parts || !m_active || m_reconciling || m_liveRunning > 0 || !m_serverSeen)
        return;
    m_serverSeen = false;
    m_reconciling = true;
    Q_EMIT statusChanged();
    const int handoutsBefore = m_handouts;
    auto report = std::make_shared<OfflineReplay::Report>();
    Parts* parts = m_parts.get();
    ConnectionCheck* check = &m_desk.check;
    const std::chrono::milliseconds limit = m_desk.callLimit;
    QPointer<OfflineMode> self(this);
    m_desk.runOnDesk(
        [check, parts, report, limit] {
            Connection& cn = check->connection();
            try {
                {
                    ScopedCallDeadline probeBound(cn, limit);
                    const CheckResult c = check->run();
                    if (!c.proceed())
                        throw AppError(ErrNo::ProviderError,
                                       c.error.isEmpty() ? QStringLiteral("a connection is opening") : c.error);
                }
                if (cn.State() != adStateOpen)
                    throw AppError(ErrNo::ConnectionClosed, QStringLiteral("the desk's connection did not open"));
            } catch (const AppError& e) {
                report->error = e.description();
                report->remaining = -1;
                return;
            }
            *report = OfflineReplay(cn, parts->outbox, parts->conflicts, limit).run();
        },
        [self, report, handoutsBefore] {
            if (!self)
                return;
            self->m_reconciling = false;
            const OfflineReplay::Report& r = *report;
            if (r.remaining >= 0)
                self->m_waiting = r.remaining;
            self->m_conflicts = self->m_parts->conflicts.records();
            qCInfo(lcOffline).noquote() << "replay:" << r.sent << "stamped," << r.conflicts << "conflict(s),"
                                        << r.gone << "gone," << r.remaining << "waiting"
                                        << (r.error.isEmpty() ? QString() : QStringLiteral("- ") + r.error);
            if (!r.outcomes.isEmpty() || r.finished())
                Q_EMIT self->replayEnded(r.outcomes);
            if (r.finished()) {
                // A handout made while the replay ran, or one under way now,
                // waits for the next round: the server answers, so it is soon.
                if (self->m_handouts == handoutsBefore && !self->m_desk.scanning()) {
                    self->leave();
                    return;
                }
                self->m_serverSeen = true;
                QTimer::singleShot(0, self.data(), [self] {
                    if (self)
                        self->maybeReconcile();
                });
            }
            Q_EMIT self->statusChanged();
        });
}

OfflineMode::Status OfflineMode::status() const {
    Status s;
    s.problem = m_problem;
    if (!m_parts)
        return s;
    if (!m_copySetAside.isEmpty())
        s.problem = QStringLiteral("cópia local ilegível, posta de parte como %1: a tirar nova cópia")
                        .arg(QFileInfo(m_copySetAside).fileName());
    s.kept = true;
    s.offline = m_active;
    s.since = m_since;
    s.copyAge = m_parts->keeper.copyAge();
    s.waiting = m_waiting;
    s.conflicts = m_conflicts;
    s.replaying = m_reconciling;
    s.conflictsFile = m_parts->conflicts.path();
    return s;
}
