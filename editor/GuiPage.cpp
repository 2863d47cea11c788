#include "editor/GuiPage.h"

#include "editor/TidewarpAudioProcessorEditor.h"
#include "editor/WindowSizes.h"
#include "engine/ParameterArray.h"
#include "engine/TidewarpAudioProcessor.h"
#include "services/CheckVersionOnlineThread.h"
#include "services/NetworkEndpoints.h"
#include "widgets/FenkJuceKnob.h"
#include "widgets/MenuPlacement.h"
#include "widgets/MultiChoice.h"
#include "widgets/VessoraLookAndFeel.h"

namespace
{
    constexpr float knobStartAngle = 1.2f * juce::MathConstants<float>::pi;
    constexpr float knobEndAngle = 2.8f * juce::MathConstants<float>::pi;

    // Shift, Ctrl, Alt or the right button open the settings menu on the page background.
    constexpr int menuModifierMask = juce::ModifierKeys::shiftModifier | juce::ModifierKeys::ctrlModifier
                                   | juce::ModifierKeys::altModifier | juce::ModifierKeys::rightButtonModifier;

    bool isValidControlIndex (int index) noexcept { return index >= 0 && index < GuiPage::numControls; }

    /** Under the knob, 20 pixels wider than it; wider still, and centred, for a caption
        that would not fit (it would be cut short otherwise). */
    juce::Rectangle<int> captionBounds (const juce::Label& label, int knobX, int knobY, int knobSize)
    {
        const int textWidth = juce::roundToInt (label.getFont().getStringWidthFloat (label.getText()) + 6.0f);
        const int width = juce::jmax (knobSize + 20, textWidth);
        return { knobX - (width - knobSize) / 2, knobY + knobSize, width, 20 };
    }
}

GuiPage::GuiPage (TidewarpAudioProcessor* owner, std::shared_ptr<juce::Font> label, std::shared_ptr<juce::Font> heading,
                  std::shared_ptr<EventAggregator> sharedAggregator, SkinImages* images,
                  const juce::String& componentName, ParameterArray* parameterArray)
    : Colorable (componentName, std::move (sharedAggregator)),
      openWebPage (&CheckVersionOnlineThread::openInDefaultBrowser),
      skinImages (images),
      parameters (parameterArray),
      processor (owner),
      labelFont (std::move (label)),
      headingFont (std::move (heading))
{
    for (auto& slot : pendingParameters)
        slot.store (-1);

    if (processor != nullptr)
    {
        // Every control is built from the value as it stands, so the change marks made before
        // the page existed (the state loaded with the processor or by the host's project)
        // are shown already. Left standing, the first tick would put the raw choice values
        // over what the page builds from the slot's own settings.
        for (int index = 0; index < numControls; ++index)
            processor->takeParameterChanged (index);

        auto& settings = processor->getSettings();
        settings.reload();   // another process may have changed it
        setVelocitySensitive (isVelocitySensitive());

        const int colourSet = settings.getIntValue (SettingKeys::colourSet, 8);
        if (auto* lookAndFeel = getVessoraLookAndFeel())
            lookAndFeel->colourSet.select (colourSet);
        if (aggregator != nullptr)
            aggregator->post (EventIds::coloursChanged, 1, false);
    }

    startTimer (1000);
    if (getCachedComponentImage() == nullptr)
        setBufferedToImage (true);
    debugName = "GuiPage" + componentName.toStdString();
}

GuiPage::~GuiPage()
{
    closing.store (true);

    for (auto& knob : knobs)
        if (knob != nullptr)
            knob->removeListener (this);

    {
        const juce::ScopedLock eventGuard (EventAggregator::getEventLock());
        unsubscribeAll();
    }

    if (processor != nullptr)
        processor->getSettings().saveIfNeeded();

    // A knob held as the editor closes lets its gesture go with it.
    for (int i = 0; i < numControls; ++i)
        deleteControl (i);
}

//==============================================================================
FenkJuceImageKnob* GuiPage::getKnob (int index) const noexcept
{
    return isValidControlIndex (index) ? knobs[(size_t) index].get() : nullptr;
}

juce::Label* GuiPage::getKnobLabel (int index) const noexcept
{
    return isValidControlIndex (index) ? knobLabels[(size_t) index].get() : nullptr;
}

MultiChoice* GuiPage::getChoice (int index) const noexcept
{
    return isValidControlIndex (index) ? choices[(size_t) index].get() : nullptr;
}

