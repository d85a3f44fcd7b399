#include "db/ConnectionWorker.h"

#include "db/Connection.h"
#include "db/OdbcEngine.h"
#include "db/SqliteEngine.h"

#include <QMetaObject>

namespace {

QString nextConnectionName() {
    static std::atomic<int> counter{0};
    return QStringLiteral("pickup-connection-%1").arg(++counter);
}

} // namespace

AppError alreadyOpenError() {
    return AppError(ErrNo::ObjectOpen, QStringLiteral("Operation is not allowed when the object is open."));
}

AppError stillConnectingError() {
    return AppError(ErrNo::ObjectOpen,
                    QStringLiteral("Operation is not allowed while the connection is connecting."));
}

ConnectionWorker::ConnectionWorker(Key, Connection* owner) : m_owner(owner), m_name(nextConnectionName()) {}

std::shared_ptr<ConnectionWorker> ConnectionWorker::start(Connection* owner) {
    auto worker = std::make_shared<ConnectionWorker>(Key{}, owner);
    ConnectionWorker* w = worker.get();
    // Shown by top -H and debuggers; named from the start so that it carries
    // its name from the moment start() returns.
    w->m_thread.start("pickup-db", worker, [w] {
        w->dropEngine();
        w->m_state.store(adStateClosed, std::memory_order_release);
    });
    return worker;
}

ConnectionWorker::~ConnectionWorker() {
    // A worker let go ends on its own thread, which has handed itself over
    // by then; any other is stopped and joined here.
    m_thread.stopAndJoin();
}

void ConnectionWorker::stopAndJoin() {
    forgetOwner();
    m_thread.stopAndJoin();
}

void ConnectionWorker::abandon() {
    forgetOwner();
    m_thread.letGo();
}

void ConnectionWorker::processEnding() {
    JobThread::processEnding();
}

void ConnectionWorker::forgetOwner() {
    std::lock_guard lock(m_ownerMutex);
    m_owner = nullptr;
}

void ConnectionWorker::runSync(JobQueue::Job& job) {
    // The embedded engine answers a lookup in a few microseconds, less than
    // the two thread wake-ups of a hop (far less on a busy machine, where a
    // yielding thread waits for a time slice). While nothing is queued, its
    // statements run here: their handle is the engine's own, which any one
    // thread at a time may use, and what needs the Qt driver's thread goes
    // there (see DbEngine::releaseDatabase). Work handed over with post()
    // keeps the order: while any is queued or running, this waits its turn.
    if (!m_thread.onThread() && m_embedded.load(std::memory_order_acquire) && m_thread.idle()) {
        job.fn(job.ctx);
        return;
    }
    m_thread.run(job);
}

void ConnectionWorker::openAsync(const OpenRequest& request, quint64 generation, bool notify) {
    {
        std::lock_guard lock(m_openMutex);
        m_openError.reset();
        m_state.store(adStateConnecting, std::memory_order_release);
    }
    const bool queued = post([this, request, generation, notify] {
        std::optional<AppError> failure;
        try {
            open(request);
        } catch (const AppError& e) {
            failure = e;
        } catch (const std::exception& e) {
            failure = AppError(ErrNo::ProviderError, QString::fromLocal8Bit(e.what()));
        }
        {
            std::lock_guard lock(m_openMutex);
            m_openError = std::move(failure);
            if (m_state.load() == adStateConnecting)
                m_state.store(adStateClosed, std::memory_order_release);
        }
        m_openEnded.notify_all();
        if (!notify)
            return;
        std::lock_guard lock(m_ownerMutex);
        if (Connection* owner = m_owner)
            QMetaObject::invokeMethod(
                owner, [owner, generation] { owner->openEnded(generation); }, Qt::QueuedConnection);
    });
    if (!queued) {
        m_state.store(adStateClosed, std::memory_order_release);
        throw ConnectionClosedError();
    }
}

bool ConnectionWorker::waitForOpenEnd(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(m_openMutex);
    m_openEnded.wait_until(lock, deadline, [&] { return m_openWaitCut || state() != adStateConnecting; });
    return state() != adStateConnecting;
}

void ConnectionWorker::cutOpenWait() {
    {
        std::lock_guard lock(m_openMutex);
        m_openWaitCut = true;
    }
    m_openEnded.notify_all();
}

std::optional<AppError> ConnectionWorker::takeOpenError() {
    std::lock_guard lock(m_openMutex);
    std::optional<AppError> e = std::move(m_openError);
    m_openError.reset();
    return e;
}

// ---- database thread ----------------------------------------------------

void ConnectionWorker::open(const OpenRequest& request) {
    if (m_engine && m_engine->isOpen())
        throw alreadyOpenError();
    m_openCount.fetch_add(1, std::memory_order_relaxed);
    dropEngine();
    ConnectionTarget target = ConnectionTarget::parse(request.connectionString);
    const bool embedded = target.engine == ConnectionTarget::Engine::Embedded;
    auto lost = [this] { markClosed(); };
    if (embedded)
        m_engine = std::make_unique<SqliteEngine>(m_thread, m_name, std::move(target), lost, request.readOnly,
                                                  m_lastWarning);
    else
        m_engine = std::make_unique<OdbcEngine>(m_thread, m_name, std::move(target), lost);
    m_engine->open(request.timeoutSeconds);
    m_embedded.store(embedded, std::memory_order_release);
    m_state.store(adStateOpen, std::memory_order_release);
}

void ConnectionWorker::close() {
    if (!m_engine || !m_engine->isOpen())
        throw AppError(ErrNo::ObjectClosed,
                       QStringLiteral("Operation is not allowed when the object is closed."));
    dropEngine();
    markClosed();
}

void ConnectionWorker::dropEngine() {
    m_engine.reset();
}

void ConnectionWorker::markClosed() {
    m_embedded.store(false, std::memory_order_release);
    m_state.store(adStateClosed, std::memory_order_release);
}

DbEngine& ConnectionWorker::requireOpen() const {
    if (!m_engine || !m_engine->isOpen())
        throw ConnectionClosedError();
    return *m_engine;
}

std::unique_ptr<Recordset> ConnectionWorker::execute(const QString& sql, const QList<Value>& params,
                                                     qint64* recordsAffected) {
    return requireOpen().execute(sql, params, recordsAffected);
}

void ConnectionWorker::beginTrans() {
    requireOpen().beginTrans();
}

void ConnectionWorker::commitTrans() {
    requireOpen().commitTrans();
}

void ConnectionWorker::rollbackTrans() {
    requireOpen().rollbackTrans();
}
