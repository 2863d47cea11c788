#include "widgets/EnvelopePositionShower.h"

#include <cmath>
#include <exception>

EnvelopePositionShower::EnvelopePositionShower (std::function<float()> playPosition)
    : position (std::move (playPosition))
{
}

EnvelopePositionShower::~EnvelopePositionShower()
{
    if (auto timer = repaintTimer.lock())
        timer->removeComponent (this);
}

void EnvelopePositionShower::joinRepaintTimer (const std::shared_ptr<ComponentRepaintTimer>& timer)
{
    if (auto previous = repaintTimer.lock())
        previous->removeComponent (this);

    repaintTimer = timer;
    if (timer != nullptr)
        timer->addComponent (this);
}

void EnvelopePositionShower::paint (juce::Graphics& g)
{
    const int width = getWidth();
    const int height = getHeight();

    if (showGrid)
    {
        // Beats (even lines) a little darker than their halves.
        for (int i = 1; i < 8; ++i)
        {
            g.setColour (juce::Colours::black.withAlpha ((juce::uint8) (i % 2 == 0 ? 128 : 64)));
            g.drawVerticalLine ((width * i) / 8, 0.0f, (float) height);
        }
        for (int j = 1; j < 4; ++j)
        {
            g.setColour (juce::Colours::black.withAlpha ((juce::uint8) (j % 2 == 0 ? 128 : 64)));
            g.drawHorizontalLine ((height * j) / 4, 0.0f, (float) width);
        }
    }

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 196));
    g.drawRect (getLocalBounds(), 1);

    if (! position)
        return;

    float p = 0.0f;
    try
    {
        p = position();
    }
    catch (const std::exception&)
    {
        return;
    }

    if (std::isnan (p))
        return;

    const float x = (float) width * juce::jlimit (0.0f, 1.0f, p);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xfffafafa), x, 0.0f,
                                             juce::Colour (0x00646464), x - (float) barWidth, 0.0f, false));
    g.fillRect (x - (float) barWidth, 0.0f, (float) barWidth, (float) height);
}