FenkJuceImageKnob* GuiPage::createImageKnob (int x, int y, int index, const juce::String& caption, int size,
                                             bool bipolar)
{
    if (! isValidControlIndex (index))
        return nullptr;

    auto& knob = knobs[(size_t) index];
    auto& label = knobLabels[(size_t) index];
    removeKnob (index);
    if (label != nullptr)
    {
        removeChildComponent (label.get());
        label.reset();
    }

    knob = std::make_unique<FenkJuceImageKnob> (juce::String (index) + caption, bipolar);
    knob->setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob->setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    knob->setRotaryParameters (knobStartAngle, knobEndAngle, false);
    knob->setBounds (x, y, size, size);
    knob->addListener (this);
    knob->setRange (0.0, 1.0, 0.001);
    knob->setPopupMenuEnabled (false);
    knob->setVelocityBasedMode (isVelocitySensitive());

    // Opening the editor must not change the state: the knob shows the value and
    // writes nothing. Only a user's gesture writes.
    if (parameters != nullptr)
        knob->showValue (parameters->get (index));

    addAndMakeVisible (*knob);

    if (caption.isNotEmpty())
    {
        label = std::make_unique<juce::Label> (caption, caption);
        label->setColour (juce::Label::textColourId, getColours()[ColourSet::text]);
        if (labelFont != nullptr)
            label->setFont (*labelFont);
        label->setBounds (captionBounds (*label, x, y, size));
        label->setJustificationType (juce::Justification::centredTop);
        addAndMakeVisible (*label);
    }
    return knob.get();
}

FenkJuceImageKnob* GuiPage::placeKnob (int x, int y, int index, const juce::String& caption, int size, bool bipolar)
{
    auto* knob = getKnob (index);
    if (knob == nullptr)
        return createImageKnob (x, y, index, caption, size, bipolar);

    knob->setTopLeftPosition (x, y);
    if (caption.isNotEmpty())
        if (auto* label = getKnobLabel (index))
            label->setBounds (captionBounds (*label, x, y, knob->getWidth()));
    return knob;
}

MultiChoice* GuiPage::createMultiChoice (int x, int y, int width, int index, const std::vector<std::string>& items,
                                         const std::vector<std::string>& popupItems)
{
    if (! isValidControlIndex (index))
        return nullptr;

    auto& choice = choices[(size_t) index];
    if (choice != nullptr)
    {
        removeChildComponent (choice.get());
        choice.reset();
    }

    choice = std::make_unique<MultiChoice> ("MultiChoice_" + juce::String (index), index, labelFont, aggregator);
    choice->setParameterArray (parameters);
    choice->setBounds (x, y, width, 13);
    if (parameters != nullptr)
        choice->setValue (parameters->get (index));
    addAndMakeVisible (*choice);
    choice->setItems (items);
    choice->setPopupItems (popupItems);
    return choice.get();
}

void GuiPage::deleteControl (int index)
{
    if (! isValidControlIndex (index))
        return;

    removeKnob (index);
    if (auto& label = knobLabels[(size_t) index])
    {
        removeChildComponent (label.get());
        label.reset();
    }
    if (auto& choice = choices[(size_t) index])
    {
        removeChildComponent (choice.get());
        choice.reset();
    }
}

void GuiPage::removeKnob (int index)
{
    auto& knob = knobs[(size_t) index];
    if (knob == nullptr)
        return;

    knob->removeListener (this);
    removeChildComponent (knob.get());
    knob.reset();

    // A knob that goes while the user holds it never hears the release: its gesture ends
    // here, so that the host does not wait for it.
    knobHeld[(size_t) index] = false;
    if (processor != nullptr)
        processor->endEditorGesture (index);
}

void GuiPage::alignKnobLabels (const std::vector<int>& indices)
{
    for (int index : indices)
        if (auto* label = getKnobLabel (index))
            if (auto* knob = getKnob (index))
                label->setTopLeftPosition (captionBounds (*label, knob->getX(), knob->getY(), knob->getWidth()).getX(),
                                           label->getY());
}

void GuiPage::distributeHorizontally (const std::vector<std::pair<juce::Component*, int>>& components,
                                      const juce::Component& container, int y, int leftMargin, int rightMargin)
{
    int sum = 0;
    for (const auto& entry : components)
        sum += entry.second;

    const int gap = (container.getWidth() - sum - leftMargin - rightMargin) / ((int) components.size() + 1);
    int x = leftMargin + gap;
    for (const auto& entry : components)
    {
        if (entry.first != nullptr)
            entry.first->setBounds (x, y, entry.first->getWidth(), entry.first->getHeight());
        x += entry.second + gap;
    }
}

