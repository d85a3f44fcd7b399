#include "pickup/DeskCore.h"

#include "db/Connection.h"
#include "db/ConnectionCheck.h"
#include "pickup/DeskScan.h"
#include "pickup/PickupLogging.h"
#include "values/SqlLiteral.h"

#include <QCoreApplication>
#include <QPointer>

DeskCore::DeskCore(ConnectionCheck& check, std::chrono::milliseconds scanLimit, QObject* parent)
    : QObject(parent), m_connection(check.connection()), m_deskSide(std::make_unique<QObject>()),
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
}

DeskCore::~DeskCore() {
    // The jobs already handed over run first (closing the connection among
    // them); a reconnect the desk is waiting for ends with the thread's event
    // loops, and a statement by its deadline.
    QMetaObject::invokeMethod(m_deskSide.get(), [thread = &m_thread] { thread->quit(); }, Qt::QueuedConnection);
    m_thread.wait();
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
    QPointer<DeskCore> self(this);
    DeskScan* scan = m_scan.get();
    QMetaObject::invokeMethod(m_deskSide.get(), [self, scan, code] {
        const Verdict v = scan->scan(code);
        if (self)
            QMetaObject::invokeMethod(self.data(), [self, v] {
                if (self)
                    self->finished(v);
            }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
    return Entered::Scanning;
}

void DeskCore::finished(const Verdict& v) {
    m_checking.stop();
    m_busy = false;
    m_inFlight.clear();
    switch (v.kind) {
    case Verdict::Kind::Accepted:
        // Only a committed stamp may ever be shown again.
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
        qCInfo(lcPickup).noquote() << "verdict for" << v.code << "carries the database's words:" << v.detail;
    Q_EMIT verdict(v);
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
