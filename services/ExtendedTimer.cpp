#include "services/ExtendedTimer.h"

#include <utility>

namespace
{
    // Keeps the running count right however a batch of callbacks ends, so that the
    // destructor never waits for a callback that is no longer there.
    class RunningGuard
    {
    public:
        explicit RunningGuard (std::atomic<int>& countToUse) noexcept : count (countToUse) {}
        ~RunningGuard() { if (armed) --count; }

        void arm() noexcept
        {
            ++count;
            armed = true;
        }

    private:
        std::atomic<int>& count;
        bool armed = false;
    };
}

juce::int64 ExtendedTimer::wallClockMillis()
{
    return juce::Time::currentTimeMillis();
}

ExtendedTimer::ExtendedTimer() : ExtendedTimer (Clock {}) {}

ExtendedTimer::ExtendedTimer (Clock clockToUse)
    : clock (clockToUse ? std::move (clockToUse) : Clock (&ExtendedTimer::wallClockMillis))
{
}

ExtendedTimer::~ExtendedTimer()
{
    std::vector<ScheduledCall> dropped;
    {
        const juce::ScopedLock scheduleGuard (scheduleLock);
        stopTimer();

        const juce::ScopedLock listGuard (listLock);
        dropped.swap (pending);
        numPending.store (0);
    }

    // A callback running on the message thread may still need either lock (to schedule
    // or cancel), so the wait holds neither.
    while (runningCount.load() > 0)
        juce::Thread::sleep (1);
}

void ExtendedTimer::timerCallback()
{
    runDueCallbacks();
}

void ExtendedTimer::callAfterDelay (std::function<void()> callback, juce::int64 delayMs, int key)
{
    std::vector<ScheduledCall> replaced;   // destroyed after both locks are released

    const juce::ScopedLock scheduleGuard (scheduleLock);

    if (key != 0)
    {
        const juce::ScopedLock listGuard (listLock);

        for (auto it = pending.begin(); it != pending.end(); ++it)
        {
            if (it->owner == this && it->key == key)
            {
                replaced.push_back (std::move (*it));
                pending.erase (it);
                break;
            }
        }
    }

    ScheduledCall call { std::move (callback), clock() + delayMs, this, key };

    const juce::ScopedLock listGuard (listLock);
    pending.push_back (std::move (call));
    numPending.store (pending.size());
}

void ExtendedTimer::callAfterDelay (std::function<void()> callback)
{
    callAfterDelay (std::move (callback), 0, 0);
}

void ExtendedTimer::invoke (ScheduledCall& call)
{
    // An empty callback is skipped: letting std::bad_function_call escape a timer
    // callback would take the host down with it.
    if (call.callback)
        call.callback();
}

void ExtendedTimer::runDueCallbacks()
{
    if (numPending.load() == 0)
        return;

    RunningGuard running (runningCount);
    std::vector<ScheduledCall> due;   // in list order

    {
        const juce::ScopedLock scheduleGuard (scheduleLock);
        const auto now = clock();

        {
            const juce::ScopedLock listGuard (listLock);
            std::vector<ScheduledCall> stillPending;
            stillPending.reserve (pending.size());

            for (auto& call : pending)
            {
                if (call.dueTime < now)
                    due.push_back (std::move (call));
                else
                    stillPending.push_back (std::move (call));
            }

            pending.swap (stillPending);
            numPending.store (pending.size());
        }

        if (due.empty())
            return;

        // Counted before the schedule lock is released, so a destructor on another
        // thread either sees the batch running or finds nothing left to take.
        running.arm();
    }

    // The batch runs with neither lock held, the latest scheduled first. Callbacks take
    // other locks (they post events and build components, which subscribe under the event
    // lock) while event deliveries schedule calls here: holding the schedule lock across
    // them would order the two locks both ways round.
    for (auto i = due.size(); i-- > 0;)
        invoke (due[i]);
}

void ExtendedTimer::cancelAll()
{
    std::vector<ScheduledCall> dropped;

    const juce::ScopedLock listGuard (listLock);
    dropped.swap (pending);
    numPending.store (0);
}

void ExtendedTimer::cancel (int key)
{
    if (key == 0)
        return;

    std::vector<ScheduledCall> dropped;

    const juce::ScopedLock scheduleGuard (scheduleLock);
    const juce::ScopedLock listGuard (listLock);

    for (auto it = pending.begin(); it != pending.end(); ++it)
    {
        if (it->key == key)
        {
            dropped.push_back (std::move (*it));
            pending.erase (it);
            break;
        }
    }

    numPending.store (pending.size());
}
