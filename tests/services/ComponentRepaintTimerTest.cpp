/*
 * Tests ComponentRepaintTimer by calling timerCallback by hand and counting repaints, so no real
 * timer runs. RepaintCounter is installed as each component's cached image and counts
 * invalidateAll calls into the component's own field. GatedComponent adds a RepaintGate whose
 * answer the test can switch. The cases cover duplicate and null registration, components that
 * take charge of their own frames through FrameRepainter, gating, and removal from inside a tick.
 */
#include "services/ComponentRepaintTimer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace
{
    // Counts whole-component repaints: a component with a cached image tells the image
    // first, so no window or display is needed.
    class RepaintCounter : public juce::CachedComponentImage
    {
    public:
        // count refers to the owning component's repaints field; onRepaint lets a test act in the
        // middle of a tick.
        RepaintCounter (int& countToUse, std::function<void()> onRepaintToUse)
            : count (countToUse), onRepaint (std::move (onRepaintToUse)) {}

        void paint (juce::Graphics&) override {}
        bool invalidate (const juce::Rectangle<int>&) override { return false; }
        void releaseResources() override {}

        bool invalidateAll() override
        {
            ++count;
            if (onRepaint)
                onRepaint();
            return false;
        }

    private:
        int& count;
        std::function<void()> onRepaint;
    };

    class CountedComponent : public juce::Component
    {
    public:
        explicit CountedComponent (std::function<void()> onRepaint = {})
        {
            // The component is given bounds and made visible because JUCE passes no repaint from a
            // hidden or empty component on to its cached image.
            setBounds (0, 0, 20, 20);
            setVisible (true);
            // The component takes ownership of the counter. repaints is already initialised here,
            // so the reference is valid.
            setCachedComponentImage (new RepaintCounter (repaints, std::move (onRepaint)));
            repaints = 0;   // installing the image repaints once
        }

        int repaints = 0;
    };

    class GatedComponent : public CountedComponent,
                           public ComponentRepaintTimer::RepaintGate
    {
    public:
        // The timer asks this on each tick, and false makes it skip the component.
        bool isRepaintActive() const override { return active; }
        bool active = false;
    };
}

TEST (ComponentRepaintTimer, ComponentAddedTwiceIsRegisteredAndRepaintedOnce)
{
    ComponentRepaintTimer timer;
    CountedComponent component;

    timer.addComponent (&component);
    timer.addComponent (&component);
    timer.addComponent (nullptr);
    // A second add of the same component and an add of nullptr store nothing more.
    EXPECT_EQ (timer.getNumComponents(), 1u);

    timer.timerCallback();
    // Two adds still give one repaint per tick.
    EXPECT_EQ (component.repaints, 1);

    timer.removeComponent (&component);
    timer.removeComponent (&component);   // no longer registered: ignored
    timer.removeComponent (nullptr);
    EXPECT_EQ (timer.getNumComponents(), 0u);

    timer.timerCallback();
    // After removal the component is no longer touched, so the count stays at 1.
    EXPECT_EQ (component.repaints, 1);
}

TEST (ComponentRepaintTimer, FrameRepainterChoosesWhatToRepaint)
{
    struct FramedComponent : CountedComponent, ComponentRepaintTimer::FrameRepainter
    {
        // The timer calls this instead of repainting the whole component, and the test only counts
        // the calls.
        void repaintNextFrame() override { ++frames; }
        int frames = 0;
    };

    ComponentRepaintTimer timer;
    FramedComponent framed;
    CountedComponent plain;
    timer.addComponent (&framed);
    timer.addComponent (&plain);

    timer.timerCallback();
    timer.timerCallback();
    EXPECT_EQ (framed.frames, 2);
    EXPECT_EQ (framed.repaints, 0);   // the timer did not repaint it whole
    EXPECT_EQ (plain.repaints, 2);
}

TEST (ComponentRepaintTimer, GatedComponentIsRepaintedOnlyWhileActive)
{
    ComponentRepaintTimer timer;
    GatedComponent readout;
    CountedComponent view;
    timer.addComponent (&readout);
    timer.addComponent (&view);

    timer.timerCallback();
    // While the gate is shut the readout is skipped, and the ungated view is still repainted.
    EXPECT_EQ (readout.repaints, 0);
    EXPECT_EQ (view.repaints, 1);

    readout.active = true;
    timer.timerCallback();
    EXPECT_EQ (readout.repaints, 1);
    EXPECT_EQ (view.repaints, 2);
}

TEST (ComponentRepaintTimer, ComponentRemovedDuringATickIsNotRepaintedAfterwards)
{
    ComponentRepaintTimer timer;
    CountedComponent second;
    CountedComponent first ([&] { timer.removeComponent (&second); });
    timer.addComponent (&first);
    timer.addComponent (&second);

    // first is registered ahead of second and removes second from inside its own repaint, so
    // second must be skipped in the same tick, and only one registration remains.
    timer.timerCallback();
    EXPECT_EQ (first.repaints, 1);
    EXPECT_EQ (second.repaints, 0);
    EXPECT_EQ (timer.getNumComponents(), 1u);
}
