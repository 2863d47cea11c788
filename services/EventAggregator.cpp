#include "services/EventAggregator.h"

#include <juce_events/juce_events.h>

#include <algorithm>

namespace
{
    juce::CriticalSection& registryLock()
    {
        static juce::CriticalSection lock;
        return lock;
    }

    std::vector<EventAggregator*>& registry()
    {
        static std::vector<EventAggregator*> aggregators;
        return aggregators;
    }

    // Deliveries in progress in the whole process; only changed under the event lock.
    int nestingDepth = 0;
}

juce::CriticalSection& EventAggregator::getEventLock() noexcept
{
    static juce::CriticalSection lock;
    return lock;
}

EventAggregator::EventAggregator (std::string name)
    : debugName (name.empty() ? std::string ("no debug name") : std::move (name))
{
    // The nesting depth is deliberately left alone here: another thread may be in the
    // middle of a delivery, and resetting its count would let nested posts through.
    const juce::ScopedLock registryGuard (registryLock());
    registry().push_back (this);
}

EventAggregator::~EventAggregator()
{
    const juce::ScopedLock registryGuard (registryLock());
    const juce::ScopedLock eventGuard (getEventLock());
    auto& list = registry();
    list.erase (std::remove (list.begin(), list.end(), this), list.end());
    subscriptions.clear();
}

int EventAggregator::getNumRegistered()
{
    const juce::ScopedLock registryGuard (registryLock());
    return (int) registry().size();
}

void EventAggregator::subscribe (int eventId, EventListener* listener)
{
    if (listener == nullptr)
        return;

    const juce::ScopedLock eventGuard (getEventLock());
    const auto pair = std::make_pair (listener, eventId);
    if (std::find (subscriptions.begin(), subscriptions.end(), pair) == subscriptions.end())
        subscriptions.push_back (pair);
}

void EventAggregator::unsubscribe (EventListener* listener)
{
    if (listener == nullptr)
        return;

    if (deliveriesInProgress > 0)
    {
        // A delivery walks the list by index: blank the entries now, drop them after.
        for (auto& entry : subscriptions)
            if (entry.first == listener)
            {
                entry.first = nullptr;
                hasRemovedEntries = true;
            }
        return;
    }

    subscriptions.erase (std::remove_if (subscriptions.begin(), subscriptions.end(),
                                         [listener] (const auto& entry) { return entry.first == listener; }),
                         subscriptions.end());
}

void EventAggregator::compactSubscriptions()
{
    subscriptions.erase (std::remove_if (subscriptions.begin(), subscriptions.end(),
                                         [] (const auto& entry) { return entry.first == nullptr; }),
                         subscriptions.end());
    hasRemovedEntries = false;
}

// May run on the audio thread (event 1000): walks the list by index and allocates nothing.
void EventAggregator::postEvent (int eventId, int value)
{
    ++nestingDepth;
    ++deliveriesInProgress;

    for (size_t i = 0; i < subscriptions.size(); ++i)
    {
        const auto entry = subscriptions[i];
        if (entry.second == eventId && entry.first != nullptr)
            entry.first->onEvent (eventId, value);
    }

    --deliveriesInProgress;
    --nestingDepth;

    if (deliveriesInProgress == 0 && hasRemovedEntries)
        compactSubscriptions();
}

bool EventAggregator::post (int eventId, int value, bool allowNested)
{
    // Off the message thread the poster may be a host's audio thread playing automation:
    // it must never wait for a delivery on the message thread (a repaint, a rescale), so
    // it posts only when the lock is free. Asking the message manager is lock-free.
    if (! juce::MessageManager::existsAndIsLockedByCurrentThread())
    {
        const juce::ScopedTryLock eventGuard (getEventLock());
        if (! eventGuard.isLocked())
            return false;
        return deliverUnlessNestedTooDeep (eventId, value, allowNested);
    }

    const juce::ScopedLock eventGuard (getEventLock());
    return deliverUnlessNestedTooDeep (eventId, value, allowNested);
}

bool EventAggregator::deliverUnlessNestedTooDeep (int eventId, int value, bool allowNested)
{
    if (nestingDepth >= (allowNested ? 4 : 1))
        return false;
    postEvent (eventId, value);
    return true;
}

void EventAggregator::broadcastToAllAggregators (int eventId)
{
    const juce::ScopedTryLock registryGuard (registryLock());
    if (! registryGuard.isLocked())
        return;

    for (auto* aggregator : registry())
        aggregator->post (eventId, 0, false);
}

EventListener::EventListener (std::shared_ptr<EventAggregator> sharedAggregator)
    : aggregator (std::move (sharedAggregator))
{
}

EventListener::~EventListener()
{
    unsubscribeAll();
}

void EventListener::subscribe (int eventId)
{
    if (aggregator != nullptr)
        aggregator->subscribe (eventId, this);
}

void EventListener::unsubscribeAll()
{
    const juce::ScopedLock eventGuard (EventAggregator::getEventLock());
    if (aggregator != nullptr)
        aggregator->unsubscribe (this);
}
