#include "desk/DeskCore.h"

#include "db/Connection.h"
#include "db/ConnectionCheck.h"
#include "db/JobThread.h"
#include "pickup/DeskFiles.h"
#include "pickup/DeskScan.h"
#include "offline/OfflineCopyKeeper.h"
#include "offline/OfflineDecision.h"
#include "offline/OfflineEventCopy.h"
#include "offline/OfflineLogging.h"
#include "offline/OfflineOutbox.h"
#include "offline/OfflineReplay.h"
#include "pickup/PickupLogging.h"
#include "report/AppError.h"
#include "values/SqlLiteral.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace {
// The live scan's claim on the right to write, shared by the desk's thread
// (which claims it right before the stamp) and this one (which gives the
// scan up for the copy): whichever comes first wins.
enum Gate : int { Open = 0, Writing = 1, GivenUp = 2 };

// Records in a CSV file written in the journal's dialect: line ends outside
// quotes, less the header.
int recordsIn(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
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
} // namespace

// The offline side: the files and the objects that use them. The outbox may
// be used from any thread; the reader and the decision only on `thread`; the
// conflicts file only by the replay, on the desk's thread.
struct DeskCore::Offline {
    Offline(OfflineSetup s, std::unique_ptr<DeskFiles::Lock> held)
        : setup(std::move(s)), lock(std::move(held)), outbox(OfflineOutbox::defaultPath(setup.folder)),
          conflicts(setup.folder),
          reader(OfflineEventCopy::defaultPath(setup.folder)), desk(reader, outbox, setup.deskName),
          keeper(OfflineEventCopy::defaultPath(setup.folder), setup.connectionString, setup.copyPeriod,
                 setup.retryPeriod) {
        thread.start("pickup-offline");
    }
    ~Offline() { thread.stopAndJoin(); }

    OfflineSetup setup;
    std::unique_ptr<DeskFiles::Lock> lock; // no other station writes or replays this outbox
    OfflineOutbox outbox;
    OfflineConflictFile conflicts;
    OfflineCopyReader reader;
    OfflineDesk desk;
    OfflineCopyKeeper keeper;
    JobThread thread; // last: joined before the rest goes
};

DeskCore::DeskCore(ConnectionCheck& check, std::optional<OfflineSetup> offline, std::chrono::milliseconds scanLimit,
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
        try {
            QDir().mkpath(offline->folder);
            auto lock = std::make_unique<DeskFiles::Lock>(offline->folder);
            if (lock->held())
                m_offline = std::make_unique<Offline>(std::move(*offline), std::move(lock));
            else
                m_offlineProblem = lock->problem();
            if (!m_offlineProblem.isEmpty()) // for the status line, once it listens
                QTimer::singleShot(0, this, [this] { Q_EMIT offlineStatusChanged(); });
        } catch (const AppError& e) {
            qCWarning(lcOffline) << "the desk cannot keep its handouts, and works without a copy:"
                                 << e.description();
        }
    }
    if (m_offline) {
        m_switch.setSingleShot(true);
        m_switch.setInterval(m_offline->setup.switchAfter);
        connect(&m_switch, &QTimer::timeout, this, [this] { switchToCopy(); });
        connect(&m_offline->keeper, &OfflineCopyKeeper::updated, this, [this](bool answered) {
            if (answered) {
                m_serverSeen = true;
                m_copySetAside = m_offline->keeper.setAside();
                maybeReconcile();
            }
            Q_EMIT offlineStatusChanged();
        });
        // Handouts a server never got, from before a crash or a close:
        // nothing goes to a server before they do.
        int waiting = 0;
        try {
            waiting = m_offline->outbox.unsettledCount();
        } catch (const AppError& e) {
            qCWarning(lcOffline) << "the outbox cannot be read:" << e.description();
        }
        m_waiting = waiting;
        m_conflicts = recordsIn(m_offline->conflicts.path());
        if (waiting > 0) {
            qCInfo(lcOffline) << waiting << "provisional handout(s) wait from before: the desk starts from its copy";
            enterOffline();
        }
        m_offline->keeper.start();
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
    if (m_mode == Mode::Offline)
        startOffline(code);
    else
        startLive(code);
    return Entered::Scanning;
}