//==============================================================================
void GuiPage::drawPathShadow (juce::Graphics& g, const juce::Path& path, float offset)
{
    g.setColour (getColours()[ColourSet::shadow]);
    g.fillPath (path, juce::AffineTransform::translation (offset, offset));
}

void GuiPage::drawPanel (juce::Graphics& g, float x, float y, float w, float h, float r, const juce::String& title,
                         bool selected, float inset)
{
    const auto& colours = getColours();

    juce::Path panel;
    panel.startNewSubPath (x + r, y);
    panel.lineTo (x + w - r, y);
    panel.quadraticTo (x + w, y, x + w, y + r);
    panel.lineTo (x + w, y + h - r);
    panel.quadraticTo (x + w, y + h, x + w - r, y + h);
    panel.lineTo (x + r, y + h);
    panel.quadraticTo (x, y + h, x, y + h - r);
    panel.lineTo (x, y + r);
    panel.quadraticTo (x, y, x + r, y);
    panel.closeSubPath();

    if (! selected)
        drawPathShadow (g, panel, 4.0f);

    const bool isScope = title == "o-scope";
    g.setColour (isScope ? colours[ColourSet::control] : (selected ? colours[ColourSet::selectedPanel] : colours[ColourSet::panel]));
    g.fillPath (panel);

    const auto outline = selected && ! colours.plainPanelOutline ? colours[ColourSet::hover] : colours[ColourSet::outline];
    g.setColour (outline);
    g.strokePath (panel, juce::PathStrokeType (selected ? 1.0f : 2.0f, juce::PathStrokeType::mitered,
                                               juce::PathStrokeType::butt));

    const auto& font = selected ? labelFont : headingFont;
    if (font != nullptr)
        g.setFont (*font);
    g.setColour (colours[ColourSet::text]);
    g.drawFittedText (title, (int) (x + inset), (int) y, (int) (w - inset), 30, juce::Justification::centredTop, 1);
}

void GuiPage::drawControlCaption (juce::Graphics& g, int index, const juce::String& text)
{
    auto* choice = getChoice (index);
    if (choice == nullptr)
        return;

    auto font = labelFont != nullptr ? *labelFont : juce::Font (14.0f);

    // A caption longer than its control may run on to the page's inner edge rather than
    // be squeezed.
    const int textWidth = juce::roundToInt (font.getStringWidthFloat (text) + 2.0f);
    const int width = juce::jmax (choice->getWidth(), juce::jmin (textWidth, getWidth() - 10 - choice->getX()));
    const int left = choice->getX(), top = choice->getY();

    // The caption sits above its box, descenders included, with a pixel of air between,
    // and below any control above it in its columns with a pixel of air there too (the
    // tempo choice lies 14 pixels under the trigger choice, where the glyphs are made a
    // little smaller to fit). Children paint over the background, so anything of a caption
    // that reached into a control would be cut off.
    float roomTop = (float) top - 2.0f * font.getHeight();
    for (auto* child : getChildren())
        if (child != choice && child->isVisible() && child->getBottom() <= top && child->getRight() > left
            && child->getX() < left + width)
            roomTop = juce::jmax (roomTop, (float) child->getBottom());
    const float room = (float) top - roomTop;

    // Laid out with the baseline at 0, and measured by its glyphs' outlines.
    const auto layOut = [&] (const juce::Font& f, juce::GlyphArrangement& glyphs, juce::Path& outline)
    {
        glyphs.clear();
        glyphs.addFittedText (f, text, (float) left, -f.getAscent(), (float) width, f.getHeight(),
                              juce::Justification::centredLeft, 1);
        outline.clear();
        glyphs.createPath (outline);
        return outline.getBounds();
    };
    juce::GlyphArrangement glyphs;
    juce::Path outline;
    auto ink = layOut (font, glyphs, outline);
    if (ink.isEmpty())
        return;
    if (ink.getHeight() > room - 2.0f)
        ink = layOut (font.withHeight (font.getHeight() * juce::jmax (1.0f, room - 2.0f) / ink.getHeight()), glyphs, outline);

    // JUCE draws text with its baseline rounded to a whole pixel of the window. Where the
    // caption can sit on one and keep its air above, it is drawn as text, as sharp as the
    // editor's other text; elsewhere its outlines are filled exactly where they belong (at
    // 25 % the rounding could move it by up to two of the page's pixels).
    const float baseline = (float) top - 1.0f - ink.getBottom();
    const float scale = juce::jmax (0.01f, g.getInternalContext().getPhysicalPixelScaleFactor());
    const float onAPixel = std::floor (baseline * scale) / scale;
    g.setColour (getColours()[ColourSet::text]);
    if (onAPixel + ink.getY() >= roomTop + 0.5f)
    {
        glyphs.moveRangeOfGlyphs (0, -1, 0.0f, onAPixel);
        glyphs.draw (g);
    }
    else
    {
        g.fillPath (outline, juce::AffineTransform::translation (0.0f, baseline));
    }
}

