#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <vector>

/** A message-thread timer that runs one-off callbacks after a delay.

    A call scheduled with a non-zero key replaces the pending call with the same key,
    so a burst of requests (a knob being dragged, a page being rebuilt) collapses into
    the latest one. Calls can be cancelled by key or all at once. Due times are
    wall-clock milliseconds, so setting the clock back delays pending calls by the same
    amount. The owner chooses the tick period with `startTimer`; a derived class that
    overrides `timerCallback` calls `runDueCallbacks` from it to keep its calls running.

    All calls due at one tick run on that tick, the most recently scheduled first; calls
    scheduled from inside a callback wait for the next tick. A callback may schedule or
    cancel calls on its own timer, but must not destroy it.
*/
class ExtendedTimer : public juce::Timer
{
public:
    /** Milliseconds since 1970; tests substitute a clock they drive by hand. */
    using Clock = std::function<juce::int64()>;

    ExtendedTimer();
    explicit ExtendedTimer (Clock clockToUse);

    /** Stops the timer, drops every pending call and returns once no callback of this
        timer is running (on another thread, that means after it has returned). */
    ~ExtendedTimer() override;

    void timerCallback() override;

    /** Runs the callback once at the first tick later than now + delayMs. A non-zero key
        first removes the pending call with that key; key 0 never replaces anything. */
    virtual void callAfterDelay (std::function<void()> callback, juce::int64 delayMs, int key);

    /** Runs the callback on the next tick (delay 0, no key). */
    virtual void callAfterDelay (std::function<void()> callback);

    /** Takes every pending call whose due time has passed and runs each once. */
    virtual void runDueCallbacks();

    virtual void cancelAll();

    /** Removes the pending call carrying this key, if any; 0 names no call. */
    virtual void cancel (int key);

    std::size_t getNumPendingCalls() const noexcept { return numPending.load(); }

    static juce::int64 wallClockMillis();

private:
    struct ScheduledCall
    {
        std::function<void()> callback;
        juce::int64 dueTime = 0;
        ExtendedTimer* owner = nullptr;
        int key = 0;
    };

    juce::CriticalSection scheduleLock;
    juce::CriticalSection listLock;
    std::atomic<int> runningCount { 0 };
    std::vector<ScheduledCall> pending;

    // Mirrors pending.size() so that an idle tick can return without taking a lock.
    std::atomic<std::size_t> numPending { 0 };
    Clock clock;

    static void invoke (ScheduledCall& call);

    JUCE_DECLARE_NON_COPYABLE (ExtendedTimer)
};