void DeskCore::startLive(const QString& code) {
    auto gate = std::make_shared<std::atomic<int>>(Gate::Open);
    m_gate = gate;
    ++m_liveRunning;
    // A copy to decide from makes the wait for the server short.
    if (m_offline && m_offline->keeper.copyAge().isValid())
        m_switch.start();
    QPointer<DeskCore> self(this);
    DeskScan* scan = m_scan.get();
    QMetaObject::invokeMethod(m_deskSide.get(), [self, scan, code, gate] {
        const Verdict v = scan->scan(code, [gate] {
            int open = Gate::Open;
            return gate->compare_exchange_strong(open, Gate::Writing);
        });
        if (self)
            QMetaObject::invokeMethod(self.data(), [self, v, gate] {
                if (self)
                    self->liveFinished(v, gate->load());
            }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}

void DeskCore::switchToCopy() {
    if (!m_busy || m_mode == Mode::Offline || !m_gate)
        return;
    int open = Gate::Open;
    // A scan that has sent its stamp is waited for: its stamp may commit.
    if (!m_gate->compare_exchange_strong(open, Gate::GivenUp))
        return;
    qCWarning(lcOffline) << "no answer from the server within" << m_switch.interval()
                         << "ms: the desk decides from its copy";
    enterOffline();
    startOffline(m_inFlight);
}

void DeskCore::liveFinished(const Verdict& v, int gateState) {
    --m_liveRunning;
    if (gateState == Gate::GivenUp) {
        // Its verdict was given from the copy; it wrote nothing.
        // A verdict in the end: the server is back.
        if (v.kind != Verdict::Kind::Error)
            m_serverSeen = true;
        maybeReconcile();
        return;
    }
    m_switch.stop();
    m_gate.reset();
    // A live stamp committed: the desk's copy knows it at once, off this thread.
    if (m_offline && v.kind == Verdict::Kind::Accepted)
        m_offline->thread.post([off = m_offline.get(), v] { off->desk.noteLive(v); });
    if (m_offline && v.kind == Verdict::Kind::Error && v.unreachable && m_offline->keeper.copyAge().isValid()) {
        qCWarning(lcOffline) << "no server answers:" << v.detail << "- the desk decides from its copy";
        enterOffline();
        startOffline(v.code);
        return;
    }
    finished(v);
}

void DeskCore::startOffline(const QString& code) {
    QPointer<DeskCore> self(this);
    Offline* off = m_offline.get();
    off->thread.post([self, off, code] {
        OfflineVerdict out = off->desk.scan(code);
        int waiting = -1;
        try {
            waiting = off->outbox.unsettledCount();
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
                self->m_offline->keeper.updateNow();
            }
            if (out.handout) {
                ++self->m_handouts;
                qCInfo(lcOffline).noquote() << "provisional handout" << out.handout->seq << "of" << v.code
                                            << "kept in the outbox";
            }
            if (waiting >= 0)
                self->m_waiting = waiting;
            self->finished(v);
            Q_EMIT self->offlineStatusChanged();
        }, Qt::QueuedConnection);
    });
}

void DeskCore::enterOffline() {
    if (m_mode == Mode::Offline)
        return;
    m_mode = Mode::Offline;
    m_offlineSince = QDateTime::currentDateTime();
    m_serverSeen = false;
    m_offline->keeper.setRetrying(true);
    Q_EMIT offlineStatusChanged();
}

void DeskCore::leaveOffline() {
    m_mode = Mode::Live;
    m_offlineSince = QDateTime();
    m_offline->keeper.setRetrying(false);
    // A provisional result is not shown again as if it were the server's.
    if (m_lastAccepted.provisional) {
        m_lastCode.clear();
        m_lastAccepted = Verdict{};
    }
    qCInfo(lcOffline) << "every provisional handout is on the server: the desk scans on the server again";
    Q_EMIT offlineStatusChanged();
}

void DeskCore::serverPicked() {
    if (!m_offline)
        return;
    m_offline->keeper.updateNow();
}

void DeskCore::maybeReconcile() {
    if (!m_offline || m_mode != Mode::Offline || m_reconciling || m_liveRunning > 0 || !m_serverSeen)
        return;
    m_serverSeen = false;
    m_reconciling = true;
    Q_EMIT offlineStatusChanged();
    const int handoutsBefore = m_handouts;
    auto report = std::make_shared<OfflineReplay::Report>();
    Offline* off = m_offline.get();
    ConnectionCheck* check = &m_check;
    Connection* cn = &m_connection;
    const std::chrono::milliseconds limit = kScanLimit;
    runOnDesk(
        [check, cn, off, report, limit] {
            try {
                {
                    ScopedCallDeadline probeBound(*cn, limit);
                    const CheckResult c = check->run();
                    if (!c.proceed())
                        throw AppError(ErrNo::ProviderError, c.error.isEmpty() ? QStringLiteral("a connection is opening") : c.error);
                }
                if (cn->State() != adStateOpen)
                    throw AppError(ErrNo::ConnectionClosed, QStringLiteral("the desk's connection did not open"));
            } catch (const AppError& e) {
                report->error = e.description();
                report->remaining = -1;
                return;
            }
            *report = OfflineReplay(*cn, off->outbox, off->conflicts, limit).run();
        },
        [this, report, handoutsBefore] {
            m_reconciling = false;
            const OfflineReplay::Report& r = *report;
            if (r.remaining >= 0)
                m_waiting = r.remaining;
            m_conflicts = recordsIn(m_offline->conflicts.path());
            qCInfo(lcOffline).noquote() << "replay:" << r.sent << "stamped," << r.conflicts << "conflict(s),"
                                        << r.gone << "gone," << r.remaining << "waiting"
                                        << (r.error.isEmpty() ? QString() : QStringLiteral("- ") + r.error);
            if (!r.outcomes.isEmpty() || r.finished())
                Q_EMIT replayEnded(r.outcomes);
            if (r.finished()) {
                // A handout made while the replay ran, or one under way now,
                // waits for the next round: the server answers, so it is soon.
                if (m_handouts == handoutsBefore && !m_busy) {
                    leaveOffline();
                    return;
                }
                m_serverSeen = true;
                QTimer::singleShot(0, this, [this] { maybeReconcile(); });
            }
            Q_EMIT offlineStatusChanged();
        });
}

DeskCore::OfflineStatus DeskCore::offlineStatus() const {
    OfflineStatus s;
    s.problem = m_offlineProblem;
    if (!m_offline)
        return s;
    if (!m_copySetAside.isEmpty())
        s.problem = QStringLiteral("cópia local ilegível, posta de parte como %1: a tirar nova cópia")
                        .arg(QFileInfo(m_copySetAside).fileName());
    s.kept = true;
    s.offline = m_mode == Mode::Offline;
    s.since = m_offlineSince;
    s.copyAge = m_offline->keeper.copyAge();
    s.waiting = m_waiting;
    s.conflicts = m_conflicts;
    s.replaying = m_reconciling;
    s.conflictsFile = m_offline->conflicts.path();
    return s;
}

namespace {
// A moment of today as its time, of another day with the day too.
QString momentText(const QDateTime& t, const QDateTime& localNow) {
    if (t.date() == localNow.date())
        return t.toString(QStringLiteral("HH:mm"));
    return t.toString(QStringLiteral("dd/MM HH:mm"));
}
} // namespace

QString DeskCore::offlineText(const OfflineStatus& s, const QDateTime& localNow) {
    // Without a copy, nothing waiting and nothing to report, the desk works
    // as it would without the mode: the line is left to the connection.
    if (!s.kept)
        return s.problem;
    if (!s.offline && !s.copyAge.isValid() && !s.replaying && s.waiting == 0 && s.conflicts == 0 &&
        s.problem.isEmpty())
        return QString();
    QStringList parts;
    const QString copy = s.copyAge.isValid()
                             ? QStringLiteral("cópia local de ") + momentText(s.copyAge, localNow)
                             : QStringLiteral("sem cópia local");
    if (s.offline) {
        parts << QStringLiteral("SEM SERVIDOR desde ") + momentText(s.since, localNow) +
                     QStringLiteral(": entregas PROVISÓRIAS (") + copy + QLatin1Char(')');
    } else {
        QString c = copy;
        c[0] = c[0].toUpper();
        parts << c;
    }
    if (s.replaying)
        parts << QStringLiteral("a enviar entregas ao servidor…");
    if (s.waiting > 0)
        parts << (s.waiting == 1 ? QStringLiteral("1 entrega por enviar")
                                 : QStringLiteral("%1 entregas por enviar").arg(s.waiting));
    if (s.conflicts > 0)
        parts << (s.conflicts == 1 ? QStringLiteral("1 conflito") : QStringLiteral("%1 conflitos").arg(s.conflicts)) +
                     QStringLiteral(" (ver ") + QFileInfo(s.conflictsFile).fileName() + QLatin1Char(')');
    if (!s.problem.isEmpty())
        parts << s.problem;
    return parts.join(QStringLiteral("  ·  "));
}

void DeskCore::finished(const Verdict& v) {
    m_checking.stop();
    m_busy = false;
    m_inFlight.clear();
    switch (v.kind) {
    case Verdict::Kind::Accepted:
        // Only a committed stamp, or a handout the outbox holds, may ever be
        // shown again.
        m_lastCode = v.code;
        m_lastAccepted = v;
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
    Q_EMIT verdict(v);
    // A replay held back by the scan under way can go now.
    if (m_mode == Mode::Offline && m_serverSeen)
        QTimer::singleShot(0, this, [this] { maybeReconcile(); });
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
