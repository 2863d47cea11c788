#include "widgets/SmallWaveShower.h"

SmallWaveShower::SmallWaveShower (const juce::String& name, std::shared_ptr<EventAggregator> sharedAggregator)
    : Colorable (name, std::move (sharedAggregator))
{
    debugName = "SmallWaveShower" + name.toStdString();
    setBufferedToImage (true);
}

SmallWaveShower::~SmallWaveShower() = default;

void SmallWaveShower::paint (juce::Graphics& g)
{
    if (dirty)
    {
        dirty = false;
        image = juce::Image (juce::Image::ARGB, juce::jmax (1, getWidth()), juce::jmax (1, getHeight()), true);
    }

    image.clear (image.getBounds());
    {
        juce::Graphics canvas (image);
        const auto width = image.getWidth();
        const auto height = image.getHeight();

        canvas.setColour (juce::Colour (0xff000000));
        canvas.drawRect (0, 0, width, height, 1);
        canvas.fillAll (juce::Colour (0x64646464));

        if (const float* table = getTable())
        {
            const int columns = juce::jmin (width, tableSize);
            // One pixel in from each edge, so that a shape at full level (or at zero) still
            // shows as a line inside the frame.
            const auto yOf = [height] (float value) { return 1.0f + (1.0f - value) * (float) (height - 2); };

            juce::Path curve;
            if (columns > 0)
            {
                curve.startNewSubPath (0.0f, yOf (table[0]));
                for (int x = 1; x < columns; ++x)
                    curve.lineTo ((float) x, yOf (table[x]));
            }

            const auto stroke = [&] (float thickness, juce::uint32 argb) {
                canvas.setColour (juce::Colour (argb));
                canvas.strokePath (curve, juce::PathStrokeType (thickness, juce::PathStrokeType::mitered,
                                                                juce::PathStrokeType::butt));
            };
            stroke (2.5f, 0x30dcf0ff);
            stroke (1.0f, 0xffdcf0ff);
        }
        // A shape that could not be read shows the empty field; it is not retried.
    }

    g.drawImageAt (image, 0, 0);
}
