#pragma once

#include "editor/HostKeyboardFocus.h"
#include "editor/WindowSizes.h"
#include "services/EventAggregator.h"
#include "widgets/SkinImages.h"
#include "widgets/VessoraLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class TidewarpAudioProcessor;
class TheGui;

/** The window the host opens for one instance.

    Builds the editor's look-and-feel, skin images and fonts, hosts the main page in a
    content component drawn at the design size of 800 x 670, and scales that content and
    the window by the "gui_size" setting (10 to 299 percent), or by the largest of the
    menu's sizes below it that fits the screen (`WindowSizes`). A new size chosen in the
    settings menu arrives as event 1022, possibly inside another delivery with the event
    lock held, so the window is resized later from the message loop, where no lock of ours
    is held while the host resizes its window.

    Hosts on Linux build the editor twice per opening (once to learn its size), so the
    constructor stays cheap.

    Under a Linux host the keyboard stays with the host unless a component needs keys
    (`HostKeyboardFocus`); keys that reach the editor unused go on to the host's window.
*/
class TidewarpAudioProcessorEditor : public juce::AudioProcessorEditor,
                                     public EventListener
{
public:
    static constexpr int designWidth = WindowSizes::designWidth;
    static constexpr int designHeight = WindowSizes::designHeight;

    TidewarpAudioProcessorEditor (TidewarpAudioProcessor& processor, std::shared_ptr<EventAggregator> aggregator);
    ~TidewarpAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override {}
    void parentHierarchyChanged() override;
    /** A key no component of the editor used goes on to the host's window. */
    bool keyPressed (const juce::KeyPress&) override;

    void onEvent (int eventId, int value) override;

    /** Scales the content and the window by the stored "gui_size", or by the largest menu
        size below it that fits the window's screen. Message thread. */
    void applyGuiSize();

    /** The size in percent the window was last scaled to (100 until a stored size applies). */
    int getShownGuiSize() const noexcept { return shownGuiSize; }

    TheGui* getMainPage() const noexcept { return mainPage.get(); }
    juce::Component& getContentComponent() noexcept { return content; }
    VessoraLookAndFeel& getVessoraLookAndFeel() noexcept { return lookAndFeel; }

    /** The process-wide lock of the editor's structural changes (construction, teardown). */
    static juce::CriticalSection& getEditorLock() noexcept;

private:
    void applyGuiSizeLater();

    TidewarpAudioProcessor& tidewarpProcessor;
    VessoraLookAndFeel lookAndFeel;
    SkinImages skinImages;
    juce::Typeface::Ptr typeface;
    std::shared_ptr<TheGui> mainPage;
    juce::Component content;
    juce::SharedResourcePointer<juce::TooltipWindow> tooltipWindow;
    // The component the host's wrapper holds this editor in, whose window sits in the host's.
    juce::Component::SafePointer<juce::Component> holder;
    // Keeps the keyboard with the host while no component needs keys (Linux).
    HostKeyboardFocus hostKeyboard { *this };
    int shownGuiSize = 100;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TidewarpAudioProcessorEditor)
};
