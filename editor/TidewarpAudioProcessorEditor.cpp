#include "editor/TidewarpAudioProcessorEditor.h"

#include "editor/TheGui.h"
#include "engine/TidewarpAudioProcessor.h"
#include "resources/EmbeddedResources.h"

#include <algorithm>
#include <vector>

namespace
{
    juce::Typeface::Ptr makeEditorTypeface()
    {
        int size = 0;
        const auto* data = EmbeddedResources::getNamed (EmbeddedResources::editorTypeface, size);
        if (data == nullptr || size <= 0)
            return {};
        return juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
    }

    std::shared_ptr<juce::Font> makeFont (const juce::Typeface::Ptr& typeface, float height)
    {
        if (typeface == nullptr)
            return std::make_shared<juce::Font> (height);
        return std::make_shared<juce::Font> (juce::Font (typeface).withHeight (height));
    }

    bool isOwnLookAndFeelDefault (juce::LookAndFeel& ours)
    {
        return &juce::Desktop::getInstance().getDefaultLookAndFeel() == &ours;
    }

    /** The editors open in the process, in the order they were opened. The desktop's default
        look-and-feel (which the shared tooltip window and the menus draw with) is the last
        one's. Message thread only, under the editor lock. */
    std::vector<TidewarpAudioProcessorEditor*>& openEditors()
    {
        static std::vector<TidewarpAudioProcessorEditor*> editors;
        return editors;
    }
}

juce::CriticalSection& TidewarpAudioProcessorEditor::getEditorLock() noexcept
{
    static juce::CriticalSection editorLock;
    return editorLock;
}

TidewarpAudioProcessorEditor::TidewarpAudioProcessorEditor (TidewarpAudioProcessor& owner,
                                                            std::shared_ptr<EventAggregator> sharedAggregator)
    : juce::AudioProcessorEditor (owner),
      EventListener (sharedAggregator),
      tidewarpProcessor (owner),
      lookAndFeel (&skinImages)
{
    debugName = "TidewarpAudioProcessorEditor";
    setSize (designWidth, designHeight);

    {
        const juce::ScopedLock editorGuard (getEditorLock());

        typeface = makeEditorTypeface();
        auto smallFont = makeFont (typeface, 14.0f);
        auto mediumFont = makeFont (typeface, 18.0f);
        auto largeFont = makeFont (typeface, 100.0f);
        auto headingFont = makeFont (typeface, 21.0f);

        lookAndFeel.setLargeFont (largeFont);
        lookAndFeel.setSmallFont (smallFont);
        lookAndFeel.setMediumFont (mediumFont);

        // Every child finds this editor's own look-and-feel through its parents; the desktop
        // default (for menus and tooltips) is the one of the editor opened last.
        setLookAndFeel (&lookAndFeel);
        juce::Desktop::getInstance().setDefaultLookAndFeel (&lookAndFeel);

        content.setBounds (0, 0, designWidth, designHeight);
        addAndMakeVisible (content);

        mainPage = std::make_shared<TheGui> (&owner, smallFont, headingFont, sharedAggregator, &skinImages,
                                             "the gui", &owner.getParameters());
        mainPage->setBounds (0, 0, designWidth, designHeight);
        content.addAndMakeVisible (*mainPage);

        subscribe (EventIds::windowSizeChosen);
        tooltipWindow->setMillisecondsBeforeTipAppears (100);
        openEditors().push_back (this);
    }

    applyGuiSize();
    owner.setEditorActive (true);

    // The size is settled before the host asks for it, on the screen the host's window with
    // the keyboard is on. Once the host has given the editor a window of its own, its
    // screen is known: the first turn of the message loop looks again.
    applyGuiSizeLater();
}

TidewarpAudioProcessorEditor::~TidewarpAudioProcessorEditor()
{
    // The window that held nothing but this editor goes first. Under a Linux host JUCE's
    // wrapper deletes this editor from inside its holder's destructor, and lets JUCE's own
    // message thread run again as soon as the holder lets go of the host-driven event loop,
    // which is before the holder takes its window down: when the host closes the instance
    // with the editor still open, that thread then repaints the window while the host's
    // thread deletes it. Here the host's thread still drives the event loop, so nothing else
    // touches the window while it goes.
    if (holder != nullptr && holder->isOnDesktop() && holder->getNumChildComponents() == 0)
        holder->removeFromDesktop();

    {
        const juce::ScopedLock eventGuard (EventAggregator::getEventLock());
        unsubscribeAll();
    }

    {
        const juce::ScopedLock editorGuard (getEditorLock());
        const juce::ScopedLock generalGuard (tidewarpProcessor.generalLock);
        removeChildComponent (&content);
    }

    tidewarpProcessor.setEditorActive (false);

    content.removeAllChildren();
    mainPage.reset();

    setLookAndFeel (nullptr);

    // The default passes to the editor opened last of those that remain (JUCE's own when
    // none does), so another open editor's tooltips and menus keep their look.
    const juce::ScopedLock editorGuard (getEditorLock());
    auto& editors = openEditors();
    editors.erase (std::remove (editors.begin(), editors.end(), this), editors.end());
    if (isOwnLookAndFeelDefault (lookAndFeel))
        juce::Desktop::getInstance().setDefaultLookAndFeel (editors.empty() ? nullptr
                                                                            : &editors.back()->getVessoraLookAndFeel());
}

void TidewarpAudioProcessorEditor::parentHierarchyChanged()
{
    // Kept when the holder lets go of this editor, which it does just before deleting it.
    if (auto* parent = getParentComponent())
        holder = parent;
}

bool TidewarpAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    return hostKeyboard.passToHost (key);
}

void TidewarpAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::white);
    g.setColour (juce::Colours::black);
    g.setFont (35.0f);
    g.drawFittedText ("Loading!", getLocalBounds(), juce::Justification::centred, 1);
}

void TidewarpAudioProcessorEditor::onEvent (int eventId, int value)
{
    if (eventId != EventIds::windowSizeChosen || value < 1 || value > 200)
        return;

    tidewarpProcessor.getSettings().setValue (SettingKeys::guiSize, value);

    // Delivered with the event lock held, perhaps on another thread: resize from the
    // message loop.
    applyGuiSizeLater();
}

void TidewarpAudioProcessorEditor::applyGuiSizeLater()
{
    // Only while this editor still exists; no lock of ours is held there while the host
    // resizes its window.
    juce::MessageManager::callAsync ([safeThis = juce::Component::SafePointer<TidewarpAudioProcessorEditor> (this)]
                                     {
                                         if (safeThis != nullptr)
                                             safeThis->applyGuiSize();
                                     });
}

void TidewarpAudioProcessorEditor::applyGuiSize()
{
    const int chosen = tidewarpProcessor.getSettings().getIntValue (SettingKeys::guiSize, 100);
    if (! WindowSizes::isApplicable (chosen))
        return;

    // The chosen size stays in the settings file; the window takes what fits its screen.
    const int percent = WindowSizes::fittingSize (chosen, WindowSizes::screenAreaFor (*this));
    const auto size = WindowSizes::windowSizeFor (percent);
    shownGuiSize = percent;
    if (size == juce::Point<int> (designWidth, designHeight))
        content.setTransform ({});
    else
        content.setTransform (juce::AffineTransform::scale ((float) percent / 100.0f));
    setSize (size.x, size.y);
}

//==============================================================================
juce::AudioProcessorEditor* TidewarpAudioProcessor::createEditor()
{
    clearScopeBuffers();
    return new TidewarpAudioProcessorEditor (*this, eventAggregator);
}
