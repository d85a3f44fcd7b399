/*
 * Drives JobQueue from a worker thread that takes jobs, runs them and reports each one finished,
 * as runAll does until take() returns nothing. One test checks that jobs run in push order and
 * that a waited job's exception reaches the thread waiting for it. The other test checks that
 * stop() drops and releases pending jobs and refuses later pushes.
 */
#include "db/JobQueue.h"

#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

// The database thread's queue, driven by a thread of the test's own.

namespace {
void runAll(JobQueue& queue) {
    // take() gives nothing once the queue is stopped and empty; finish() follows each run so that
    // a wait() on that job can return.
    while (std::optional<JobQueue::Taken> taken = queue.take()) {
        taken->job->run();
        queue.finish(*taken);
    }
}
} // namespace

TEST(JobQueue, RunsJobsInOrderAndHandsTheWaiterItsError) {
    JobQueue queue;
    std::vector<int> order;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(queue.push([&order, i] { order.push_back(i); }));
    auto failing = [] { throw std::runtime_error("refused"); };
    JobQueue::Job waited;
    // A Job holds a plain function pointer and a context, so the lambda is reached through ctx;
    // its exception ends up in waited.error instead of escaping the worker.
    waited.fn = [](void* ctx) { (*static_cast<decltype(failing)*>(ctx))(); };
    waited.ctx = &failing;
    ASSERT_TRUE(queue.push(waited));
    std::thread worker([&] { runAll(queue); });
    queue.wait(waited);
    EXPECT_TRUE(waited.done);
    ASSERT_TRUE(waited.error);
    EXPECT_THROW(std::rethrow_exception(waited.error), std::runtime_error);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2})) << "run before the job queued after them";
    queue.stop();
    worker.join();
}

TEST(JobQueue, StopDropsHandedOverJobsNotStartedAndRefusesNewOnes) {
    JobQueue queue;
    auto owned = std::make_shared<int>(7);
    std::weak_ptr<int> watch = owned;
    bool ran = false;
    ASSERT_TRUE(queue.push([owned, &ran] { ran = *owned == 7; }));
    // After reset, the copy captured in the pushed job is the only owner, so watch tells whether
    // the queue still holds that job.
    owned.reset();
    EXPECT_FALSE(watch.expired()) << "the queue holds the job it was handed";
    queue.stop();
    EXPECT_TRUE(watch.expired()) << "a dropped job is let go at once";
    EXPECT_FALSE(queue.push([] {}));
    JobQueue::Job waited;
    EXPECT_FALSE(queue.push(waited));
    std::thread worker([&] { runAll(queue); });
    worker.join(); // take() ends on a stopped, empty queue
    EXPECT_FALSE(ran);
}
