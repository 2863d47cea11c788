/*
 * Gives themed components their colour scheme and repaints them when the scheme changes.
 * getColours caches a pointer to the look-and-feel's colour set on first use, or falls back to a
 * shared default. A look-and-feel or parent change drops that cache. Colour events from any thread
 * arrive through onEvent and colourSetChanged, which repaints only on the locked message thread
 * and otherwise marks the repaint for repaintIfPending.
 */
#include "widgets/Colorable.h"

#include "widgets/VessoraLookAndFeel.h"

Colorable::Colorable (const juce::String& componentName, std::shared_ptr<EventAggregator> sharedAggregator)
    : juce::Component (componentName),
      EventListener (std::move (sharedAggregator))
{
    debugName = "FenkTextButton" + componentName.toStdString();
    subscribe (EventIds::coloursChanged);
}

Colorable::~Colorable()
{
    const juce::ScopedLock eventGuard (EventAggregator::getEventLock());
    unsubscribeAll();
}

const ColourSet& Colorable::getFallbackColourSet()
{
    static const ColourSet fallback;
    return fallback;
}

VessoraLookAndFeel* Colorable::getVessoraLookAndFeel()
{
    if (auto* ours = dynamic_cast<VessoraLookAndFeel*> (&getLookAndFeel()))
        return ours;

    // The flag limits the broadcast to once until lookAndFeelChanged or parentHierarchyChanged
    // resets it.
    if (! missAnnounced)
    {
        missAnnounced = true;
        EventAggregator::broadcastToAllAggregators (EventIds::coloursChanged);
    }
    return nullptr;
}

const ColourSet& Colorable::getColours()
{
    if (cachedColours != nullptr)
        return *cachedColours;

    if (auto* lookAndFeel = getVessoraLookAndFeel())
    {
        cachedColours = &lookAndFeel->colourSet;
        return *cachedColours;
    }
    return getFallbackColourSet();
}

void Colorable::colourSetChanged()
{
    // The pending mark is cleared first, so repaintIfPending consumes it when it calls back in
    // here.
    repaintPending.store (false);

    // Without a message manager, nothing is repainted and no repaint is marked.
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return;

    if (juce::MessageManager::existsAndIsLockedByCurrentThread())
        repaint();
    else
        repaintPending.store (true);
}

void Colorable::repaintIfPending()
{
    if (repaintPending.load())
        colourSetChanged();
}

void Colorable::onEvent (int eventId, int value)
{
    if (eventId == EventIds::coloursChanged && value >= 1)
        colourSetChanged();
}

void Colorable::lookAndFeelChanged()
{
    // The next getColours looks the scheme up again.
    cachedColours = nullptr;
    missAnnounced = false;
}

void Colorable::parentHierarchyChanged()
{
    cachedColours = nullptr;
    missAnnounced = false;
}
