/*
 * Runs every database operation through a ConnectionWorker and puts a wall-clock bound on the ones
 * that can hang. Open and the bounded calls wait on the worker with a deadline; if one overruns,
 * that worker is abandoned and a fresh one replaces it. m_openGeneration tags each open, so an end
 * notice from an abandoned or superseded open is ignored. m_cutMutex guards the cut flag and the
 * call or open being waited on, so cutWaits() on another thread can wake the waiter at once.
 */
#include "db/Connection.h"

#include "db/ConnectionWorker.h"

#include <QCoreApplication>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {
// The seconds appear in the text: a 15000 ms timer interval divided by 1000 reads as 15 seconds.
AppError loginTimeout(int seconds) {
    return AppError(ErrNo::ProviderError,
                    QStringLiteral("Login timeout expired: the server did not complete the login within %1 "
                                   "seconds.")
                        .arg(seconds));
}

// A login let go may still be under way when the application object goes:
// from then on it must not reach into the SQL plugins Qt is about to unload.
// Told once, by the first connection made while the application exists.
void tellWorkersWhenTheProcessEnds() {
    // Without an application object it returns before call_once, so the flag stays unused and a
    // later connection can still register the post routine.
    static std::once_flag once;
    if (!QCoreApplication::instance())
        return;
    std::call_once(once, [] { qAddPostRoutine(&ConnectionWorker::processEnding); });
}
} // namespace

// The deadline timer serves only OpenAsync: when it fires, the login is given up with notify set,
// so openFinished still reaches the waiter.
Connection::Connection(QObject* parent)
    : QObject(parent), m_worker(ConnectionWorker::start(this)), m_deadline(new QTimer(this)) {
    tellWorkersWhenTheProcessEnds();
    m_deadline->setSingleShot(true);
    m_deadline->setTimerType(Qt::PreciseTimer);
    connect(m_deadline, &QTimer::timeout, this,
            [this] { giveUpOpen(loginTimeout(m_deadline->interval() / 1000), true); });
}

// Abandoning leaves a login under way to finish on its own thread; any other state is stopped and
// joined.
Connection::~Connection() {
    // The window must never wait for a login here.
    if (m_worker->state() == adStateConnecting)
        m_worker->abandon();
    else
        m_worker->stopAndJoin();
}

int Connection::State() const {
    return m_worker->state();
}

QString Connection::ConnectionString() const {
    std::lock_guard lock(m_stringMutex);
    return m_connectionString;
}

void Connection::setConnectionString(const QString& connectionString) {
    std::lock_guard lock(m_stringMutex);
    m_connectionString = connectionString;
}

int Connection::ConnectionTimeout() const {
    return m_connectionTimeout;
}

void Connection::setConnectionTimeout(int seconds) {
    // Zero stays allowed: Open then waits without a deadline.
    if (seconds < 0)
        throw AppError(ErrNo::InvalidPropertyValue,
                       QStringLiteral("Invalid property value: ConnectionTimeout"));
    m_connectionTimeout = seconds;
}

void Connection::requireClosedToOpen() const {
    switch (State()) {
    case adStateConnecting:
        throw stillConnectingError();
    case adStateOpen:
        throw alreadyOpenError();
    default:
        break;
    }
}

