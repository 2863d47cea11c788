/*
 * Tests EventAggregator through RecordingListener, which appends each delivery as (listener id,
 * event id, value) to a log shared by the test and can run a hook inside the delivery. The cases
 * cover delivery order, silence after a listener is destroyed, the limits on posting from inside a
 * delivery, and list changes during a walk. They also cover broadcasts to every aggregator and how
 * posts from other threads behave while a delivery is running. The expected logs show
 * parameterChanged as 1000 and coloursChanged as 1010, and post returns whether the event was
 * delivered.
 */
#include "services/EventAggregator.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace
{
    struct Received
    {
        int listener;
        int eventId;
        int value;
        bool operator== (const Received& other) const
        {
            return listener == other.listener && eventId == other.eventId && value == other.value;
        }
    };

    class RecordingListener : public EventListener
    {
    public:
        RecordingListener (std::shared_ptr<EventAggregator> bus, int listenerId, std::vector<Received>& log)
            : EventListener (std::move (bus)), id (listenerId), received (log)
        {
        }

        // Unsubscribing here means later posts find no subscription for the destroyed listener,
        // which the test on destroyed listeners depends on.
        ~RecordingListener() override { unsubscribeAll(); }

        void onEvent (int eventId, int value) override
        {
            // The entry is recorded before the hook runs, so any nested delivery the hook causes
            // appears after it in the log.
            received.push_back ({ id, eventId, value });
            if (onReceive)
                onReceive (eventId, value);
        }

        std::function<void (int, int)> onReceive;

    private:
        int id;
        std::vector<Received>& received;
    };

    class EventAggregatorTest : public ::testing::Test
    {
    protected:
        // Each test gets a new aggregator; listeners share it through the shared_ptr.
        std::shared_ptr<EventAggregator> bus = std::make_shared<EventAggregator> ("test");
        std::vector<Received> log;
    };
}

TEST_F (EventAggregatorTest, DeliversBySubscriptionOrderAndOnlyToMatchingIds)
{
    RecordingListener first (bus, 1, log), second (bus, 2, log);
    // second subscribes before first, so it receives parameterChanged first, as the expected log
    // shows.
    second.subscribe (EventIds::parameterChanged);
    first.subscribe (EventIds::parameterChanged);
    first.subscribe (EventIds::coloursChanged);
    // first already holds this (listener, event) pair, so it still receives 1000 only once.
    first.subscribe (EventIds::parameterChanged);   // duplicate pair: ignored

    bus->post (EventIds::parameterChanged, 7, true);
    bus->post (EventIds::coloursChanged, 1, false);
    // No listener subscribes to windowSizeChosen, so nothing is logged for it.
    bus->post (EventIds::windowSizeChosen, 150, false);

    const std::vector<Received> expected { { 2, 1000, 7 }, { 1, 1000, 7 }, { 1, 1010, 1 } };
    EXPECT_EQ (log, expected);
}

TEST_F (EventAggregatorTest, DestroyedListenerReceivesNothingMore)
{
    auto listener = std::make_unique<RecordingListener> (bus, 1, log);
    listener->subscribe (EventIds::parameterChanged);
    listener->subscribe (EventIds::coloursChanged);
    // Destroying the listener unsubscribes it from both events before the posts.
    listener.reset();

    bus->post (EventIds::parameterChanged, 1, true);
    bus->post (EventIds::coloursChanged, 1, false);
    EXPECT_TRUE (log.empty());
}

TEST_F (EventAggregatorTest, NestingRules)
{
    RecordingListener listener (bus, 1, log);
    listener.subscribe (EventIds::parameterChanged);
    listener.subscribe (EventIds::coloursChanged);

    int depth = 0;
    // Trace: the post of 0 is delivered, and the hook sets depth to 1 and posts 1, which nests.
    // That continues through 2 and 3. Inside the delivery of 3, depth becomes 4 and the post of 4
    // is dropped, so the log ends at 3. Every coloursChanged post in between is dropped.
    listener.onReceive = [&] (int eventId, int) {
        if (eventId != EventIds::parameterChanged)
            return;
        ++depth;
        bus->post (EventIds::coloursChanged, 1, false);        // never nested
        bus->post (EventIds::parameterChanged, depth, true);   // nested while depth < 4
    };

    bus->post (EventIds::parameterChanged, 0, true);

    const std::vector<Received> expected { { 1, 1000, 0 }, { 1, 1000, 1 }, { 1, 1000, 2 }, { 1, 1000, 3 } };
    EXPECT_EQ (log, expected);

    // Once the deliveries are over, an unnested post goes through again.
    listener.onReceive = nullptr;
    bus->post (EventIds::coloursChanged, 1, false);
    EXPECT_EQ (log.back(), (Received { 1, 1010, 1 }));
}

TEST_F (EventAggregatorTest, ListenersAddedOrRemovedDuringDeliveryKeepTheWalkValid)
{
    RecordingListener first (bus, 1, log);
    auto doomed = std::make_unique<RecordingListener> (bus, 2, log);
    std::vector<std::unique_ptr<RecordingListener>> added;
    RecordingListener last (bus, 3, log);

    first.subscribe (EventIds::parameterChanged);
    doomed->subscribe (EventIds::parameterChanged);
    last.subscribe (EventIds::parameterChanged);

    first.onReceive = [&] (int, int) {
        // doomed is unsubscribed before the walk reaches it, so it must be skipped, not called.
        doomed.reset();   // removed mid-walk
        for (int i = 0; i < 20; ++i)   // enough to make the list reallocate
        {
            // The new listeners subscribe only to coloursChanged, so none of them gets this
            // parameterChanged post.
            added.push_back (std::make_unique<RecordingListener> (bus, 10 + i, log));
            added.back()->subscribe (EventIds::coloursChanged);
        }
    };

    bus->post (EventIds::parameterChanged, 5, true);

    const std::vector<Received> expected { { 1, 1000, 5 }, { 3, 1000, 5 } };
    EXPECT_EQ (log, expected);

    log.clear();
    bus->post (EventIds::coloursChanged, 1, false);
    // All 20 listeners added during the walk stay subscribed and receive the next post.
    EXPECT_EQ (log.size(), 20u);
}

