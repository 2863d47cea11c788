#pragma once

#include "services/ComponentRepaintTimer.h"
#include "services/EventAggregator.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <string>

/** A float as "%.3f" would write it in the C locale (0.5 -> "0.500", -12.5 ->
    "-12.500"), whatever locale the host runs the process with. */
std::string floatToText (float value);

/** The page's transient read-out: a value text (a parameter while a control moves, an
    effect switched on or off) or a message (the product name, a newer version) over a
    dark rounded backdrop, held for a moment and then faded frame by frame.

    Each paint is one frame; the shared repaint timer asks for frames only while the
    read-out is active (it is a repaint gate), so an idle read-out costs nothing. A
    message holds the read-out for 30 frames, during which value texts are dropped.

    The newer-version event arrives on the version-check thread: it only records the
    message under the hand-over lock, and the read-out's own 200 ms timer shows it on the
    message thread. Everything else is message thread only.

    Times are read from a 32-bit millisecond counter and compared by their wrapped
    difference, so the read-out keeps working when the counter wraps after 49 days.
*/
class ParameterShower : public juce::Component,
                        public EventListener,
                        public juce::Timer,
                        public ComponentRepaintTimer::RepaintGate
{
public:
    /** Milliseconds on a counter that may wrap (JUCE's approximate millisecond counter). */
    using Clock = std::function<juce::uint32()>;

    /** The latest version text reported by the version service (empty: none). */
    using VersionSource = std::function<std::string()>;

    ParameterShower (const juce::String& componentName,
                     std::shared_ptr<juce::Font> font,
                     std::shared_ptr<EventAggregator> aggregator,
                     Clock clock = {},
                     VersionSource latestVersion = {});
    ~ParameterShower() override;

    /** Shows a value text unless a message is being held; with keep it never fades. */
    void showValueText (const juce::String& text, bool keep);

    /** Shows a message at once, held longer than a value text. */
    void showMessageText (const juce::String& text);

    void paint (juce::Graphics& g) override;

    /** Event 1021, on the posting thread: records the newer-version message. */
    void onEvent (int eventId, int value) override;

    /** Shows a recorded message. Message thread, every 200 ms. */
    void timerCallback() override;

    bool isRepaintActive() const override { return active; }

    juce::String getText() const { return label.getText(); }
    juce::Colour getTextColour() const { return label.findColour (juce::Label::textColourId); }
    double getBackdropAlpha() const noexcept { return backdropAlpha; }
    double getTextAlpha() const noexcept { return textAlpha; }

    static constexpr const char* newerVersionPrefix = "newer version available ";

private:
    bool keep = false;
    double holdFrames = 0.0;
    std::shared_ptr<juce::Font> font;
    juce::Label label;
    int flashFrames = 0;
    juce::uint32 visibleUntil = 0;
    double backdropAlpha = 0.0;
    double textAlpha = 0.0;
    bool active = true;
    std::string pendingMessage;
    juce::CriticalSection handOverLock;

    Clock clock;
    VersionSource latestVersion;

    bool isPast (juce::uint32 time) const;

    JUCE_DECLARE_NON_COPYABLE (ParameterShower)
};
