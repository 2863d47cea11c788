#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <vector>

/** A message-thread timer that repaints a list of registered components on every tick.

    The editor's animated views (play position, oscilloscope, message read-out, the
    logo while it moves, the spline editor while a drag hovers) share one of these, so
    they all move on the same frames. Components are not owned: each user removes its
    components before they are destroyed. Registering and removing are safe from the
    components' own callbacks and from other threads; a component is never repainted
    after `removeComponent` has returned.
*/
class ComponentRepaintTimer : public juce::Timer
{
public:
    /** A registered component that derives from this is repainted only while it says
        it is active, so an idle read-out costs nothing. */
    class RepaintGate
    {
    public:
        virtual ~RepaintGate() = default;
        virtual bool isRepaintActive() const = 0;
    };

    /** A registered component that derives from this is not repainted whole on a tick:
        the timer asks it to move on by one frame and to repaint only what that changed,
        so a view that moves a few columns a frame costs a few columns of painting. */
    class FrameRepainter
    {
    public:
        virtual ~FrameRepainter() = default;
        virtual void repaintNextFrame() = 0;
    };

    ComponentRepaintTimer() = default;

    /** Stops the timer and forgets every component. */
    ~ComponentRepaintTimer() override;

    /** Registers the component unless it is null or already registered. */
    void addComponent (juce::Component* component);

    /** Unregisters the component; a null or unknown one is ignored. */
    void removeComponent (juce::Component* component);

    void timerCallback() override;

    std::size_t getNumComponents() const;

private:
    std::vector<juce::Component*> components;
    juce::CriticalSection lock;

    JUCE_DECLARE_NON_COPYABLE (ComponentRepaintTimer)
};
