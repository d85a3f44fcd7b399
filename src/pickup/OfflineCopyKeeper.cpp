#include "pickup/OfflineCopyKeeper.h"

#include "db/Connection.h"
#include "db/JobThread.h"
#include "pickup/BackgroundConnection.h"
#include "pickup/OfflineEventCopy.h"
#include "pickup/OfflineLogging.h"
#include "report/AppError.h"

#include <malloc.h>
#include <mutex>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

struct OfflineCopyKeeper::Outcome {
    bool answered = false;
    QDateTime copyAge;
    QString error;
    QString setAside; // a damaged copy this update set aside and took anew
};

// The keeper's connection and copy; used on the keeper's thread only.
struct OfflineCopyKeeper::Worker {
    explicit Worker(const QString& path) : copy(path) {}
    OfflineEventCopy copy;
    BackgroundConnection cn;
    QString lastString; // the server the copy was last read from
    QString lastError;
    // The keeper, until it goes; guarded so that an answer is never posted
    // to a keeper half gone.
    std::mutex ownerLock;
    OfflineCopyKeeper* owner = nullptr;
    // Holds this worker while it runs, and lets it go last.
    JobThread thread;

    Outcome update(const QString& connectionString) {
        Outcome out;
        try {
            Connection& open = cn.open(connectionString);
            ScopedCallDeadline bound(open, kCallLimit);
            const OfflineEventCopy::Stats stats =
                connectionString == lastString ? copy.update(open) : copy.take(open);
            lastString = connectionString;
            out.setAside = stats.setAside;
            qCDebug(lcOffline) << (stats.full ? "copy taken:" : "copy refreshed:") << stats.statements
                               << "statements," << stats.rowsRead << "rows";
            cn.readDone();
            // A take passes the whole event through this thread's heap: hand
            // what it freed back, rather than keep it for the rest of the day.
            if (stats.full)
                ::malloc_trim(0);
            out.answered = true;
            if (!lastError.isEmpty())
                qCInfo(lcOffline) << "the event copy is being kept again";
            lastError.clear();
        } catch (const AppError& e) {
            out.error = e.description();
            cn.drop();
        } catch (const std::exception& e) {
            out.error = QString::fromLocal8Bit(e.what());
            cn.drop();
        }
        if (!out.error.isEmpty() && out.error != lastError)
            qCInfo(lcOffline) << "the event copy was not updated:" << out.error;
        lastError = out.error;
        if (const auto st = copy.state())
            out.copyAge = st->serverTime;
        return out;
    }
};

OfflineCopyKeeper::OfflineCopyKeeper(QString copyPath, std::function<QString()> connectionString,
                                     std::chrono::milliseconds period, std::chrono::milliseconds retryPeriod,
                                     QObject* parent)
    : QObject(parent), m_path(std::move(copyPath)), m_connectionString(std::move(connectionString)),
      m_period(period), m_retryPeriod(retryPeriod), m_worker(std::make_shared<Worker>(m_path)) {
    m_worker->owner = this;
    m_worker->thread.start("offline-copy", m_worker, [w = m_worker.get()] { w->cn.drop(); });
    // The copy yields the processor to the scans.
    m_worker->thread.post([] { ::setpriority(PRIO_PROCESS, pid_t(::syscall(SYS_gettid)), 10); });
    m_timer.setSingleShot(false);
    m_timer.setInterval(int(m_period.count()));
    connect(&m_timer, &QTimer::timeout, this, [this] { updateNow(); });
    if (const auto st = OfflineEventCopy(m_path).state())
        m_copyAge = st->serverTime;
}

OfflineCopyKeeper::~OfflineCopyKeeper() {
    m_timer.stop();
    {
        const std::lock_guard<std::mutex> lock(m_worker->ownerLock);
        m_worker->owner = nullptr;
    }
    // Closing the window is never kept waiting for the copy: an update under
    // way ends on its own (within its deadline), holding what it uses.
    m_worker->thread.letGo();
}

void OfflineCopyKeeper::start() {
    m_timer.start();
    updateNow();
}

void OfflineCopyKeeper::setRetrying(bool retrying) {
    const int interval = int((retrying ? m_retryPeriod : m_period).count());
    if (m_timer.interval() == interval)
        return;
    m_timer.setInterval(interval);
    if (m_timer.isActive())
        m_timer.start();
}

void OfflineCopyKeeper::updateNow() {
    if (m_running) {
        m_again = true;
        return;
    }
    run();
}

void OfflineCopyKeeper::run() {
    m_running = true;
    m_again = false;
    const QString cs = m_connectionString ? m_connectionString() : QString();
    Worker* worker = m_worker.get();
    m_worker->thread.post([worker, cs] {
        const Outcome out = worker->update(cs);
        const std::lock_guard<std::mutex> lock(worker->ownerLock);
        // An event posted to a keeper that goes before it is delivered is
        // dropped with it.
        if (OfflineCopyKeeper* keeper = worker->owner)
            QMetaObject::invokeMethod(keeper, [keeper, out] { keeper->finished(out); }, Qt::QueuedConnection);
    });
}

void OfflineCopyKeeper::finished(const Outcome& outcome) {
    m_running = false;
    m_copyAge = outcome.copyAge;
    m_setAside = outcome.setAside;
    Q_EMIT updated(outcome.answered);
    if (m_again)
        run();
}
