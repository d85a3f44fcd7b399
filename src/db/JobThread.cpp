#include "db/JobThread.h"

#include "db/Connection.h"

#include <chrono>
#include <cstring>
#include <pthread.h>
#include <type_traits>
#include <vector>

namespace {

// Both usable to the last instruction of the process: neither has anything
// to tear down.
std::mutex g_endingMutex;
bool g_processEnding = false;
int g_running = 0; // JobThreads started and not yet ended
static_assert(std::is_trivially_destructible_v<std::mutex>);

// Told when g_running drops; never destroyed, as a thread let go may end
// while the process's statics go.
std::condition_variable& runningChanged() {
    static auto* cv = new std::condition_variable;
    return *cv;
}

// The threads let go that have ended, to be joined. Only reached under
// g_endingMutex while the process is not ending: its teardown declares the
// ending first.
class Reaper {
public:
    Reaper() = default;
    ~Reaper() {
        std::vector<std::thread> ended;
        {
            std::lock_guard lock(g_endingMutex);
            g_processEnding = true;
            ended.swap(m_ended);
        }
        for (std::thread& t : ended)
            t.join();
    }
    Reaper(const Reaper&) = delete;
    Reaper& operator=(const Reaper&) = delete;

    // g_endingMutex held. Those handed over before have returned, or are
    // returning: each had nothing left to do but release what it held.
    void adopt(std::thread ending, std::vector<std::thread>& toJoin) {
        toJoin.swap(m_ended);
        m_ended.push_back(std::move(ending));
    }
    // g_endingMutex held.
    void takeAll(std::vector<std::thread>& toJoin) { toJoin.swap(m_ended); }

private:
    std::vector<std::thread> m_ended;
};

// Made with the first thread let go, so that it is torn down (and declares
// the ending) before the statics that were there when that thread ran.
Reaper& reaper() {
    static Reaper r;
    return r;
}

} // namespace

JobThread::~JobThread() {
    if (m_thread.joinable())
        stopAndJoin();
}

void JobThread::start(const char* name, std::shared_ptr<void> keepAlive, std::function<void()> lastAct) {
    {
        std::lock_guard lock(g_endingMutex);
        ++g_running;
    }
    m_thread = std::thread([this, keep = std::move(keepAlive), last = std::move(lastAct)]() mutable {
        runLoop();
        if (letGoAtEnd())
            sleepUntilTheProcessEnds();
        if (last)
            last();
        bool letGo = false;
        {
            std::lock_guard lock(m_endMutex);
            m_ended = true;
            letGo = m_letGo.load(std::memory_order_acquire);
            // Under the lock: an owner that is told may destroy this object.
            m_endedCv.notify_all();
        }
        if (letGo) {
            std::vector<std::thread> earlier;
            {
                std::unique_lock lock(g_endingMutex);
                if (g_processEnding) {
                    lock.unlock();
                    sleepUntilTheProcessEnds();
                }
                reaper().adopt(std::move(m_thread), earlier);
            }
            for (std::thread& t : earlier)
                t.join();
        }
        // The last hold on the owner may go here, and with it this object.
        keep.reset();
        {
            std::lock_guard lock(g_endingMutex);
            --g_running;
            runningChanged().notify_all();
        }
    });
    m_threadId = m_thread.get_id();
    char shown[16] = {};
    std::strncpy(shown, name, sizeof shown - 1);
    pthread_setname_np(m_thread.native_handle(), shown);
}

void JobThread::runLoop() {
    while (std::optional<JobQueue::Taken> taken = m_jobs.take()) {
        taken->job->run();
        m_pending.fetch_sub(1, std::memory_order_acq_rel);
        m_jobs.finish(*taken);
    }
}

void JobThread::run(JobQueue::Job& job) {
    if (onThread()) {
        job.fn(job.ctx);
        return;
    }
    m_pending.fetch_add(1, std::memory_order_acq_rel);
    if (!m_jobs.push(job)) {
        m_pending.fetch_sub(1, std::memory_order_acq_rel);
        throw ConnectionClosedError();
    }
    m_jobs.wait(job);
    if (job.error)
        std::rethrow_exception(job.error);
}

bool JobThread::post(std::function<void()> f) {
    m_pending.fetch_add(1, std::memory_order_acq_rel);
    if (m_jobs.push(std::move(f)))
        return true;
    m_pending.fetch_sub(1, std::memory_order_acq_rel);
    return false;
}

void JobThread::stopAndJoin() {
    m_jobs.stop();
    if (m_thread.joinable())
        m_thread.join();
}

bool JobThread::stopAndJoin(std::chrono::milliseconds within) {
    m_jobs.stop();
    if (!m_thread.joinable())
        return true;
    {
        std::unique_lock lock(m_endMutex);
        if (!m_endedCv.wait_for(lock, within, [this] { return m_ended; })) {
            // Still in its job: from here on it ends on its own, as one let
            // go does. Decided under the lock its end takes, so that it sees it.
            {
                std::lock_guard ending(g_endingMutex);
                if (!g_processEnding)
                    reaper();
            }
            m_letGo.store(true, std::memory_order_release);
            return false;
        }
    }
    m_thread.join();
    return true;
}

void JobThread::letGo() {
    {
        // Made now, before any let-go thread can end: see reaper().
        std::lock_guard lock(g_endingMutex);
        if (!g_processEnding)
            reaper();
    }
    {
        // Before the queue stops, so that the thread's end sees it.
        std::lock_guard lock(m_endMutex);
        m_letGo.store(true, std::memory_order_release);
    }
    m_jobs.stop();
}

bool JobThread::joinAll(std::chrono::milliseconds within) {
    std::vector<std::thread> ended;
    {
        std::unique_lock lock(g_endingMutex);
        if (!runningChanged().wait_for(lock, within, [] { return g_running == 0; }))
            return false;
        if (!g_processEnding)
            reaper().takeAll(ended);
    }
    // Each has passed its last instruction that touches anything: these
    // joins return at once.
    for (std::thread& t : ended)
        t.join();
    return true;
}

int JobThread::running() {
    std::lock_guard lock(g_endingMutex);
    return g_running;
}

bool JobThread::letGoAtEnd() const {
    if (!m_letGo.load(std::memory_order_acquire))
        return false;
    std::lock_guard lock(g_endingMutex);
    return g_processEnding;
}

void JobThread::unlessEnding(const std::function<void()>& f) const {
    std::unique_lock lock(g_endingMutex, std::defer_lock);
    if (m_letGo.load(std::memory_order_acquire)) {
        lock.lock();
        if (g_processEnding)
            return;
    }
    f();
}

void JobThread::processEnding() {
    std::lock_guard lock(g_endingMutex);
    g_processEnding = true;
}

void JobThread::sleepUntilTheProcessEnds() {
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(24));
}
