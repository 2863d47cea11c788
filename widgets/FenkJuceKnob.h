#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <string>

/** The editor's parameter knob: a rotary juce::Slider that knows whether its neutral value
    sits in the middle of its range (bipolar), resets to the middle on a double click,
    re-announces its value on every single click and looks dimmed while disabled.

    A click tells the slider's listeners the current value even when it does not change,
    so the page behind the knob writes it to the processor and reports it to the host
    again; nobody ever hears any other value. Every press is a drag for the listeners,
    from the press to the release (the slider's drag start and end), and the value
    re-announced at the press comes after the drag's start. A value set from outside
    (`showValue`: the host's, a state's) is shown on the slider's 0.001 grid but kept
    exactly, and that exact value is what the page reads (`getExactValue`) until the user
    moves the knob: a click never moves a host's value to the grid. The double click sets
    the middle value with an asynchronous notification, and the drag and release of that press never reach the
    slider, so the reset stands and no drag starts from it. A disabled knob ignores the
    mouse altogether. Drags and wheel turns stop at the ends of the range, whatever the
    rotary parameters say: a parameter knob never wraps from one end to the other.

    Message thread only, like every component.
*/
class FenkJuceKnob : public juce::Slider
{
public:
    FenkJuceKnob (const juce::String& componentName, bool bipolar);
    ~FenkJuceKnob() override;

    bool isBipolar() const noexcept { return bipolar; }
    float getDefaultValue() const noexcept { return defaultValue; }

    /** Tells the listeners (and onValueChange) the current value, synchronously, as if it
        had just been set; the value itself does not change and no listener hears another. */
    void reannounceValue();

    /** Shows a value set elsewhere (the host, a loaded state) without telling anyone. The
        slider shows it on its grid; the knob keeps it exactly for getExactValue. */
    void showValue (double exactValue);

    /** The value the knob stands for: the one last given to showValue, to the bit, while
        the user has not moved the knob since; otherwise the slider's own value. */
    double getExactValue() const;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void enablementChanged() override;
    void valueChanged() override;

private:
    void stopAtTheEnds();
    double valueAside() const;   // the end of the range the value is not at

    bool bipolar;
    float defaultValue = 0.5f;

    // Set by a press that the slider did not see (a double click, a disabled knob): the
    // drag and release of that press are kept from the slider too, whose drag state is
    // still the one of the press before.
    bool pressKeptFromSlider = false;

    // What showValue was given, and the slider's (grid) value it showed for it. The exact
    // value holds until a change that the knob did not make for a re-announcement.
    double exactValue = 0.0;
    double gridValueShown = 0.0;
    bool holdsExactValue = false;
    bool reannouncing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FenkJuceKnob)
};

/** A knob painted from a filmstrip: one square frame per step of the value, the frame for
    the lowest value on the left. The strip comes from the embedded data ("biPolar2_png" or
    "uniPolar2_png", 255 frames of 100 x 100), rescaled once to the knob's size when the
    knob is shown, and shared through `knobImageCache` with every knob of the same kind and
    size in the process. A later change of size only scales the loaded frames.
*/
class FenkJuceImageKnob : public FenkJuceKnob
{
public:
    FenkJuceImageKnob (const juce::String& componentName, bool bipolar, std::string imageBaseName = {});
    ~FenkJuceImageKnob() override;

    /** Loads the strip for the knob's current size, from the cache when it is there. */
    void loadImage();

    /** The strip the knob paints from (null when none could be loaded). */
    const juce::Image& getImage() const noexcept { return image; }

    /** The frame shown for a value, with `frames` frames in the strip. */
    static int frameForValue (double value, int frames) noexcept;

    void visibilityChanged() override;
    void paint (juce::Graphics&) override;

private:
    std::string imageBaseName;
    juce::Image image;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FenkJuceImageKnob)
};

/** The process-wide cache of rescaled knob strips, keyed by strip name and knob size
    ("uniPolar2.png_46_46"). It only grows, holds a null image for a strip that could not be
    loaded, and lives until the library is unloaded.

    Message thread only: it has no lock, and every editor of the process runs its knobs on
    the one message thread. Only its creation is thread-safe (a function-local static). */
std::map<std::string, juce::Image>& knobImageCache();
