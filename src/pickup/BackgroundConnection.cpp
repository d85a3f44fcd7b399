#include "pickup/BackgroundConnection.h"

#include "db/Connection.h"
#include "db/ConnectionString.h"
#include "db/JobThread.h"
#include "report/AppError.h"

#include <QMetaObject>
#include <QObject>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

BackgroundConnection::BackgroundConnection(std::chrono::milliseconds callLimit) : m_callLimit(callLimit) {}
BackgroundConnection::~BackgroundConnection() = default;

Connection& BackgroundConnection::open(const QString& connectionString) {
    if (connectionString.isEmpty())
        throw AppError(ErrNo::ObjectClosed, QStringLiteral("no server chosen"));
    if (!m_cn || m_cn->ConnectionString() != connectionString) {
        auto cn = std::make_unique<Connection>();
        cn->setConnectionTimeout(5);
        cn->setConnectionString(connectionString);
        cn->setReadOnly(true);
        std::unique_ptr<Connection> old;
        std::lock_guard lock(m_mutex);
        if (m_cut)
            throw AppError(ErrNo::ObjectClosed, QStringLiteral("the reader is closing"));
        // A cut from now on reaches the new connection; the old one goes
        // after the lock is released.
        old = std::exchange(m_cn, std::move(cn));
    }
    if (m_cn->State() != adStateOpen)
        m_cn->Open();
    m_cn->setCallDeadline(std::chrono::steady_clock::now() + m_callLimit);
    return *m_cn;
}

void BackgroundConnection::readDone() {
    if (m_cn && ConnectionTarget::parse(m_cn->ConnectionString()).engine == ConnectionTarget::Engine::Embedded)
        m_cn->Close();
}

void BackgroundConnection::drop() {
    std::unique_ptr<Connection> old;
    std::lock_guard lock(m_mutex);
    old = std::move(m_cn);
}

void BackgroundConnection::cut() {
    std::lock_guard lock(m_mutex);
    m_cut = true;
    if (m_cn)
        m_cn->cutWaits();
}

// The thread holds this until it ends, so that a thread let go keeps what it
// uses; the owner holds it too while it lives.
struct BackgroundReader::Shared {
    explicit Shared(std::chrono::milliseconds callLimit, QObject* o) : cn(callLimit), owner(o) {}
    BackgroundConnection cn; // the reader's thread's only
    // The owner, until it goes; guarded so that an answer is never queued to
    // an owner half gone.
    std::mutex ownerLock;
    QObject* owner;
    JobThread thread; // last: gone first, and only once it has ended
};

BackgroundReader::BackgroundReader(const char* threadName, std::chrono::milliseconds callLimit, QObject* owner)
    : m_shared(std::make_shared<Shared>(callLimit, owner)) {
    // The connection is let go on the thread it was made on.
    m_shared->thread.start(threadName, m_shared, [s = m_shared.get()] { s->cn.drop(); });
    // Linux schedules threads one by one: the reads yield to the scans.
    m_shared->thread.post([] { ::setpriority(PRIO_PROCESS, pid_t(::syscall(SYS_gettid)), 10); });
}

BackgroundReader::~BackgroundReader() {
    {
        std::lock_guard lock(m_shared->ownerLock);
        m_shared->owner = nullptr;
    }
    m_shared->cn.cut();
    m_shared->thread.stopAndJoin(kEndWithin);
}

void BackgroundReader::post(Read read) {
    Shared* s = m_shared.get();
    s->thread.post([s, read = std::move(read)] {
        std::function<void()> answer = read(s->cn);
        if (!answer)
            return;
        std::lock_guard lock(s->ownerLock);
        // An event queued to an owner that goes before it is delivered goes
        // with it.
        if (QObject* owner = s->owner)
            QMetaObject::invokeMethod(owner, std::move(answer), Qt::QueuedConnection);
    });
}
