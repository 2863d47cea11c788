#pragma once

#include "services/EventAggregator.h"
#include "widgets/ColourSet.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>

class VessoraLookAndFeel;

/** Base of every themed widget and page: paints with the colour scheme of its editor's
    look-and-feel and repaints when the colour event (1010, value >= 1) announces a new one.

    The scheme is looked up lazily and the pointer kept, so a paint costs a pointer read.
    The pointer is dropped whenever the component's look-and-feel may have changed (a new
    look-and-feel, a new parent), so a component never keeps the scheme of an editor that
    has gone. Outside any of our look-and-feels the component paints with the first
    scheme and announces that once (colour event with value 0) until its look-and-feel
    changes, so a paint can never set off an endless chain of repaints.

    The colour event may be posted on any thread: off the message thread the repaint is
    only marked, and `repaintIfPending` on the message thread carries it out.
*/
class Colorable : public juce::Component,
                  public EventListener
{
public:
    Colorable (const juce::String& componentName, std::shared_ptr<EventAggregator> aggregator);
    ~Colorable() override;

    /** The colours to paint with. Message thread. */
    virtual const ColourSet& getColours();

    /** Repaints now on the message thread, otherwise marks the repaint as pending. */
    virtual void colourSetChanged();

    /** Carries out a repaint marked on another thread. Message thread. */
    virtual void repaintIfPending();

    void onEvent (int eventId, int value) override;

    /** The component's look-and-feel when it is ours, else null (announcing the miss once). */
    VessoraLookAndFeel* getVessoraLookAndFeel();

    bool isRepaintPending() const noexcept { return repaintPending.load(); }

    /** The scheme used outside any of our look-and-feels: always the first one. */
    static const ColourSet& getFallbackColourSet();

protected:
    void lookAndFeelChanged() override;
    void parentHierarchyChanged() override;

private:
    const ColourSet* cachedColours = nullptr;
    std::atomic<bool> repaintPending { false };
    bool missAnnounced = false;

    JUCE_DECLARE_NON_COPYABLE (Colorable)
};
