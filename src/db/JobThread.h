#pragma once

#include "db/JobQueue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

// One thread and the jobs handed to it, run in order. It owns its queue, the
// jobs in it and its std::thread: nobody else starts, stops or joins it.
//
// It ends in one of three ways:
// - stopAndJoin(): the job under way ends, queued jobs a caller waits for
//   still run, handed-over ones are dropped; the thread runs its last act
//   and is joined.
// - stopAndJoin(within): the same, but when the thread has not ended within
//   that bound it is let go (below) instead of waited for.
// - letGo(): the same, but nobody waits. The thread holds what it was started
//   with (keepAlive) until its job under way has come back and its last act
//   has run; it then hands its own std::thread to a process-wide reaper,
//   which joins it when the next thread let go ends, or at the end of the
//   process (by then it has long returned).
//
// A thread let go whose job is still under way when the process ends (a login
// the driver keeps going) is never joined, and it outlives nothing it uses:
// once processEnding() has been called, or the reaper has been torn down with
// the process's other statics, such a thread, when its job comes back, runs
// no last act and touches neither the reaper nor anything else that is torn
// down: it sleeps, still holding keepAlive (and so everything its job used),
// until the process is gone. Between its job's return and that sleep it
// reaches only what its job reached (for a login, the driver objects its
// worker owns and nobody else releases) and the ending flag, which sits
// behind a trivially destructible mutex, valid to the process's last
// instruction. A release of the driver, which reaches into libraries the end
// of the process takes away, goes through unlessEnding(), which keeps the
// ending from being declared while it runs.
//
// So that none of them runs on while the process tears itself down, main
// ends with joinAll(): every JobThread of the process, let go or not, has
// ended and been joined, or the process ends at once (see joinAll).
class JobThread {
public:
    JobThread() = default;
    // Stops and joins a thread still running that was not let go.
    ~JobThread();
    JobThread(const JobThread&) = delete;
    JobThread& operator=(const JobThread&) = delete;

    // name: what top -H and debuggers show (at most 15 characters are kept).
    // keepAlive is held by the thread until it ends; lastAct runs on it once
    // its jobs are done.
    void start(const char* name, std::shared_ptr<void> keepAlive = {}, std::function<void()> lastAct = {});

    bool onThread() const { return std::this_thread::get_id() == m_threadId; }
    // Nothing queued or running.
    bool idle() const { return m_pending.load(std::memory_order_acquire) == 0; }

    // Runs f on the thread (at once when already there) and waits; rethrows
    // what it threw, and ConnectionClosedError when the thread is stopping.
    template <class F> void call(F&& f) {
        using Fn = std::remove_reference_t<F>;
        JobQueue::Job job;
        job.fn = [](void* ctx) { (*static_cast<Fn*>(ctx))(); };
        job.ctx = const_cast<void*>(static_cast<const void*>(&f));
        run(job);
    }
    void run(JobQueue::Job& job);
    // Hands f over without waiting; false when the thread is stopping and f
    // will never run. f must own what it uses.
    bool post(std::function<void()> f);

    void stopAndJoin();
    // True when the thread ended within the bound and was joined; false when
    // it was let go instead, which, as for letGo(), takes a thread that holds
    // what owns this object (keepAlive).
    bool stopAndJoin(std::chrono::milliseconds within);
    void letGo();

    // Waits up to within for every JobThread of the process to end, let-go
    // ones included, and joins those let go. False when some still run (a
    // driver waiting on a link that froze): the caller must then not return
    // from main, whose teardown would pull the libraries from under them,
    // and ends the process instead.
    static bool joinAll(std::chrono::milliseconds within);
    // The JobThreads of the process that have not ended yet.
    static int running();

    // Runs f unless this thread was let go and the process is ending; while
    // f runs, the ending waits. For the driver's release, which reaches into
    // libraries the end of the process takes away.
    void unlessEnding(const std::function<void()>& f) const;

    // The application is being torn down: threads let go from here on leave
    // their driver alone (see above).
    static void processEnding();

private:
    void runLoop();
    bool letGoAtEnd() const;
    [[noreturn]] static void sleepUntilTheProcessEnds();

    JobQueue m_jobs;
    std::atomic<int> m_pending{0}; // jobs queued or running
    std::atomic<bool> m_letGo{false};
    // Whether the thread has run its last act; and m_letGo's final word,
    // both decided under m_endMutex so that exactly one side joins it.
    std::mutex m_endMutex;
    std::condition_variable m_endedCv;
    bool m_ended = false;
    std::thread m_thread;
    std::thread::id m_threadId;
};
