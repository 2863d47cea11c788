#pragma once

#include "widgets/Colorable.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class ParameterArray;

/** A one-line selector over a short list of texts: a click on the left half steps to the
    previous item, on the right half to the next one (both wrap around), and a right click
    opens a popup menu of all items in their long forms.

    Its value is the item index divided by 100, the form in which the parameter array holds
    choice parameters, computed in single precision: index 3 is 0.029999999329447746, and
    that is the value that reaches the parameters and the saved state. Every change made by
    the user posts the control id as event 1001 (unless the id is -1) and then calls
    onChange, so whoever writes the value into the parameters on the event has done so when
    the callback runs.

    The bound parameter is written by the host, so the value may be anything: a value that
    names no item (out of range, NaN, infinite) shows as the empty text and then falls back
    to the first item, without telling anyone. Message thread only.
*/
class MultiChoice : public Colorable
{
public:
    MultiChoice (const juce::String& componentName, int controlId, std::shared_ptr<juce::Font> font,
                 std::shared_ptr<EventAggregator> aggregator);
    ~MultiChoice() override;

    void setItems (const std::vector<std::string>& shownItems);
    void setPopupItems (const std::vector<std::string>& longItems);
    void setParameterArray (ParameterArray* parameterArray);
    void setOnChange (std::function<void (MultiChoice*)> callback) { onChange = std::move (callback); }

    /** Takes the bound parameter's value, once both lists are given. */
    void updateFromParameter();

    double getValue() const noexcept { return value; }
    /** Stores the value without repainting (the caller repaints). */
    void setValue (double newValue) noexcept { value = newValue; }

    int getSelectedIndex() const noexcept { return indexOfValue (value); }
    /** A negative index selects the last item; one past the list is stored as it is (and
        shows as the empty text). No event, no callback. */
    void setSelectedIndex (int index);

    juce::String getDisplayText();
    juce::String getSelectedText() const;
    int getControlId() const noexcept { return controlId; }

    /** The item index a value stands for: value x 100 in single precision, plus 0.5,
        truncated. NaN gives -1, values beyond the int range saturate. */
    static int indexOfValue (double value) noexcept;
    /** The value an index stands for: index / 100 in single precision, widened. */
    static double valueOfIndex (juce::int64 index) noexcept;

    /** The popup menu of all items, the entry of the item shown ticked. */
    juce::PopupMenu buildPopupMenu();
    void showPopup();

    /** Receives the popup's result (0 = dismissed); does nothing once the control is gone.
        Either way the hover follows the pointer again, which the menu kept from the control. */
    static void popupFinished (int result, juce::Component::SafePointer<MultiChoice> control);

    void selectPrevious();
    void selectNext();

    void mouseMove (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    /** Announces a change made by the user: event 1001, then onChange. */
    virtual void valueChangedByUser();
    /** Falls back to the first item, without repaint, event or callback. */
    virtual void resetValue();

    bool isPressed() const noexcept { return pressed; }
    bool isHoveringLeft() const noexcept { return hoverLeft; }
    bool isHoveringRight() const noexcept { return hoverRight; }

private:
    std::function<void (MultiChoice*)> onChange;
    ParameterArray* parameters = nullptr;
    int controlId;
    bool hoverLeft = false, hoverRight = false;
    bool pressed = false;
    std::shared_ptr<juce::Font> font;
    std::vector<std::string> items;
    std::vector<std::string> popupItems;
    double value = 0.0;
    bool itemsSet = false, popupItemsSet = false;

    bool isOverRightHalf (int x) const noexcept { return x > getWidth() / 2; }
    void setHoverFrom (int x);
    /** Lights the half under the pointer, where X has it now, or neither. */
    void followPointer();
    void wrapSelectedIndex();
    int itemCount() const noexcept { return (int) items.size(); }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MultiChoice)
};