//==============================================================================
void GuiPage::queueParameterUpdate (int index)
{
    if (closing.load() || index < 0)
        return;

    index %= numControls;
    for (auto& slot : pendingParameters)
    {
        int expected = slot.load();
        while (expected < 0)
            if (slot.compare_exchange_weak (expected, index))
                return;
    }
    // All slots taken: dropped here, but the processor's change mark still shows it.
}

int GuiPage::getPendingParameter (int slot) const noexcept
{
    return (slot >= 0 && slot < queueSize) ? pendingParameters[(size_t) slot].load() : -1;
}

void GuiPage::showParameterInControl (int index)
{
    if (parameters == nullptr)
        return;

    if (auto* knob = getKnob (index))
    {
        knob->showValue (parameters->get (index));
        knob->repaint();
    }
    else if (auto* choice = getChoice (index))
    {
        showChoiceState (index, *choice);
    }
}

void GuiPage::showChoiceState (int index, MultiChoice& choice)
{
    if (parameters == nullptr)
        return;
    choice.setValue (parameters->get (index));
    choice.repaint();
}

void GuiPage::applyPendingParameterUpdates()
{
    if (closing.load() || parameters == nullptr)
        return;

    for (auto& slot : pendingParameters)
    {
        if (slot.load() < 0)
            break;
        const int index = slot.exchange (-1);
        if (index >= 0)
            showParameterInControl (index);
    }

    // Host changes whose event was dropped (the event lock was busy, or the queue full).
    if (processor != nullptr)
        for (int index = 0; index < numControls; ++index)
            if (processor->takeParameterChanged (index))
                showParameterInControl (index);
}

//==============================================================================
bool GuiPage::isVelocitySensitive()
{
    return processor != nullptr && processor->getSettings().getIntValue (SettingKeys::knobVelocitySensitive, 0) != 0;
}

void GuiPage::setVelocitySensitive (bool on)
{
    if (processor != nullptr)
        processor->getSettings().setValue (SettingKeys::knobVelocitySensitive, on ? 1 : 0);
    if (aggregator != nullptr)
        aggregator->post (EventIds::coloursChanged, 1, false);

    const bool velocity = isVelocitySensitive();
    for (auto& knob : knobs)
        if (knob != nullptr)
            knob->setVelocityBasedMode (velocity);
}

void GuiPage::reapplyKnobSettings()
{
    if (closing.load())
        return;

    const bool velocity = isVelocitySensitive();
    for (auto& knob : knobs)
        if (knob != nullptr)
        {
            knob->setVelocityBasedMode (velocity);
            knob->setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        }
}

//==============================================================================
juce::PopupMenu GuiPage::buildSettingsMenu()
{
    juce::PopupMenu menu;
    if (processor == nullptr)
        return menu;

    auto& settings = processor->getSettings();
    const int colourSet = settings.getIntValue (SettingKeys::colourSet, 8);

    juce::PopupMenu colours;
    for (int set = 0; set < ColourSet::numSets; ++set)
        colours.addItem (firstColourItem + set, juce::translate (ColourSet::getSetName (set)), true, colourSet == set);

    // The size the window was scaled to (a host may stretch the window itself by a few
    // pixels); a page outside an editor shows what the setting would give.
    const auto screenArea = WindowSizes::screenAreaFor (*this);
    const auto* editor = findParentComponentOfClass<TidewarpAudioProcessorEditor>();
    const int shown = editor != nullptr ? editor->getShownGuiSize()
                                        : WindowSizes::fittingSize (settings.getIntValue (SettingKeys::guiSize, 100), screenArea);
    auto sizes = buildSizeMenu (WindowSizes::windowSizeFor (shown), screenArea);

    menu.setLookAndFeel (&getLookAndFeel());
    menu.addItem (velocityItem, juce::translate ("Velocity-sensitive mode"), true, isVelocitySensitive());
    menu.addSubMenu (juce::translate ("Color schema"), colours);
    menu.addSeparator();
    menu.addItem (websiteItem, juce::translate ("Visit") + " " + NetworkEndpoints::makerWebsiteText);
    menu.addSeparator();
    menu.addItem (oscilloscopeItem, juce::translate ("Oscilloscope"), true,
                  settings.getIntValue (SettingKeys::oscilloscope, 1) != 0);
    menu.addSeparator();
    menu.addSubMenu (juce::translate ("Gui size"), sizes);
    return menu;
}

