#include "db/Connection.h"
#include "db/JobThread.h"

#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>
#include <vector>

// The database thread's life: what it runs, where its last act runs, and a
// thread let go in the middle of a job that ends on its own.

namespace {
// Until done() or ten seconds have passed.
template <class Done> bool eventually(Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}
} // namespace

TEST(JobThread, RunsCallsInOrderOnItsThreadAndEndsWithItsLastActThere) {
    std::thread::id lastActOn;
    std::vector<int> order;
    {
        JobThread thread;
        thread.start("test-jobs", {}, [&] { lastActOn = std::this_thread::get_id(); });
        std::thread::id ranOn;
        ASSERT_TRUE(thread.post([&] { order.push_back(1); }));
        thread.call([&] {
            order.push_back(2);
            ranOn = std::this_thread::get_id();
            // A call made from the thread itself runs at once.
            thread.call([&] { order.push_back(3); });
        });
        EXPECT_NE(ranOn, std::this_thread::get_id());
        EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
        EXPECT_THROW(thread.call([] { throw AppError(ErrNo::ProviderError, QStringLiteral("refused")); }),
                     AppError);
        thread.stopAndJoin();
        EXPECT_EQ(lastActOn, ranOn);
        // Stopped: nothing is taken any more.
        EXPECT_FALSE(thread.post([&] { order.push_back(4); }));
        try {
            thread.call([&] { order.push_back(5); });
            ADD_FAILURE() << "a call ran on a stopped thread";
        } catch (const AppError& e) {
            EXPECT_EQ(e.number(), ErrNo::ConnectionClosed);
        }
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// Let go while a job holds it (a login the driver keeps): nobody waits, the
// jobs queued behind are dropped unrun, and once the job comes back the
// thread runs its last act and lets go of what it held, on its own.
TEST(JobThread, LetGoDuringAJobEndsOnItsOwnOnceTheJobComesBack) {
    std::weak_ptr<JobThread> ownerSeen;
    auto queued = std::make_shared<int>(0);
    std::weak_ptr<int> queuedSeen = queued;
    std::atomic<bool> lastActRan{false}, queuedRan{false}, jobEnded{false};
    std::promise<void> jobStarted, release;
    std::shared_future<void> released = release.get_future().share();
    {
        auto thread = std::make_unique<JobThread>();
        JobThread* raw = thread.get();
        // As a worker does: the thread holds its own owner.
        std::shared_ptr<JobThread> owner(std::move(thread));
        ownerSeen = owner;
        raw->start("test-letgo", owner, [&] { lastActRan = true; });
        ASSERT_TRUE(raw->post([&, released] {
            jobStarted.set_value();
            released.wait();
            jobEnded = true;
        }));
        ASSERT_TRUE(raw->post([&, queued = std::move(queued)] { queuedRan = true; }));
        jobStarted.get_future().wait();
        raw->letGo();
        // letGo came back with the job still holding the thread.
        EXPECT_FALSE(jobEnded);
        EXPECT_TRUE(queuedSeen.expired()) << "the job queued behind was kept";
    }
    EXPECT_FALSE(ownerSeen.expired()) << "the thread let go of its owner before its job came back";
    EXPECT_FALSE(lastActRan);
    release.set_value();
    EXPECT_TRUE(eventually([&] { return ownerSeen.expired(); })) << "the thread never let go of its owner";
    EXPECT_TRUE(jobEnded);
    EXPECT_TRUE(lastActRan);
    EXPECT_FALSE(queuedRan);
}

// Let go with a job under way while the application is being torn down: when
// the job comes back, the thread runs no last act (which would release the
// driver the end of the process takes away) and keeps what it holds until
// the process is gone. Run in a process of its own, as the ending cannot be
// undone.
TEST(JobThreadDeathTest, LetGoWhenTheProcessEndsKeepsItsHoldAndRunsNoLastAct) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto ending = [] {
        std::weak_ptr<JobThread> ownerSeen;
        std::atomic<bool> lastActRan{false}, jobEnded{false};
        std::promise<void> jobStarted, release;
        std::shared_future<void> released = release.get_future().share();
        {
            std::shared_ptr<JobThread> owner = std::make_shared<JobThread>();
            ownerSeen = owner;
            owner->start("test-ending", owner, [&] { lastActRan = true; });
            owner->post([&, released] {
                jobStarted.set_value();
                released.wait();
                jobEnded = true;
            });
            jobStarted.get_future().wait();
            owner->letGo();
        }
        JobThread::processEnding();
        release.set_value();
        if (!eventually([&] { return jobEnded.load(); }))
            std::exit(2);
        // Were it to end, it would have done so well within this.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::exit(!lastActRan && !ownerSeen.expired() ? 0 : 1);
    };
    EXPECT_EXIT(ending(), ::testing::ExitedWithCode(0), "");
}

// Stopped with a bound while its job is held: the owner waits no longer than
// the bound, the thread ends on its own once the job comes back, and the
// process-wide joinAll() tells whether any thread still runs and joins the
// ones let go once they have ended. One that ends within the bound is joined.
TEST(JobThread, AStopWithABoundLetsAHeldThreadGoAndJoinAllWaitsForIt) {
    ASSERT_TRUE(JobThread::joinAll(std::chrono::seconds(5))) << "a thread of another test still runs";
    std::atomic<bool> lastActRan{false};
    std::promise<void> jobStarted, release;
    std::shared_future<void> released = release.get_future().share();
    {
        auto owner = std::make_shared<JobThread>();
        owner->start("test-bounded", owner, [&] { lastActRan = true; });
        ASSERT_TRUE(owner->post([&, released] {
            jobStarted.set_value();
            released.wait();
        }));
        jobStarted.get_future().wait();
        const auto before = std::chrono::steady_clock::now();
        EXPECT_FALSE(owner->stopAndJoin(std::chrono::milliseconds(100)));
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    }
    EXPECT_EQ(JobThread::running(), 1);
    EXPECT_FALSE(JobThread::joinAll(std::chrono::milliseconds(50))) << "the held thread counted as ended";
    release.set_value();
    EXPECT_TRUE(JobThread::joinAll(std::chrono::seconds(10)));
    EXPECT_TRUE(lastActRan);
    EXPECT_EQ(JobThread::running(), 0);

    // Ends within its bound: joined, nothing left running.
    JobThread quick;
    quick.start("test-quick");
    ASSERT_TRUE(quick.post([] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }));
    EXPECT_TRUE(quick.stopAndJoin(std::chrono::seconds(10)));
    EXPECT_EQ(JobThread::running(), 0);
}
