/*
 * A choice control that shows one item's short text across two halves: a left press on the left
 * half steps to the previous item and one on the right half to the next, both wrapping. A
 * right-click opens a popup of the long texts instead. The selection is kept in value as index/100
 * and read back through indexOfValue; it is loaded from the parameter array once both item lists
 * and the array are set. Every user change posts a choiceChanged event and then calls onChange,
 * checking a safe pointer between the two. After a popup closes, the hover state is rebuilt from
 * where the pointer is.
 */
#include "widgets/MultiChoice.h"

#include "engine/ParameterArray.h"
#include "engine/SafeMath.h"
#include "widgets/MenuPlacement.h"

namespace
{
    juce::String toJuce (const std::string& text) { return juce::String::fromUTF8 (text.c_str(), (int) text.size()); }
}

MultiChoice::MultiChoice (const juce::String& name, int id, std::shared_ptr<juce::Font> sharedFont,
                          std::shared_ptr<EventAggregator> sharedAggregator)
    : Colorable (name, std::move (sharedAggregator)),
      controlId (id),
      font (std::move (sharedFont))
{
    debugName = "MultiChoice" + name.toStdString();
}

MultiChoice::~MultiChoice()
{
    onChange = nullptr;
    font.reset();
}

//==============================================================================
int MultiChoice::indexOfValue (double v) noexcept
{
    return choiceIndexOfValue (v);   // the host may have written anything
}

double MultiChoice::valueOfIndex (juce::int64 index) noexcept
{
    // Example: index 2 is stored as 0.02, after rounding to float.
    return (double) ((float) index / 100.0f);
}

void MultiChoice::setItems (const std::vector<std::string>& shownItems)
{
    items = shownItems;
    itemsSet = true;
    // Each of the three setters retries the load, so they may be called in any order.
    updateFromParameter();
}

void MultiChoice::setPopupItems (const std::vector<std::string>& longItems)
{
    popupItems = longItems;
    popupItemsSet = true;
    updateFromParameter();
}

void MultiChoice::setParameterArray (ParameterArray* parameterArray)
{
    parameters = parameterArray;
    updateFromParameter();
}

void MultiChoice::updateFromParameter()
{
    // Without an array or a valid id the current value stays as it is.
    if (! itemsSet || ! popupItemsSet || parameters == nullptr || ! ParameterArray::isValidIndex (controlId))
        return;

    value = parameters->get (controlId);
    repaint();
}

void MultiChoice::setSelectedIndex (int index)
{
    // A negative index picks the last item.
    value = valueOfIndex (index < 0 ? (juce::int64) itemCount() - 1 : (juce::int64) index);
    repaint();
}

juce::String MultiChoice::getDisplayText()
{
    if (items.empty())
        return {};

    const int index = getSelectedIndex();
    if (index >= 0 && index < itemCount())
        return toJuce (items[(size_t) index]);

    // A value that names no item is reset to 0, the value of index 0, while painting, with no
    // event and no callback.
    resetValue();
    return {};
}

juce::String MultiChoice::getSelectedText() const
{
    const int index = getSelectedIndex();
    // The long text is looked up by the same index as the short one.
    if (index < 0 || (size_t) index >= popupItems.size())
        return {};
    return toJuce (popupItems[(size_t) index]);
}

void MultiChoice::resetValue()
{
    value = 0.0;
}

//==============================================================================
// Stepping works in 64 bits: a host-written value saturates at the int range, and one
// step beyond it must not overflow.
void MultiChoice::selectPrevious()
{
    // Example with three items: from index 0 the step gives −1, which becomes 2.
    juce::int64 index = (juce::int64) getSelectedIndex() - 1;
    if (index < 0)
        index = (juce::int64) itemCount() - 1;
    value = valueOfIndex (index);
    repaint();
    wrapSelectedIndex();
}

void MultiChoice::selectNext()
{
    // From the last item the index runs one past the end; wrapSelectedIndex then brings it back,
    // for example 3 % 3 = 0.
    juce::int64 index = (juce::int64) getSelectedIndex() + 1;
    if (index < 0)
        index = (juce::int64) itemCount() - 1;
    value = valueOfIndex (index);
    repaint();
    wrapSelectedIndex();
}

void MultiChoice::wrapSelectedIndex()
{
    const int count = itemCount();
    int index = getSelectedIndex();
    if (index >= 0 && index < count)
        return;

    // With no items the value falls back to index 0.
    if (count == 0)
    {
        index = 0;
    }
    else
    {
        index %= count;
        if (index < 0)
            index = count - 1;
    }
    value = valueOfIndex (index);
    repaint();
}

//==============================================================================
void MultiChoice::valueChangedByUser()
{
    // Whoever handles the event may rebuild the page and delete this control.
    juce::Component::SafePointer<MultiChoice> self (this);

    if (aggregator != nullptr && controlId != -1)
        aggregator->post (EventIds::choiceChanged, controlId, false);

    if (self == nullptr)
        return;
    // The callback is called through a copy, so it may replace or clear onChange while it runs.
    if (auto callback = onChange)
        callback (this);
}

