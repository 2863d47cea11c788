#include "widgets/FenkJuceKnob.h"

#include "engine/SafeMath.h"
#include "resources/EmbeddedResources.h"

#include <algorithm>

//==============================================================================
FenkJuceKnob::FenkJuceKnob (const juce::String& name, bool isBipolar)
    : juce::Slider (name),
      bipolar (isBipolar)
{
}

FenkJuceKnob::~FenkJuceKnob() = default;

void FenkJuceKnob::reannounceValue()
{
    // juce::Slider tells its listeners about changes only, and keeps the list to itself.
    // So the knob steps aside without telling anyone and comes back with a synchronous
    // notification: the listeners, onValueChange and valueChanged hear the current value
    // once, and the value they read is the current one. Nothing else runs in between.
    const double current = getValue();
    const double aside = valueAside();
    if (aside == current)
        return;   // a range of one value has nothing to step aside to

    const juce::ScopedValueSetter<bool> announcing (reannouncing, true);
    setValue (aside, juce::dontSendNotification);
    setValue (current, juce::sendNotificationSync);
}

double FenkJuceKnob::valueAside() const
{
    return getValue() > getMinimum() ? getMinimum() : getMaximum();
}

void FenkJuceKnob::showValue (double value)
{
    setValue (value, juce::dontSendNotification);
    exactValue = value;
    gridValueShown = getValue();
    holdsExactValue = true;
}

double FenkJuceKnob::getExactValue() const
{
    // A value set past showValue without a notification (nobody hears of it) counts as a
    // move too: the slider then no longer shows what showValue left.
    const double current = getValue();
    return holdsExactValue && current == gridValueShown ? exactValue : current;
}

void FenkJuceKnob::valueChanged()
{
    // Every notified change runs through here, synchronously, before any listener hears
    // of it: a drag step, a wheel turn, the double-click reset. Only the re-announcement
    // puts the value back where it was.
    if (! reannouncing)
        holdsExactValue = false;
    juce::Slider::valueChanged();
}

void FenkJuceKnob::mouseDown (const juce::MouseEvent& e)
{
    pressKeptFromSlider = true;

    if (! isEnabled())
        return;

    if (e.getNumberOfClicks() >= 2)
    {
        // The reset is the whole of this press: the slider must not start a drag from it.
        // A value kept off the grid next to the middle already shows as the middle: it
        // still has to become the middle itself, and the listeners must hear of it.
        if (holdsExactValue && exactValue != (double) defaultValue && getValue() == (double) defaultValue)
            setValue (valueAside(), juce::dontSendNotification);
        setValue (defaultValue, juce::sendNotificationAsync);
        repaint();
        return;
    }

    pressKeptFromSlider = false;
    stopAtTheEnds();

    // The slider's own press handling first: it tells the listeners that a drag begins
    // (the host hears the user take hold of the parameter), so the value re-announced
    // below already belongs to it. The page behind the knob writes that value to the
    // processor and the host on every click, moved or not; a listener may also rebuild
    // the page and delete this knob.
    juce::Component::SafePointer<FenkJuceKnob> self (this);
    juce::Slider::mouseDown (e);
    if (self == nullptr)
        return;

    reannounceValue();
}

void FenkJuceKnob::mouseDrag (const juce::MouseEvent& e)
{
    if (! pressKeptFromSlider)
        juce::Slider::mouseDrag (e);
}

void FenkJuceKnob::mouseUp (const juce::MouseEvent& e)
{
    if (pressKeptFromSlider)
    {
        pressKeptFromSlider = false;
        return;
    }
    juce::Slider::mouseUp (e);
}

void FenkJuceKnob::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    stopAtTheEnds();
    juce::Slider::mouseWheelMove (e, wheel);
}

void FenkJuceKnob::stopAtTheEnds()
{
    // A drag-style rotary slider that does not stop at its ends wraps in JUCE: a knob at
    // its maximum would jump to its minimum at a mere click, and a drag or a wheel turn
    // past one end would land at the other, a jump the host hears and records. The page
    // asks for the angles without a stop; for these knobs that only ever meant the drawing.
    if (getSliderStyle() == juce::Slider::Rotary)
        return;

    auto rotary = getRotaryParameters();
    if (! rotary.stopAtEnd)
    {
        rotary.stopAtEnd = true;
        setRotaryParameters (rotary);
    }
}

void FenkJuceKnob::enablementChanged()
{
    juce::Slider::enablementChanged();
    setAlpha (isEnabled() ? 1.0f : 0.5f);
}

//==============================================================================
std::map<std::string, juce::Image>& knobImageCache()
{
    static std::map<std::string, juce::Image> cache;
    return cache;
}

FenkJuceImageKnob::FenkJuceImageKnob (const juce::String& name, bool isBipolar, std::string baseName)
    : FenkJuceKnob (name, isBipolar),
      imageBaseName (std::move (baseName))
{
}

FenkJuceImageKnob::~FenkJuceImageKnob()
{
    image = {};
    imageBaseName.clear();
}

void FenkJuceImageKnob::loadImage()
{
    JUCE_ASSERT_MESSAGE_THREAD

    const int width = getWidth();
    const int height = getHeight();
    if (width <= 0 || height <= 0)
    {
        // Nothing to rescale to yet; the strip loads when the knob is shown with a size.
        image = {};
        return;
    }

    const std::string stripName = imageBaseName + (isBipolar() ? "biPolar" : "uniPolar") + "2.png";
    const std::string key = stripName + "_" + std::to_string (width) + "_" + std::to_string (height);

    auto& cache = knobImageCache();
    auto entry = cache.find (key);
    if (entry == cache.end())
    {
        std::string resourceName = stripName;
        std::replace (resourceName.begin(), resourceName.end(), '.', '_');

        int size = 0;
        const char* data = EmbeddedResources::getNamed (resourceName.c_str(), size);

        juce::Image strip;
        if (data != nullptr && size > 0)
            strip = juce::ImageFileFormat::loadFrom (data, (size_t) size);

        juce::Image scaled;
        if (strip.isValid() && strip.getHeight() > 0)
        {
            const int frames = strip.getWidth() / strip.getHeight();
            if (frames > 0)
                scaled = strip.rescaled (width * frames, height, juce::Graphics::highResamplingQuality);
        }

        // A strip that could not be loaded is remembered as null like any other.
        entry = cache.emplace (key, scaled).first;
    }

    image = entry->second;
}

int FenkJuceImageKnob::frameForValue (double value, int frames) noexcept
{
    if (frames <= 0)
        return 0;
    return juce::jlimit (0, frames - 1, saturatingInt ((double) frames * value));
}

void FenkJuceImageKnob::visibilityChanged()
{
    FenkJuceKnob::visibilityChanged();
    loadImage();
}

void FenkJuceImageKnob::paint (juce::Graphics& g)
{
    if (image.isNull() || image.getWidth() == 0)
        return;

    const int side = image.getHeight();
    const int frames = image.getWidth() / side;
    const int frame = frameForValue (getValue(), frames);

    g.drawImage (image, 0, 0, getWidth(), getHeight(), frame * side, 0, side, side, false);
}