void Connection::Open() {
    requireClosedToOpen();
    // The request is a snapshot, so a string or timeout changed during the wait does not affect
    // this open.
    const ConnectionWorker::OpenRequest request{ConnectionString(), m_connectionTimeout, m_readOnly};
    const int timeout = request.timeoutSeconds;
    // Zero means no limit, so this is a plain blocking call with no deadline or cut check.
    if (timeout == 0) {
        m_worker->call([&] { m_worker->open(request); });
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
    // Clears an error left by an earlier give-up, so takeOpenError cannot hand it out for this
    // open.
    m_givenUp.reset();
    {
        // Checking m_cut and registering m_waitingOpen under one lock means cutWaits() either
        // stops this open here or finds it registered and wakes its wait.
        std::lock_guard lock(m_cutMutex);
        if (m_cut)
            throw loginTimeout(timeout);
        m_waitingOpen = m_worker;
    }
    m_worker->openAsync(request, ++m_openGeneration, false);
    // False when the deadline passed or cutOpenWait ended the wait early; both cases count as a
    // login timeout.
    const bool ended = m_worker->waitForOpenEnd(deadline);
    {
        std::lock_guard lock(m_cutMutex);
        m_waitingOpen.reset();
    }
    // No notice is queued because the caller gets the error as an exception. m_givenUp is cleared
    // for the same reason, so takeOpenError does not report it a second time.
    if (!ended) {
        giveUpOpen(loginTimeout(timeout), false);
        m_givenUp.reset();
        throw loginTimeout(timeout);
    }
    if (std::optional<AppError> e = m_worker->takeOpenError())
        throw *e;
}

void Connection::OpenAsync() {
    requireClosedToOpen();
    m_givenUp.reset();
    m_worker->openAsync({ConnectionString(), m_connectionTimeout, m_readOnly}, ++m_openGeneration, true);
    // The timer takes milliseconds: 15 seconds starts it at 15000.
    if (m_connectionTimeout > 0)
        m_deadline->start(m_connectionTimeout * 1000);
}

void Connection::openEnded(quint64 generation) {
    // giveUpOpen bumps the generation, so a late notice from an abandoned worker carries an old
    // number and is dropped.
    if (generation != m_openGeneration)
        return;
    m_deadline->stop();
    Q_EMIT openFinished();
}

void Connection::giveUpOpen(const AppError& why, bool notify) {
    // The timer is stopped first, so it cannot fire again. If the open has already ended, nothing
    // is given up.
    m_deadline->stop();
    if (State() != adStateConnecting)
        return;
    // Adds the abandoned worker's opens, so openCount() keeps counting across replacements.
    m_opensLetGo += m_worker->openCount();
    m_worker->abandon();
    m_worker = ConnectionWorker::start(this);
    m_givenUp = why;
    ++m_openGeneration;
    if (notify)
        QMetaObject::invokeMethod(this, [this] { Q_EMIT openFinished(); }, Qt::QueuedConnection);
}

std::optional<AppError> Connection::takeOpenError() {
    // std::exchange hands the given-up error out once and clears it.
    if (m_givenUp)
        return std::exchange(m_givenUp, std::nullopt);
    return m_worker->takeOpenError();
}

void Connection::Close() {
    if (State() == adStateConnecting) {
        giveUpOpen(AppError(ErrNo::ProviderError, QStringLiteral("The open was given up before it ended.")),
                   true);
        return;
    }
    m_worker->call([&] { m_worker->close(); });
}

AppError StatementGivenUpError() {
    return AppError(kErrStatementGivenUp, QStringLiteral("The statement did not answer in time; the connection "
                                                         "was given up without waiting for its cancel."));
}

// A call the caller may stop waiting for: everything the database thread
// touches lives here, shared, so a call given up can finish on its own.
struct BoundedCall {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool cut = false; // its deadline was brought to now
    // An exception thrown on the database thread is stored here and rethrown on the waiting
    // thread.
    std::exception_ptr error;
    std::unique_ptr<Recordset> result;
    qint64 affected = 0;

    // done is set under the mutex before notifying, so a waiter that checks its predicate cannot
    // miss it.
    void finish() {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        finished.notify_all();
    }
    void cutShort() {
        {
            std::lock_guard lock(mutex);
            cut = true;
        }
        finished.notify_all();
    }
    // True when the call ended in time.
    bool waitUntil(std::optional<std::chrono::steady_clock::time_point> deadline) {
        // The result is done, not whether the wait returned: a cut or an expired deadline both
        // give false.
        std::unique_lock lock(mutex);
        if (!deadline) {
            finished.wait(lock, [this] { return done || cut; });
            return done;
        }
        finished.wait_until(lock, *deadline, [this] { return done || cut; });
        return done;
    }
};

void Connection::cutWaits() {
    std::lock_guard lock(m_cutMutex);
    // Stays set until resumeWaits(): later bounded calls throw before posting, and a timed Open
    // throws a login timeout.
    m_cut = true;
    if (m_waitingCall)
        m_waitingCall->cutShort();
    if (m_waitingOpen)
        m_waitingOpen->cutOpenWait();
}

void Connection::resumeWaits() {
    std::lock_guard lock(m_cutMutex);
    m_cut = false;
}

bool Connection::waitsCut() const {
    std::lock_guard lock(m_cutMutex);
    return m_cut;
}

void Connection::setCallDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
    m_callDeadline = deadline;
}