juce::PopupMenu MultiChoice::buildPopupMenu()
{
    juce::PopupMenu menu;
    // Item ids are index + 1, because JUCE reports 0 for a menu dismissed without a choice.
    menu.setLookAndFeel (&getLookAndFeel());

    // The entry of the item shown is ticked, by its place in the list: an entry's long form
    // may read otherwise than the short one shown. A value that names no item ticks none.
    const int shown = getSelectedIndex();
    const bool showsAnItem = shown >= 0 && shown < itemCount();
    for (size_t i = 0; i < popupItems.size(); ++i)
        menu.addItem ((int) i + 1, toJuce (popupItems[i]), true, showsAnItem && (int) i == shown);
    return menu;
}

void MultiChoice::showPopup()
{
    // The target component closes the menu should the control go first; the result still
    // reaches the control only through a safe pointer.
    buildPopupMenu().showMenuAsync (belowTheMouse (juce::PopupMenu::Options().withTargetComponent (this)),
                                    [control = juce::Component::SafePointer<MultiChoice> (this)] (int result)
                                    { popupFinished (result, control); });
    repaint();
}

void MultiChoice::popupFinished (int result, juce::Component::SafePointer<MultiChoice> control)
{
    if (control == nullptr)
        return;

    // Hover is rebuilt first, for a dismissal as well as a choice.
    control->followPointer();
    if (result == 0)
        return;

    // result − 1 is never negative here, so setSelectedIndex's last-item case is not reached.
    control->setSelectedIndex (result - 1);
    control->valueChangedByUser();
}

void MultiChoice::followPointer()
{
    pressed = false;
    juce::Point<int> at;
    if (pointerIsOver (*this, at))
    {
        setHoverFrom (at.x);
        return;
    }
    hoverLeft = hoverRight = false;
    repaint();
}

//==============================================================================
void MultiChoice::setHoverFrom (int x)
{
    hoverLeft = hoverRight = false;
    // The half under x decides the lit side, and exactly one of the two flags ends up set.
    hoverRight = isOverRightHalf (x);
    hoverLeft = ! hoverRight;
    repaint();
}

void MultiChoice::mouseMove (const juce::MouseEvent& e)
{
    setHoverFrom (e.x);
    repaint();
}

void MultiChoice::mouseEnter (const juce::MouseEvent& e)
{
    mouseMove (e);
    pressed = false;
}

void MultiChoice::mouseExit (const juce::MouseEvent&)
{
    hoverLeft = hoverRight = false;
    repaint();
    pressed = false;
}

void MultiChoice::mouseUp (const juce::MouseEvent& e)
{
    pressed = false;
    setHoverFrom (e.x);
    repaint();
}

void MultiChoice::mouseDown (const juce::MouseEvent& e)
{
    // With no items a press does nothing, not even a popup.
    if (items.empty())
        return;

    if (e.mods.isRightButtonDown())
    {
        showPopup();
        return;
    }

    pressed = true;
    setHoverFrom (e.x);
    repaint();

    // The step comes before the event and the callback, so both see the new value.
    if (isOverRightHalf (e.x))
        selectNext();
    else
        selectPrevious();

    valueChangedByUser();
}

void MultiChoice::paint (juce::Graphics& g)
{
    const auto& colours = getColours();
    const int width = getWidth();
    const int height = getHeight();
    // The last column and row are left for the dark lines drawn along the right and bottom edges.
    const int drawnWidth = width - 1;
    const int drawnHeight = height - 1;
    // Example: width 101 gives drawnWidth 100 and halves 0..50 and 50..100.
    const int split = drawnWidth / 2;

    auto left = colours[ColourSet::control];
    auto right = colours[ColourSet::control];
    // Only the hovered half is lit, in the active colour while pressed.
    const auto lit = pressed ? colours[ColourSet::active] : colours[ColourSet::hover];
    if (hoverLeft)
        left = lit;
    else if (hoverRight)
        right = lit;

    g.setColour (left);
    g.fillRect (0, 0, split, drawnHeight);
    g.setColour (right);
    g.fillRect (split, 0, drawnWidth - split, drawnHeight);

    g.setColour (colours[ColourSet::text]);
    g.setFont (font != nullptr ? *font : juce::Font());
    // The text is inset by one pixel and fitted to a single line.
    g.drawFittedText (getDisplayText(), 1, 1, width - 3, height - 3, juce::Justification::centred, 1);

    g.setColour (juce::Colour (0x30000000));
    g.drawLine (1.0f, (float) height, (float) width, (float) height, 1.0f);
    g.drawLine ((float) width, 1.0f, (float) width, (float) height, 1.0f);
}
