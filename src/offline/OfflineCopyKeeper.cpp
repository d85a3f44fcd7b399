#include "offline/OfflineCopyKeeper.h"

#include "db/Connection.h"
#include "offline/OfflineEventCopy.h"
#include "offline/OfflineLogging.h"
#include "report/AppError.h"

#include <malloc.h>
#include <mutex>

struct OfflineCopyKeeper::Outcome {
    bool answered = false;
    QDateTime copyAge;
    QString error;
    QString setAside; // a damaged copy this update set aside and took anew
};

// The keeper's copy; used on the keeper's thread only.
struct OfflineCopyKeeper::Worker {
    explicit Worker(const QString& path) : copy(path) {}
    OfflineEventCopy copy;
    QString lastString; // the server the copy was last read from
    QString lastError;
    std::mutex undoneMutex;
    QList<OfflineEventCopy::UndoneStamp> undone; // by the window's thread, applied here

    void applyUndone() {
        QList<OfflineEventCopy::UndoneStamp> due;
        {
            std::lock_guard lock(undoneMutex);
            due.swap(undone);
        }
        if (due.isEmpty())
            return;
        try {
            copy.forget(due);
        } catch (const AppError& e) {
            // No copy yet: the next take reads the server, where the stamps are gone.
            qCInfo(lcOffline) << "the event copy could not forget the undone stamps:" << e.description();
        }
    }

    Outcome update(BackgroundConnection& cn, const QString& connectionString) {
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
        applyUndone();
        if (const auto st = copy.state())
            out.copyAge = st->serverTime;
        return out;
    }
};

OfflineCopyKeeper::OfflineCopyKeeper(QString copyPath, std::function<QString()> connectionString,
                                     std::chrono::milliseconds period, std::chrono::milliseconds retryPeriod,
                                     QObject* parent)
    : QObject(parent), m_path(std::move(copyPath)), m_connectionString(std::move(connectionString)),
      m_period(period), m_retryPeriod(retryPeriod), m_worker(std::make_shared<Worker>(m_path)),
      m_reader("offline-copy", kCallLimit, this) {
    m_timer.setSingleShot(false);
    m_timer.setInterval(int(m_period.count()));
    connect(&m_timer, &QTimer::timeout, this, [this] { updateNow(); });
    if (const auto st = OfflineEventCopy(m_path).state())
        m_copyAge = st->serverTime;
}

OfflineCopyKeeper::~OfflineCopyKeeper() {
    m_timer.stop();
    // m_reader goes next: closing the window is never kept waiting for the
    // copy, an update under way is cut short.
}

void OfflineCopyKeeper::start() {
    m_timer.start();
    updateNow();
}

void OfflineCopyKeeper::forget(const OfflineEventCopy::UndoneStamp& undone) {
    {
        std::lock_guard lock(m_worker->undoneMutex);
        m_worker->undone.append(undone);
    }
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
    m_reader.post([this, worker = m_worker, cs](BackgroundConnection& cn) -> std::function<void()> {
        const Outcome out = worker->update(cn, cs);
        return [this, out] { finished(out); };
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