TEST_F (EventAggregatorTest, BroadcastReachesEveryAggregatorAndEmptyNameIsReplaced)
{
    auto other = std::make_shared<EventAggregator> ("");
    // An empty name is stored as "no debug name".
    EXPECT_EQ (other->getDebugName(), "no debug name");
    EXPECT_EQ (bus->getDebugName(), "test");

    RecordingListener a (bus, 1, log), b (other, 2, log);
    a.subscribe (EventIds::coloursChanged);
    b.subscribe (EventIds::coloursChanged);

    // The broadcast reaches listeners on both aggregators with value 0.
    EventAggregator::broadcastToAllAggregators (EventIds::coloursChanged);
    const std::vector<Received> expected { { 1, 1010, 0 }, { 2, 1010, 0 } };
    EXPECT_EQ (log, expected);
}

TEST_F (EventAggregatorTest, NewAggregatorDoesNotResetDepthOfADeliveryOnAnotherThread)
{
    RecordingListener listener (bus, 1, log);
    listener.subscribe (EventIds::parameterChanged);
    listener.subscribe (EventIds::coloursChanged);

    std::atomic<bool> inside { false }, created { false };
    listener.onReceive = [&] (int eventId, int) {
        if (eventId != EventIds::parameterChanged)
            return;
        inside = true;
        // The delivery on the poster thread is held open until the second aggregator exists, so
        // the creation happens during the delivery.
        while (! created)
            std::this_thread::yield();
        // The delivery is still in progress: an unnested post must be dropped.
        bus->post (EventIds::coloursChanged, 1, false);
    };

    std::thread poster ([&] { bus->post (EventIds::parameterChanged, 0, true); });
    while (! inside)
        std::this_thread::yield();
    auto another = std::make_shared<EventAggregator> ("another");
    created = true;
    poster.join();

    // Only the outer event is logged: the coloursChanged post made inside the delivery was dropped
    // despite the new aggregator.
    ASSERT_EQ (log.size(), 1u);
    EXPECT_EQ (log[0].eventId, EventIds::parameterChanged);
}

// A host's audio thread posts event 1000 when it plays automation. While the message
// thread delivers an event (the lock certainly held: the other thread posts from inside
// the delivery and is joined there), that post returns at once and is dropped; were it
// to wait for the lock, the join would never return. The message thread itself waits its
// turn and delivers.
TEST_F (EventAggregatorTest, PostsOffTheMessageThreadNeverWaitForADeliveryInProgress)
{
    ASSERT_TRUE (juce::MessageManager::existsAndIsLockedByCurrentThread()) << "the test runs on the message thread";

    RecordingListener listener (bus, 1, log);
    listener.subscribe (EventIds::parameterChanged);
    listener.subscribe (EventIds::coloursChanged);

    bool postedFromAudio = true;
    listener.onReceive = [&] (int eventId, int) {
        if (eventId != EventIds::coloursChanged)
            return;
        std::thread audio ([&] { postedFromAudio = bus->post (EventIds::parameterChanged, 7, true); });
        // Joining inside the delivery keeps the message thread's delivery running while the other
        // thread posts, so that post can only return.
        audio.join();
    };

    // The outer post returns true after delivering, and only its 1010 entry is logged.
    EXPECT_TRUE (bus->post (EventIds::coloursChanged, 1, false));
    EXPECT_FALSE (postedFromAudio);
    EXPECT_EQ (log, (std::vector<Received> { { 1, 1010, 1 } }));

    // With the lock free, the same post from another thread is delivered there.
    listener.onReceive = nullptr;
    std::thread audio ([&] { postedFromAudio = bus->post (EventIds::parameterChanged, 8, true); });
    audio.join();
    EXPECT_TRUE (postedFromAudio);
    EXPECT_EQ (log.back(), (Received { 1, 1000, 8 }));
}

TEST_F (EventAggregatorTest, MessageThreadPostWaitsForADeliveryOnAnotherThread)
{
    RecordingListener listener (bus, 1, log);
    listener.subscribe (EventIds::parameterChanged);
    listener.subscribe (EventIds::coloursChanged);

    std::atomic<bool> inside { false }, messageThreadPosting { false };
    listener.onReceive = [&] (int eventId, int) {
        if (eventId != EventIds::parameterChanged)
            return;
        inside = true;
        while (! messageThreadPosting)
            std::this_thread::yield();
        // The yields keep the host thread's delivery running after the main thread starts its
        // post.
        for (int i = 0; i < 1000; ++i)
            std::this_thread::yield();   // most likely still inside when the post arrives
    };

    std::thread host ([&] { bus->post (EventIds::parameterChanged, 1, true); });
    while (! inside)
        std::this_thread::yield();
    messageThreadPosting = true;
    const bool delivered = bus->post (EventIds::coloursChanged, 1, false);
    host.join();

    EXPECT_TRUE (delivered);
    // Both events arrive: the post made during the other thread's delivery waited rather than
    // being dropped.
    EXPECT_EQ (log.size(), 2u);
}
