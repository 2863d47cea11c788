/*
 * These tests drive a timer whose clock is a lambda over a value the test owns. Time moves by
 * setting that value and calling runDueCallbacks directly, so no real time passes and every step
 * is deterministic. The tests expect callbacks to run only inside runDueCallbacks and only once
 * their due time is strictly earlier than the clock. Among the calls due at one tick, the latest
 * scheduled runs first. A non-zero key replaces or cancels a pending call, while key 0 names no
 * call. The two lifetime tests use real threads to check that the destructor waits for a running
 * callback and that callbacks run without the timer's lock held.
 */
#include "services/ExtendedTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
    // The timer reads a clock the test moves by hand; ticks are direct calls.
    class ExtendedTimerTest : public ::testing::Test
    {
    protected:
        // Any starting value works here, since every test only adds offsets to it.
        juce::int64 now = 1'700'000'000'000;
        // The clock is read at each call, so a later assignment to now is seen by the timer
        // without rescheduling anything.
        ExtendedTimer timer { [this] { return now; } };
        std::vector<std::string> log;

        std::function<void()> record (const std::string& name)
        {
            // The name is captured by value, so a temporary string passed to record stays valid
            // until the callback runs.
            return [this, name] { log.push_back (name); };
        }

        // Moves the clock and then runs whatever is due, on the calling thread, so the effects are
        // visible as soon as this returns.
        void tickAt (juce::int64 time)
        {
            now = time;
            timer.runDueCallbacks();
        }
    };
}

TEST_F (ExtendedTimerTest, SameNonZeroKeyKeepsOnlyTheLaterCall)
{
    timer.callAfterDelay (record ("first"), 10, 7);
    timer.callAfterDelay (record ("second"), 10, 7);
    EXPECT_EQ (timer.getNumPendingCalls(), 1u);

    // The call is due at now + 10 and needs a clock strictly later than that, so the tick is at
    // now + 11.
    tickAt (now + 11);
    EXPECT_EQ (log, (std::vector<std::string> { "second" }));
    EXPECT_EQ (timer.getNumPendingCalls(), 0u);
}

TEST_F (ExtendedTimerTest, KeyZeroNeverReplaces)
{
    timer.callAfterDelay (record ("a"), 10, 0);
    timer.callAfterDelay (record ("b"), 10, 0);
    timer.callAfterDelay (record ("c"));
    EXPECT_EQ (timer.getNumPendingCalls(), 3u);

    tickAt (now + 11);
    EXPECT_EQ (log.size(), 3u);
}

TEST_F (ExtendedTimerTest, CancelRemovesOnlyTheCallWithThatKey)
{
    timer.callAfterDelay (record ("one"), 5, 1);
    timer.callAfterDelay (record ("two"), 5, 2);
    timer.callAfterDelay (record ("plain"), 5, 0);
    timer.callAfterDelay (record ("three"), 5, 3);

    timer.cancel (2);    // not the first in the list
    timer.cancel (99);   // not pending: nothing changes
    timer.cancel (0);    // names no call
    EXPECT_EQ (timer.getNumPendingCalls(), 3u);

    tickAt (now + 6);
    // The three survivors run in reverse order of scheduling, "three" first and "one" last.
    EXPECT_EQ (log, (std::vector<std::string> { "three", "plain", "one" }));
}

TEST_F (ExtendedTimerTest, CancelAllDropsEverything)
{
    timer.callAfterDelay (record ("a"), 0, 4);
    timer.callAfterDelay (record ("b"));
    timer.cancelAll();

    tickAt (now + 100);
    EXPECT_TRUE (log.empty());
}

TEST_F (ExtendedTimerTest, CallRunsAtTheFirstTickLaterThanItsDueTime)
{
    const auto start = now;
    timer.callAfterDelay (record ("zero"));
    timer.callAfterDelay (record ("fifty"), 50, 0);
    EXPECT_TRUE (log.empty()) << "never inside the scheduling call";

    // A delay of 0 makes the call due at start, and equal is not yet due.
    tickAt (start);
    EXPECT_TRUE (log.empty()) << "due time must be strictly earlier than now";

    tickAt (start + 1);
    EXPECT_EQ (log, (std::vector<std::string> { "zero" }));

    // The call with a delay of 50 is due at start + 50, so it waits until start + 51.
    tickAt (start + 50);
    EXPECT_EQ (log.size(), 1u);

    tickAt (start + 51);
    EXPECT_EQ (log, (std::vector<std::string> { "zero", "fifty" }));
}

TEST_F (ExtendedTimerTest, CallsDueAtOneTickRunLatestScheduledFirst)
{
    timer.callAfterDelay (record ("a"), 1, 0);
    timer.callAfterDelay (record ("not yet"), 1000, 0);
    timer.callAfterDelay (record ("b"), 2, 11);
    timer.callAfterDelay (record ("c"), 0, 0);

    tickAt (now + 10);
    // At now + 10, "a" (due +1), "b" (due +2) and "c" (due +0) are all due and run as c, b, a, the
    // reverse of scheduling whatever their due times. "not yet" (due +1000) stays pending.
    EXPECT_EQ (log, (std::vector<std::string> { "c", "b", "a" }));
    EXPECT_EQ (timer.getNumPendingCalls(), 1u);
}

