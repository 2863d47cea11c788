/*
 * Repaints registered components on each timer tick, under one lock that also guards adding and
 * removing, so a removal from another thread waits until a running tick has ended; gated
 * components that report inactive are skipped.
 */
#include "services/ComponentRepaintTimer.h"

#include <algorithm>

ComponentRepaintTimer::~ComponentRepaintTimer()
{
    const juce::ScopedLock guard (lock);
    // Done under the lock, so the list is never cleared while a tick walks it.
    stopTimer();
    components.clear();
}

void ComponentRepaintTimer::addComponent (juce::Component* component)
{
    if (component == nullptr)
        return;

    const juce::ScopedLock guard (lock);

    if (std::find (components.begin(), components.end(), component) == components.end())
        components.push_back (component);
}

void ComponentRepaintTimer::removeComponent (juce::Component* component)
{
    if (component == nullptr)
        return;

    const juce::ScopedLock guard (lock);
    components.erase (std::remove (components.begin(), components.end(), component), components.end());
}

void ComponentRepaintTimer::timerCallback()
{
    // The lock is re-entrant, so a component's own callback can remove it here on this same
    // thread.
    const juce::ScopedLock guard (lock);

    // By index: a component may leave the list from inside this loop.
    for (std::size_t i = 0; i < components.size(); ++i)
    {
        auto* component = components[i];

        if (auto* gate = dynamic_cast<const RepaintGate*> (component))
            if (! gate->isRepaintActive())
                continue;

        // An inactive gate has already skipped this component, so an idle frame repainter never
        // advances.
        if (auto* frames = dynamic_cast<FrameRepainter*> (component))
            frames->repaintNextFrame();
        else
            component->repaint();
    }
}

std::size_t ComponentRepaintTimer::getNumComponents() const
{
    const juce::ScopedLock guard (lock);
    return components.size();
}
