#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

class EventListener;

/** Event ids used across the plug-in. */
namespace EventIds
{
    constexpr int parameterChanged = 1000;     // value: parameter index; nesting allowed
    constexpr int choiceChanged = 1001;        // value: control id
    constexpr int coloursChanged = 1010;       // 1: colour set changed, 0: refresh only
    constexpr int newerVersionAvailable = 1021;
    constexpr int windowSizeChosen = 1022;     // value: size in percent
}

/** The event bus of one plug-in instance.

    An event is an integer id with an integer value, delivered at once on the posting
    thread to every listener that subscribed to the id here. Deliveries on all
    aggregators of the process are serialised by one process-wide event lock, and a
    post made while deliveries are in progress is dropped unless its id allows nesting
    (event 1000, up to three levels). A post from any thread but the message thread
    takes the lock only when it is free and is dropped otherwise, so a host's audio
    thread never waits here; what such a post tells must also be left where a timer can
    find it (the processor marks changed parameters). Every live aggregator is listed in
    a process-wide registry so that one event can reach every instance.
*/
class EventAggregator
{
public:
    explicit EventAggregator (std::string debugName);
    ~EventAggregator();

    /** Adds (listener, eventId) unless that pair is already present. */
    void subscribe (int eventId, EventListener* listener);

    /** Removes every subscription of the listener; the caller holds the event lock. */
    void unsubscribe (EventListener* listener);

    /** Delivers the event to the subscribers of its id; the caller holds the event lock. */
    void postEvent (int eventId, int value);

    /** Posts unless too many deliveries are in progress: below depth 4 when nesting is
        allowed, only at depth 0 otherwise. May be called on any thread. Off the message
        thread it never waits: when the event lock is held elsewhere (a delivery on
        another thread) the post is dropped. Returns whether the event was delivered. */
    bool post (int eventId, int value, bool allowNested);

    /** Posts (eventId, 0) without nesting on every aggregator of the process, unless the
        registry is busy, in which case nothing is posted. */
    static void broadcastToAllAggregators (int eventId);

    const std::string& getDebugName() const noexcept { return debugName; }

    /** The process-wide lock held across subscribing, unsubscribing and every delivery. */
    static juce::CriticalSection& getEventLock() noexcept;

    /** Number of aggregators alive in the process. */
    static int getNumRegistered();

private:
    std::string debugName;
    std::vector<std::pair<EventListener*, int>> subscriptions;
    int deliveriesInProgress = 0;   // on this aggregator; removals during a delivery are deferred
    bool hasRemovedEntries = false;

    void compactSubscriptions();
    bool deliverUnlessNestedTooDeep (int eventId, int value, bool allowNested);

    JUCE_DECLARE_NON_COPYABLE (EventAggregator)
};

/** Base of every receiver on the event bus.

    A derived class subscribes in its constructor and must call `unsubscribeAll` first
    thing in its own destructor: once the derived part is gone, a delivery on another
    thread must no longer reach it. The base destructor unsubscribes again for safety.
*/
class EventListener
{
public:
    explicit EventListener (std::shared_ptr<EventAggregator> aggregator);
    virtual ~EventListener();

    /** Called on the posting thread with the event lock held. */
    virtual void onEvent (int eventId, int value) = 0;

    void subscribe (int eventId);
    void unsubscribeAll();

    std::string debugName;

protected:
    std::shared_ptr<EventAggregator> aggregator;

    JUCE_DECLARE_NON_COPYABLE (EventListener)
};
