#include "desk/DeskCore.h"

#include "db/Connection.h"
#include "db/ConnectionCheck.h"
#include "pickup/DeskScan.h"
#include "offline/OfflineLogging.h"
#include "pickup/PickupLogging.h"
#include "report/AppError.h"
#include "values/SqlLiteral.h"

#include <QCoreApplication>
#include <QPointer>

DeskCore::DeskCore(ConnectionCheck& check, std::optional<OfflineMode::Setup> offline, std::chrono::milliseconds scanLimit,
                   QObject* parent)
    : QObject(parent), m_check(check), m_connection(check.connection()), m_deskSide(std::make_unique<QObject>()),
      m_scan(std::make_unique<DeskScan>(check, scanLimit)) {
    Connection& connection = m_connection;
    m_thread.setObjectName(QStringLiteral("pickup-desk"));
    m_deskSide->moveToThread(&m_thread);
    // The connection goes home as the desk's last act, on the desk's own
    // thread: a job could otherwise run inside a reconnect's wait and move it
    // away from under that reconnect.
    QThread* home = thread();
    connect(
        &m_thread, &QThread::finished, &m_thread, [&connection, home] { connection.moveToThread(home); },
        Qt::DirectConnection);
    m_connection.moveToThread(&m_thread);
    m_thread.start();

    m_checking.setSingleShot(true);
    m_checking.setInterval(kCheckingDelay);
    connect(&m_checking, &QTimer::timeout, this, [this] {
        if (m_busy)
            Q_EMIT checking(m_inFlight);
    });

    if (offline) {
        OfflineMode::DeskSide side{check, [this](std::function<void()> work, std::function<void()> then) {
                                       runOnDesk(std::move(work), std::move(then));
                                   },
                                   [this] { return m_busy; }, scanLimit};
        try {
            m_offline = std::make_unique<OfflineMode>(std::move(*offline), std::move(side));
        } catch (const AppError& e) {
            qCWarning(lcOffline) << "the desk cannot keep its handouts, and works without a copy:"
                                 << e.description();
        }
    }
    if (m_offline) {
        connect(m_offline.get(), &OfflineMode::decided, this, [this](const Verdict& v) { finished(v); });
        connect(m_offline.get(), &OfflineMode::statusChanged, this, &DeskCore::offlineStatusChanged);
        connect(m_offline.get(), &OfflineMode::replayEnded, this, &DeskCore::replayEnded);
        connect(m_offline.get(), &OfflineMode::found, this, &DeskCore::found);
        // A provisional result is not shown again as if it were the server's.
        connect(m_offline.get(), &OfflineMode::backOnServer, this, [this] {
            if (m_lastAccepted.provisional) {
                m_lastCode.clear();
                m_lastAccepted = Verdict{};
            }
        });
    }
}

DeskCore::~DeskCore() {
    // The offline side goes first: its threads are joined while the desk's
    // still runs, and nothing it hands back arrives after this.
    m_offline.reset();
    // The jobs already handed over run first (closing the connection among
    // them); a reconnect the desk is waiting for ends with the thread's event
    // loops, and a statement or login on the server at once: closing never
    // waits for a link that froze. A given-up statement's driver thread is
    // let go, and joined, or outrun, at the end of main (JobThread::joinAll).
    m_connection.cutWaits();
    QMetaObject::invokeMethod(m_deskSide.get(), [thread = &m_thread] { thread->quit(); }, Qt::QueuedConnection);
    m_thread.wait();
    m_connection.resumeWaits();
}

const QString DeskCore::kReplayedGroupMessage =
    QStringLiteral("O grupo já foi enviado ao servidor e não pode ser anulado no posto: chame o técnico.");

DeskCore::Entered DeskCore::enterFound(const QString& code) {
    const Entered entered = enter(code);
    if (entered == Entered::Scanning)
        m_inFlightFound = true;
    return entered;
}

void DeskCore::search(const QString& text, int limit) {
    if (m_offline) {
        m_offline->search(text, limit);
        return;
    }
    QTimer::singleShot(0, this, [this, text] { Q_EMIT found(text, {}); });
}

std::optional<Verdict> DeskCore::undoable() const {
    if (!m_undoable || std::chrono::steady_clock::now() - m_undoableAt > kUndoWithin)
        return std::nullopt;
    return m_undoable;
}

bool DeskCore::undoLast() {
    const std::optional<Verdict> handout = undoable();
    if (m_busy || !handout)
        return false;
    m_busy = true;
    m_inFlight = handout->code;
    if (!handout->provisional) {
        undoLive(*handout);
        return true;
    }
    QPointer<DeskCore> self(this);
    m_offline->undoProvisional(handout->handoutSeq, [self, handout = *handout](bool undone) {
        if (!self)
            return;
        if (undone) {
            Verdict v = handout;
            v.kind = Verdict::Kind::Undone;
            v.foundBySearch = false;
            v.remark = DeskScan::undoneRemark(handout);
            self->finished(v);
            return;
        }
        // A replay took it first: a registration is undone on the server by
        // its token, as a live handout; a group is not, as the stamps its
        // members had before the replay are not known here.
        Verdict live = handout;
        live.provisional = false;
        if (live.group) {
            Verdict refused;
            refused.code = handout.code;
            refused.group = true;
            refused.id = handout.id;
            refused.bib = handout.bib;
            refused.kind = Verdict::Kind::Error;
            refused.errorText = kReplayedGroupMessage;
            self->finished(refused);
            return;
        }
        self->undoLive(live);
    });
    return true;
}

