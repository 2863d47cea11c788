#pragma once

#include "services/ExtendedTimer.h"
#include "widgets/Colorable.h"
#include "widgets/MenuPlacement.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class FenkJuceImageKnob;
class MultiChoice;
class ParameterArray;
class SkinImages;
class TidewarpAudioProcessor;

/** Base of the editor's pages: owns the controls bound to processor parameters (at most
    one knob with its caption and one choice control per parameter index), keeps them in
    step with the host, and shows the settings menu.

    A knob moved by the user writes its parameter to the processor and tells the host;
    a value that arrives from the host is only shown, never echoed back, and a click that
    re-announces it sends it unchanged to the bit (the knob keeps it off its grid). The
    host hears the user take hold of the knob and let go of it: a press holds the
    parameter's change gesture open until the release, a wheel turn holds it for the turn,
    and a knob that goes while held (rebuilt, or the page closed) lets its gesture go.
    Host changes reach the page as event 1000, possibly on the host's thread: the index is
    queued in a small lock-free queue, and the page's timer applies it on the message
    thread. A host change whose event could not be delivered is still picked up, from the
    processor's per-parameter change marks.
*/
class GuiPage : public Colorable,
                public juce::Slider::Listener,
                public ExtendedTimer
{
public:
    static constexpr int numControls = 100;
    static constexpr int queueSize = 8;

    GuiPage (TidewarpAudioProcessor* processor, std::shared_ptr<juce::Font> labelFont,
             std::shared_ptr<juce::Font> headingFont, std::shared_ptr<EventAggregator> aggregator,
             SkinImages* skinImages, const juce::String& componentName, ParameterArray* parameters);
    ~GuiPage() override;

    //==============================================================================
    FenkJuceImageKnob* createImageKnob (int x, int y, int index, const juce::String& caption, int size, bool bipolar);
    FenkJuceImageKnob* placeKnob (int x, int y, int index, const juce::String& caption, int size, bool bipolar);
    MultiChoice* createMultiChoice (int x, int y, int width, int index, const std::vector<std::string>& items,
                                    const std::vector<std::string>& popupItems);
    void deleteControl (int index);
    void alignKnobLabels (const std::vector<int>& indices);

    FenkJuceImageKnob* getKnob (int index) const noexcept;
    juce::Label* getKnobLabel (int index) const noexcept;
    MultiChoice* getChoice (int index) const noexcept;

    /** Lays the components out in one row with equal gaps (a negative gap overlaps them). */
    static void distributeHorizontally (const std::vector<std::pair<juce::Component*, int>>& components,
                                        const juce::Component& container, int y, int leftMargin, int rightMargin);

    void drawPanel (juce::Graphics&, float x, float y, float width, float height, float cornerRadius,
                    const juce::String& title, bool selected, float titleInset);
    void drawPathShadow (juce::Graphics&, const juce::Path& path, float offset);
    /** The caption of the choice at the index, whole above its box and below any control
        over it (made smaller where the room between them is tight); nothing without one. */
    void drawControlCaption (juce::Graphics&, int index, const juce::String& text);

    //==============================================================================
    /** Any thread (with the event lock held): records that the parameter changed. */
    void queueParameterUpdate (int index);

    /** Message thread: shows the queued and the marked parameter values in their controls. */
    void applyPendingParameterUpdates();

    /** The parameter index waiting in a queue slot, or -1. */
    int getPendingParameter (int slot) const noexcept;

    bool isVelocitySensitive();
    void setVelocitySensitive (bool on);
    void reapplyKnobSettings();

    /** The settings menu with its ticks as the settings stand now. */
    juce::PopupMenu buildSettingsMenu();
    /** The "Gui size" sub-menu: the sizes of `WindowSizes::menuSizes`, those that do not fit
        the screen's area greyed (all but the smallest), the one giving `windowSize` ticked. */
    static juce::PopupMenu buildSizeMenu (juce::Point<int> windowSize, juce::Rectangle<int> screenArea);
    /** Shows the menu at the mouse, at the window's scale but never below half size. */
    void showSettingsMenu();
    static void settingsMenuFinished (int result, juce::Component::SafePointer<GuiPage> page);

    //==============================================================================
    void onEvent (int eventId, int value) override;
    void sliderValueChanged (juce::Slider*) override;
    void sliderDragStarted (juce::Slider*) override;
    void sliderDragEnded (juce::Slider*) override;
    void timerCallback() override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override {}

    /** Opens the maker's web page for the menu's link item; by default the checked
        launcher of the version check (an argument list, never a shell). Tests that drive
        the menu put one here that only records the address. */
    std::function<void (const std::string&)> openWebPage;

    /** Menu item ids. */
    enum MenuItem
    {
        velocityItem = 1, websiteItem = 20, oscilloscopeItem = 21, firstColourItem = 100, firstSizeItem = 300
    };

protected:
    /** Message thread: brings the choice at `index` up to date after its parameter changed.
        The base page shows the parameter's value; a page whose choice stands for a setting
        of its own (a slot's tempo or trigger mode, the filter type) shows that instead. */
    virtual void showChoiceState (int index, MultiChoice& choice);

    std::atomic<bool> closing { false };
    SkinImages* skinImages;
    ParameterArray* parameters;
    TidewarpAudioProcessor* processor;
    std::shared_ptr<juce::Font> labelFont, headingFont;

private:
    std::array<std::unique_ptr<FenkJuceImageKnob>, numControls> knobs;
    std::array<std::unique_ptr<juce::Label>, numControls> knobLabels;
    std::array<std::unique_ptr<MultiChoice>, numControls> choices;
    std::array<std::atomic<int>, queueSize> pendingParameters;

    // The knobs the user holds (from the slider's drag start to its end).
    std::array<bool, numControls> knobHeld {};

    MenuScale menuScale;

    int knobIndexOf (const juce::Slider*) const noexcept;
    void holdKnob (const juce::Slider*, bool held);   // the slider's drag start and end
    void removeKnob (int index);
    void showParameterInControl (int index);
    void applySettingsMenuResult (int result);

    JUCE_DECLARE_NON_COPYABLE (GuiPage)
};