juce::PopupMenu GuiPage::buildSizeMenu (juce::Point<int> windowSize, juce::Rectangle<int> screenArea)
{
    juce::PopupMenu sizes;
    for (int percent : WindowSizes::menuSizes)
        sizes.addItem (firstSizeItem + percent, juce::translate (juce::String (percent) + "%"),
                       percent == WindowSizes::smallestMenuSize || WindowSizes::fits (percent, screenArea),
                       WindowSizes::windowSizeFor (percent) == windowSize);
    return sizes;
}

void GuiPage::showSettingsMenu()
{
    if (processor == nullptr)
        return;

    auto menu = buildSettingsMenu();
    juce::Component::SafePointer<GuiPage> page (this);
    menu.showMenuAsync (belowTheMouse (juce::PopupMenu::Options().withTargetComponent (menuScale.targetFor (*this))),
                        [page] (int result) { settingsMenuFinished (result, page); });
}

void GuiPage::settingsMenuFinished (int result, juce::Component::SafePointer<GuiPage> page)
{
    if (result != 0 && page != nullptr && ! page->closing.load())
        page->applySettingsMenuResult (result);
}

void GuiPage::applySettingsMenuResult (int result)
{
    if (processor == nullptr)
        return;
    auto& settings = processor->getSettings();

    auto postColourEvent = [this] {
        if (aggregator != nullptr)
            aggregator->post (EventIds::coloursChanged, 1, false);
    };

    if (result >= firstColourItem && result < firstColourItem + ColourSet::numSets)
    {
        const int set = result - firstColourItem;
        if (auto* lookAndFeel = getVessoraLookAndFeel())
            lookAndFeel->colourSet.select (set);
        settings.setValue (SettingKeys::colourSet, set);
        settings.save();
        postColourEvent();
    }
    else if (result >= firstSizeItem + 25 && result <= firstSizeItem + 200)
    {
        if (aggregator != nullptr)
            aggregator->post (EventIds::windowSizeChosen, result - firstSizeItem, false);
    }
    else if (result == velocityItem)
    {
        setVelocitySensitive (! isVelocitySensitive());
        settings.save();
        postColourEvent();
    }
    else if (result == websiteItem)
    {
        // The address is ours, but it is still checked before it reaches the launcher.
        if (openWebPage && CheckVersionOnlineThread::isOpenableWebAddress (NetworkEndpoints::makerWebsite))
            openWebPage (NetworkEndpoints::makerWebsite);
        postColourEvent();
    }
    else if (result == oscilloscopeItem)
    {
        processor->setOscilloscopeEnabled (! settings.getBoolValue (SettingKeys::oscilloscope, true));
        postColourEvent();
    }
}

//==============================================================================
void GuiPage::onEvent (int eventId, int value)
{
    if (closing.load())
        return;

    if (eventId == EventIds::coloursChanged && value >= 1)
    {
        colourSetChanged();
        if (juce::MessageManager::existsAndIsLockedByCurrentThread())
            reapplyKnobSettings();
    }
}

int GuiPage::knobIndexOf (const juce::Slider* slider) const noexcept
{
    if (slider != nullptr)
        for (int index = 0; index < numControls; ++index)
            if (knobs[(size_t) index].get() == slider)
                return index;
    return -1;
}

void GuiPage::sliderValueChanged (juce::Slider* slider)
{
    const int index = knobIndexOf (slider);
    if (processor == nullptr || index < 0)
        return;

    // Still held after a state load ended the gesture: the moves from here on are one again.
    if (knobHeld[(size_t) index])
        processor->beginEditorGesture (index);

    // The knob's exact value: a click re-announces what the processor holds, to the bit,
    // and not the nearest step of the knob's grid.
    processor->setParameterFromEditor (index, knobs[(size_t) index]->getExactValue());
}

void GuiPage::sliderDragStarted (juce::Slider* slider) { holdKnob (slider, true); }
void GuiPage::sliderDragEnded (juce::Slider* slider) { holdKnob (slider, false); }

void GuiPage::holdKnob (const juce::Slider* slider, bool held)
{
    const int index = knobIndexOf (slider);
    if (processor == nullptr || index < 0)
        return;

    knobHeld[(size_t) index] = held;
    if (held)
        processor->beginEditorGesture (index);
    else
        processor->endEditorGesture (index);
}

void GuiPage::timerCallback()
{
    repaintIfPending();
}

void GuiPage::mouseDown (const juce::MouseEvent& event)
{
    if ((event.mods.getRawFlags() & menuModifierMask) != 0)
        showSettingsMenu();
}
