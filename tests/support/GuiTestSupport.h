#pragma once

// Helpers for tests that drive real components: pumping the message loop, putting a
// component on the desktop (a real window under Xvfb) with the editor's look-and-feel,
// sending mouse and key events through the window as the windowing system would, and
// painting a component into an image to probe its pixels.

#include "widgets/SkinImages.h"
#include "widgets/VessoraLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace juce
{
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace guitest
{
    /** Dispatches messages (timers, async calls, repaints, window events) for about the
        given time on the calling (message) thread. */
    inline void pump (int milliseconds = 0)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
        do
        {
            while (juce::dispatchNextMessageOnSystemQueue (true))
            {
            }
            if (milliseconds > 0)
                juce::Thread::sleep (2);
        } while (juce::Time::getMillisecondCounterHiRes() < end);
    }

    /** Pumps until the condition holds or the time runs out; returns the condition. What it
        waits for is the code under test's own doing (a timer, an asynchronous call, a window
        the server maps, a thread's result); the time it allows by default is generous, for a
        sanitizer build on a busy machine, and costs nothing when the condition comes. */
    inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMilliseconds = 20000)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMilliseconds;
        while (! condition())
        {
            if (juce::Time::getMillisecondCounterHiRes() > end)
                return false;
            pump (5);
        }
        return true;
    }

    /** Closes every open popup menu and waits until JUCE has let go of their modal state,
        so that the next mouse event reaches its component. Whether a menu was open. */
    inline bool closeMenus()
    {
        const bool wasOpen = juce::PopupMenu::dismissAllActiveMenus();
        pumpUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; });
        return wasOpen;
    }

    /** The editor's look-and-feel with fonts, as the editor window sets it up. */
    struct EditorLook
    {
        EditorLook()
        {
            lookAndFeel.setSmallFont (std::make_shared<juce::Font> (14.0f));
            lookAndFeel.setMediumFont (std::make_shared<juce::Font> (18.0f));
            lookAndFeel.setLargeFont (std::make_shared<juce::Font> (100.0f));
        }

        SkinImages skinImages;
        VessoraLookAndFeel lookAndFeel { &skinImages };
    };

    /** A top-level window holding one component, with the editor's look-and-feel set on
        it, placed at the top-left of the screen. */
    class TestWindow : public juce::Component
    {
    public:
        explicit TestWindow (juce::Component& child, int width = -1, int height = -1)
        {
            setLookAndFeel (&look.lookAndFeel);
            setOpaque (true);
            const int w = width > 0 ? width : juce::jmax (1, child.getWidth());
            const int h = height > 0 ? height : juce::jmax (1, child.getHeight());
            setBounds (0, 0, w, h);
            if (child.getWidth() <= 0 || child.getHeight() <= 0)
                child.setBounds (0, 0, w, h);
            addAndMakeVisible (child);
            addToDesktop (juce::ComponentPeer::windowIsTemporary);
            setVisible (true);
            pump();
        }

        ~TestWindow() override
        {
            removeFromDesktop();
            removeAllChildren();
            setLookAndFeel (nullptr);
        }

        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

        EditorLook look;
    };

    /** Installed as a component's cached image, collects every area the component asks to
        have repainted (a whole repaint adds its bounds), and paints the component as it
        would be painted without it. */
    class RepaintRecorder : public juce::CachedComponentImage
    {
    public:
        explicit RepaintRecorder (juce::Component& c) : owner (c) {}

        void paint (juce::Graphics& g) override { owner.paintEntireComponent (g, false); }
        bool invalidateAll() override
        {
            areas.add (owner.getLocalBounds());
            return true;
        }
        bool invalidate (const juce::Rectangle<int>& area) override
        {
            areas.add (area);
            return true;
        }
        void releaseResources() override {}

        juce::RectangleList<int> areas;

    private:
        juce::Component& owner;
    };

    /** Installs a recorder on the component (which owns it) and returns it. */
    inline RepaintRecorder& recordRepaints (juce::Component& component)
    {
        auto* recorder = new RepaintRecorder (component);
        component.setCachedComponentImage (recorder);
        recorder->areas.clear();
        return *recorder;
    }

    /** Sends mouse events through a top-level component's window, the way the windowing
        system delivers them: JUCE then finds the component under the pointer, counts
        clicks, tracks drags and sends enter and exit. Positions are in the top-level
        component's coordinates; each event is 40 ms after the last unless said otherwise. */
    class Mouse
    {
    public:
        explicit Mouse (juce::Component& topLevel) : window (topLevel) {}

        void move (juce::Point<float> p) { send (p, {}); }
        void down (juce::Point<float> p, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
        {
            buttons = mods;
            send (p, mods);
        }
        void drag (juce::Point<float> p) { send (p, buttons); }
        void up (juce::Point<float> p)
        {
            send (p, buttons.withoutMouseButtons());
            buttons = {};
        }

        void click (juce::Point<float> p, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
        {
            move (p);
            down (p, mods);
            up (p);
            time += 500;   // the next click is a new one, not the second of a double click
        }

        void rightClick (juce::Point<float> p) { click (p, juce::ModifierKeys::rightButtonModifier); }

        void doubleClick (juce::Point<float> p)
        {
            move (p);
            down (p);
            up (p);
            down (p);
            up (p);
            time += 500;
        }

        /** Press at from, drag in steps to to, release there. */
        void dragFromTo (juce::Point<float> from, juce::Point<float> to, int steps = 8,
                         juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
        {
            move (from);
            down (from, mods);
            for (int i = 1; i <= steps; ++i)
                drag (from + (to - from) * ((float) i / (float) steps));
            up (to);
            time += 500;
        }

        void wheel (juce::Point<float> p, float deltaY)
        {
            juce::MouseWheelDetails details {};
            details.deltaY = deltaY;
            if (auto* peer = window.getPeer())
                peer->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, p, nextTime(), details);
        }

        /** Leaves the window. */
        void leave() { send ({ -100.0f, -100.0f }, {}); }

        juce::int64 time = juce::Time::currentTimeMillis();

    private:
        juce::int64 nextTime() { return time += 40; }

        void send (juce::Point<float> p, juce::ModifierKeys mods)
        {
            auto* peer = window.getPeer();
            if (peer == nullptr)
                return;
            // Components that ask for the modifiers outside an event see the same ones.
            juce::ModifierKeys::currentModifiers = mods;
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p, mods,
                                    juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                    nextTime());
        }

        juce::Component& window;
        juce::ModifierKeys buttons;
    };

    /** Sends a key press through the window that holds the component, to the component
        with the keyboard focus. */
    inline bool pressKey (juce::Component& topLevel, const juce::KeyPress& key)
    {
        if (auto* peer = topLevel.getPeer())
            return peer->handleKeyPress (key);
        return false;
    }

    /** Paints the component (and its children) into an ARGB image of its size. */
    inline juce::Image paintToImage (juce::Component& component)
    {
        return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
    }

    /** True when two colours differ by at most `tolerance` in every channel. */
    inline bool near (juce::Colour a, juce::Colour b, int tolerance = 2)
    {
        return std::abs ((int) a.getRed() - (int) b.getRed()) <= tolerance
            && std::abs ((int) a.getGreen() - (int) b.getGreen()) <= tolerance
            && std::abs ((int) a.getBlue() - (int) b.getBlue()) <= tolerance
            && std::abs ((int) a.getAlpha() - (int) b.getAlpha()) <= tolerance;
    }
}
