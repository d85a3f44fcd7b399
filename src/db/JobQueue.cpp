/*
 * Feeds one worker thread with jobs in order. Callers either push a job on their own stack and
 * wait for it, or hand over an owned job. push appends under m_mutex and bumps m_count, so take()
 * and wait() can spin briefly on atomics before sleeping on m_ready or m_done. finish() either
 * frees an owned job, or marks a waited-for job done under the mutex and wakes its caller. stop()
 * removes only owned entries, so waiting callers still return.
 */
#include "db/JobQueue.h"

#include <thread>

// Any exception is kept in error for the waiting caller to rethrow, and never escapes into the
// worker loop.
void JobQueue::Job::run() {
    try {
        if (work)
            work();
        else
            fn(ctx);
    } catch (...) {
        error = std::current_exception();
    }
}

// Checks once more after the budget, so readiness that arrives right at the deadline still counts
// as success.
template <class Ready> bool JobQueue::spinUntil(Ready ready) {
    const auto until = std::chrono::steady_clock::now() + kSpinBudget;
    do {
        if (ready())
            return true;
        std::this_thread::yield();
    } while (std::chrono::steady_clock::now() < until);
    return ready();
}

bool JobQueue::push(Job& waitedFor) {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return false;
        m_entries.push_back({&waitedFor, nullptr});
        m_count.fetch_add(1, std::memory_order_release);
    }
    m_ready.notify_one();
    return true;
}

bool JobQueue::push(std::function<void()> work) {
    auto job = std::make_unique<Job>();
    job->work = std::move(work);
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return false;
        Job* raw = job.get();
        m_entries.push_back({raw, std::move(job)});
        m_count.fetch_add(1, std::memory_order_release);
    }
    m_ready.notify_one();
    return true;
}

void JobQueue::wait(Job& job) {
    // The fast path reads the atomic. The slow path waits on done, which finish sets under the
    // same mutex, so the wake-up cannot be lost.
    if (spinUntil([&] { return job.finished.load(std::memory_order_acquire); }))
        return;
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [&] { return job.done; });
}

void JobQueue::stop() {
    std::deque<Entry> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (it->owned) {
                dropped.push_back(std::move(*it));
                it = m_entries.erase(it);
                m_count.fetch_sub(1, std::memory_order_release);
            } else {
                ++it;
            }
        }
    }
    m_ready.notify_all();
    // The dropped jobs are let go here, outside the lock: a job's work may
    // own anything.
}

std::optional<JobQueue::Taken> JobQueue::take() {
    // The spin's result is ignored: the condition wait below decides.
    spinUntil([&] { return m_count.load(std::memory_order_acquire) > 0; });
    std::unique_lock lock(m_mutex);
    m_ready.wait(lock, [&] { return m_stopping || !m_entries.empty(); });
    // The wait only ends with no entries when stopping.
    if (m_entries.empty())
        return std::nullopt;
    Entry entry = std::move(m_entries.front());
    m_entries.pop_front();
    m_count.fetch_sub(1, std::memory_order_release);
    return Taken{entry.job, std::move(entry.owned)};
}

void JobQueue::finish(Taken& taken) {
    // Owned jobs have no waiter; resetting the pointer frees the job.
    if (taken.owned) {
        taken.owned.reset();
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        taken.job->done = true;
        taken.job->finished.store(true, std::memory_order_release);
    }
    m_done.notify_all();
}