bool Connection::givenUpCallsRunning() const {
    // A weak pointer that has not expired means some owner still holds that abandoned worker.
    for (const auto& w : m_givenUpCalls)
        if (!w.expired())
            return true;
    return false;
}

template <class Work> std::shared_ptr<BoundedCall> Connection::callWithin(Work&& work) {
    // The caller and the posted job share the call, so a job whose caller gave up still writes
    // into a live object.
    auto call = std::make_shared<BoundedCall>();
    {
        std::lock_guard lock(m_cutMutex);
        if (m_cut)
            throw StatementGivenUpError();
        m_waitingCall = call;
    }
    // The job captures this worker, not m_worker, which is replaced if the call is given up.
    ConnectionWorker* worker = m_worker.get();
    const bool posted = m_worker->post([call, worker, work = std::forward<Work>(work)]() mutable {
        try {
            work(*worker, *call);
        } catch (...) {
            call->error = std::current_exception();
        }
        call->finish();
    });
    // A post that fails is never waited on and raises ConnectionClosedError below.
    const bool inTime = posted && call->waitUntil(m_callDeadline);
    {
        std::lock_guard lock(m_cutMutex);
        m_waitingCall.reset();
    }
    if (!posted)
        throw ConnectionClosedError();
    if (!inTime) {
        // The driver may still be waiting for a peer that froze: it keeps its
        // thread and its socket until it gives up, and nobody waits for it.
        std::erase_if(m_givenUpCalls, [](const auto& w) { return w.expired(); });
        m_givenUpCalls.push_back(m_worker);
        m_opensLetGo += m_worker->openCount();
        m_worker->abandon();
        m_worker = ConnectionWorker::start(this);
        throw StatementGivenUpError();
    }
    if (call->error)
        std::rethrow_exception(call->error);
    return call;
}

AppError ConnectionClosedError() {
    return AppError(ErrNo::ConnectionClosed, QStringLiteral("The connection cannot be used to perform this "
                                                            "operation. It is either closed or invalid in "
                                                            "this context."));
}

bool Connection::bounded() const {
    // Calls to the embedded engine are never bounded, even when a deadline is set or waits are
    // cut.
    return (m_callDeadline || waitsCut()) && !isEmbedded();
}

std::unique_ptr<Recordset> Connection::Execute(const QString& sql, const QList<Value>& params,
                                               qint64* recordsAffected) {
    if (State() != adStateOpen)
        throw ConnectionClosedError();
    // The embedded engine answers in this process within its busy timeout:
    // only a server across a link can leave a statement hanging.
    if (bounded()) {
        // sql and params are copied because the job may outlive this frame. The count goes into
        // the BoundedCall rather than through the caller's pointer.
        auto call = callWithin([sql, params, wantsCount = recordsAffected != nullptr](ConnectionWorker& w,
                                                                                       BoundedCall& c) {
            c.result = w.execute(sql, params, wantsCount ? &c.affected : nullptr);
        });
        if (recordsAffected)
            *recordsAffected = call->affected;
        return std::move(call->result);
    }
    std::unique_ptr<Recordset> result;
    // The unbounded path may capture by reference because call blocks until the job is done.
    m_worker->call([&] { result = m_worker->execute(sql, params, recordsAffected); });
    return result;
}

void Connection::BeginTrans() {
    if (bounded())
        return void(callWithin([](ConnectionWorker& w, BoundedCall&) { w.beginTrans(); }));
    m_worker->call([&] { m_worker->beginTrans(); });
}

void Connection::CommitTrans() {
    if (bounded())
        return void(callWithin([](ConnectionWorker& w, BoundedCall&) { w.commitTrans(); }));
    m_worker->call([&] { m_worker->commitTrans(); });
}

void Connection::RollbackTrans() {
    if (bounded())
        return void(callWithin([](ConnectionWorker& w, BoundedCall&) { w.rollbackTrans(); }));
    m_worker->call([&] { m_worker->rollbackTrans(); });
}

bool Connection::isEmbedded() const {
    return m_worker->embedded();
}

int Connection::openCount() const {
    // Opens started by abandoned workers plus those of the current worker.
    return m_opensLetGo + m_worker->openCount();
}
