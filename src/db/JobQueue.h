#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// The work handed to one database thread, in order. A job is either one its
// caller waits for, which lives on the caller's stack for the length of the
// wait (so a blocking call costs no allocation), or one handed over, which the
// queue owns until it has run.
class JobQueue {
public:
    struct Job {
        void (*fn)(void*) = nullptr;
        void* ctx = nullptr;
        std::function<void()> work; // the work of a handed-over job
        bool done = false;
        std::atomic<bool> finished{false}; // done, readable without the mutex
        std::exception_ptr error;

        void run();
    };

    // What the thread took: the job, and its ownership when it was handed over.
    struct Taken {
        Job* job = nullptr;
        std::unique_ptr<Job> owned;
    };

    // ---- caller side ----------------------------------------------------
    // False when the queue is stopping: the job will never run.
    bool push(Job& waitedFor);
    bool push(std::function<void()> work);
    // Until the thread has run the job: a short spin first, as a statement on
    // the embedded engine answers sooner than a sleeping thread is woken.
    void wait(Job& job);
    // Drops handed-over jobs that have not started and lets take() end once
    // the queue is empty. Jobs a caller waits for stay and are run.
    void stop();

    // ---- thread side ------------------------------------------------------
    // The next job; nothing once stopped and empty. Stays awake briefly for
    // the next call of a scan (probe, query, stamp) before sleeping.
    std::optional<Taken> take();
    // Marks a waited-for job done and wakes its caller, or lets a handed-over one go.
    void finish(Taken& taken);

    static constexpr std::chrono::microseconds kSpinBudget{200};

private:
    template <class Ready> static bool spinUntil(Ready ready);

    struct Entry {
        Job* job;
        std::unique_ptr<Job> owned;
    };
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::condition_variable m_done;
    std::deque<Entry> m_entries;
    std::atomic<int> m_count{0}; // m_entries' size, readable without the mutex
    bool m_stopping = false;
};