void DeskCore::undoLive(const Verdict& handout) {
    QPointer<DeskCore> self(this);
    DeskScan* scan = m_scan.get();
    QMetaObject::invokeMethod(m_deskSide.get(), [self, scan, handout] {
        const Verdict v = scan->undo(handout);
        QMetaObject::invokeMethod(qApp, [self, v, handout] {
            if (!self)
                return;
            if (v.kind == Verdict::Kind::Undone && self->m_offline) {
                OfflineEventCopy::UndoneStamp u;
                u.group = v.group;
                u.id = v.id.toLongLong();
                for (const Verdict::MemberStamp& m : handout.membersBefore)
                    u.membersBefore.append({m.id.toLongLong(), m.stampedAt});
                self->m_offline->forgetLive(u, handout.stampToken);
            }
            self->finished(v);
        }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}

DeskCore::Entered DeskCore::enter(const QString& fieldText) {
    if (m_busy)
        return Entered::Busy;
    const QString code = trimSpaces(fieldText);
    if (code.isEmpty() || code == m_lastCode) {
        // Nothing has been accepted since the last refusal (or start-up).
        if (m_lastCode.isEmpty())
            return Entered::Nothing;
        Verdict again = m_lastAccepted;
        again.kind = Verdict::Kind::Reshown;
        Q_EMIT verdict(again);
        return Entered::Reshown;
    }
    m_busy = true;
    m_inFlight = code;
    m_checking.start();
    if (m_offline && m_offline->active())
        m_offline->decide(code);
    else
        startLive(code);
    return Entered::Scanning;
}

void DeskCore::startLive(const QString& code) {
    const OfflineMode::LiveScan live = m_offline ? m_offline->liveStarted(code) : OfflineMode::LiveScan{};
    QPointer<DeskCore> self(this);
    DeskScan* scan = m_scan.get();
    QMetaObject::invokeMethod(m_deskSide.get(), [self, scan, code, live] {
        const Verdict v = scan->scan(code, [live] { return live.claim(); });
        if (self)
            QMetaObject::invokeMethod(self.data(), [self, v, live] {
                if (!self)
                    return;
                if (self->m_offline && !self->m_offline->liveFinished(v, live))
                    return;
                self->finished(v);
            }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}

OfflineMode::Status DeskCore::offlineStatus() const {
    return m_offline ? m_offline->status() : OfflineMode::Status{};
}

void DeskCore::serverPicked() {
    if (m_offline)
        m_offline->serverPicked();
}

void DeskCore::finished(const Verdict& v) {
    m_checking.stop();
    m_busy = false;
    m_inFlight.clear();
    Verdict shown = v;
    shown.foundBySearch = std::exchange(m_inFlightFound, false) && v.kind != Verdict::Kind::Undone;
    switch (v.kind) {
    case Verdict::Kind::Accepted:
        // Only a committed stamp, or a handout the outbox holds, may ever be
        // shown again.
        m_lastCode = v.code;
        m_lastAccepted = v;
        // Only what carries its own mark can be undone: a token on the
        // server, or an entry in the outbox.
        if (!v.stampToken.isEmpty() || (v.provisional && v.handoutSeq > 0)) {
            m_undoable = v;
            m_undoableAt = std::chrono::steady_clock::now();
        } else {
            m_undoable.reset();
        }
        break;
    case Verdict::Kind::Undone:
        m_lastCode.clear();
        m_lastAccepted = Verdict{};
        m_undoable.reset();
        break;
    case Verdict::Kind::AlreadyCollected:
    case Verdict::Kind::Cancelled:
    case Verdict::Kind::NotFound:
        m_lastCode.clear();
        m_lastAccepted = Verdict{};
        break;
    case Verdict::Kind::Reshown:
    case Verdict::Kind::InDoubt:
    case Verdict::Kind::Error:
        // A failure leaves the last committed result as it was.
        break;
    }
    if (!v.detail.isEmpty())
        qCInfo(lcPickup) << "verdict for" << v.code << "carries the database's words:" << v.detail;
    Q_EMIT verdict(shown);
    if (m_offline)
        m_offline->verdictShown();
}

void DeskCore::runOnDesk(std::function<void()> work, std::function<void()> then) {
    QPointer<DeskCore> self(this);
    ++m_jobs;
    QMetaObject::invokeMethod(m_deskSide.get(), [self, work = std::move(work), then = std::move(then)] {
        try {
            work();
        } catch (const std::exception& e) {
            qCWarning(lcPickup) << "desk job failed:" << e.what();
        }
        if (self)
            QMetaObject::invokeMethod(self.data(), [self, then] {
                if (!self)
                    return;
                --self->m_jobs;
                if (then)
                    then();
            }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}