TEST_F (ExtendedTimerTest, CallScheduledInsideACallbackWaitsForTheNextTick)
{
    timer.callAfterDelay ([this] {
        log.push_back ("outer");
        timer.callAfterDelay (record ("inner"));
        timer.cancel (5);   // a callback may also cancel on its own timer
    });
    timer.callAfterDelay (record ("cancelled"), 100, 5);

    tickAt (now + 1);
    EXPECT_EQ (log, (std::vector<std::string> { "outer" }));
    // The one pending call is "inner": cancel (5) inside the callback removed "cancelled" before
    // its due time.
    EXPECT_EQ (timer.getNumPendingCalls(), 1u);

    tickAt (now + 200);
    EXPECT_EQ (log, (std::vector<std::string> { "outer", "inner" }));
}

TEST_F (ExtendedTimerTest, EmptyCallbackIsSkippedAndTheOthersStillRun)
{
    timer.callAfterDelay (record ("before"));
    timer.callAfterDelay (std::function<void()> {});
    timer.callAfterDelay (record ("after"));

    EXPECT_NO_THROW (tickAt (now + 1));
    // The empty function in the middle is passed over, and the other two still run latest first.
    EXPECT_EQ (log, (std::vector<std::string> { "after", "before" }));
}

TEST_F (ExtendedTimerTest, SettingTheClockBackDelaysPendingCalls)
{
    const auto start = now;
    timer.callAfterDelay (record ("call"), 100, 0);

    // The due time stays fixed at start + 100 while the clock jumps back 5000, so the call only
    // runs once the clock passes that time again.
    tickAt (start - 5000);
    tickAt (start + 99);
    EXPECT_TRUE (log.empty());

    tickAt (start + 101);
    EXPECT_EQ (log.size(), 1u);
}

TEST (ExtendedTimerLifetime, DestructorWaitsForARunningCallbackWithoutBlockingIt)
{
    juce::int64 now = 0;
    // The timer is held in a unique_ptr so that another thread can destroy it with reset while the
    // ticker thread is inside a callback.
    auto timer = std::make_unique<ExtendedTimer> ([&now] { return now; });

    std::promise<void> callbackStarted;
    std::atomic<bool> destroying { false };
    std::atomic<bool> callbackFinished { false };
    auto* rawTimer = timer.get();

    timer->callAfterDelay ([&] {
        callbackStarted.set_value();
        while (! destroying.load())
            std::this_thread::yield();

        // This gives the destructor, started once destroying is true, time to begin waiting before
        // the callback uses the timer's locks.
        std::this_thread::sleep_for (std::chrono::milliseconds (20));

        // Needs the timer's locks while its destructor is waiting for this callback.
        rawTimer->callAfterDelay ([] {}, 10, 3);
        rawTimer->cancel (3);
        callbackFinished.store (true);
    });

    // The callback was scheduled at 0 with no delay, so a clock of 10 makes it due.
    now = 10;
    std::thread ticker ([&] { rawTimer->runDueCallbacks(); });
    // Destruction must not start before the callback is running, or the test would not cover the
    // wait.
    callbackStarted.get_future().wait();

    auto destruction = std::async (std::launch::async, [&] {
        destroying.store (true);
        timer.reset();
        return callbackFinished.load();
    });

    // A destructor that blocked the running callback would never return (the test's time-out).
    EXPECT_TRUE (destruction.get()) << "the destructor returned before the callback had";
    ticker.join();
}

TEST (ExtendedTimerLifetime, DueCallsRunWithoutTheTimerLockHeld)
{
    // Two calls due at one tick. The one that runs first waits for another thread that
    // schedules on the same timer, as an event delivery on another thread may while a
    // callback waits for the event lock that delivery holds. A batch run under the
    // timer's lock would leave that thread blocked and the wait unanswered.
    juce::int64 now = 0;
    ExtendedTimer timer ([&now] { return now; });
    std::vector<std::string> log;
    std::thread other;
    std::promise<void> scheduled;
    bool otherThreadScheduled = false;

    // Both calls are due at 10, and the one scheduled last runs first, so the waiting callback
    // runs before "first scheduled".
    timer.callAfterDelay ([&] { log.push_back ("first scheduled"); });
    timer.callAfterDelay ([&] {
        log.push_back ("last scheduled");
        auto done = scheduled.get_future();
        other = std::thread ([&timer, &scheduled] {
            timer.callAfterDelay ([] {}, 5, 9);
            scheduled.set_value();
        });
        // The wait is bounded to 10 s, so a thread blocked on the timer's lock gives false here
        // instead of hanging the test.
        otherThreadScheduled = done.wait_for (std::chrono::seconds (10)) == std::future_status::ready;
    });

    now = 10;
    timer.runDueCallbacks();
    other.join();

    EXPECT_TRUE (otherThreadScheduled);
    EXPECT_EQ (log, (std::vector<std::string> { "last scheduled", "first scheduled" }));
    // The one pending call is the one the other thread scheduled with a delay of 5, which is due
    // at 5 and not run in this tick.
    EXPECT_EQ (timer.getNumPendingCalls(), 1u);
}
