/*
 * Draws the play-position overlay and repaints only the strips the bar leaves and enters. The
 * shared timer calls repaintNextFrame, which reads the position through readPosition, keeps it as
 * framePosition and invalidates barArea of the old and new positions. Paint then draws the bar at
 * that kept position, so the bar it paints matches the area that was invalidated. The timer is
 * held weakly: the overlay can leave it without keeping it alive.
 */
#include "widgets/EnvelopePositionShower.h"

#include <cmath>
#include <exception>
#include <limits>

EnvelopePositionShower::EnvelopePositionShower (std::function<float()> playPosition)
    : position (std::move (playPosition))
{
}

EnvelopePositionShower::~EnvelopePositionShower()
{
    // Once the timer is gone, lock yields null and there is nothing to leave.
    if (auto timer = repaintTimer.lock())
        timer->removeComponent (this);
}

void EnvelopePositionShower::joinRepaintTimer (const std::shared_ptr<ComponentRepaintTimer>& timer)
{
    // Leaves the previous timer first so that two timers never both drive its frames.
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

    // Where the last frame put the bar, so that every paint of a frame agrees with what it
    // repainted; asked anew only when no frame has run (a test, the first paint).
    const float p = hasFramePosition ? framePosition : readPosition();
    if (std::isnan (p))
        return;

    const float x = (float) width * p;
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xfffafafa), x, 0.0f,
                                             juce::Colour (0x00646464), x - (float) barWidth, 0.0f, false));
    g.fillRect (x - (float) barWidth, 0.0f, (float) barWidth, (float) height);
}

float EnvelopePositionShower::readPosition() const
{
    // A missing callback, a NaN result and a thrown exception all give NaN, which paint and
    // barArea treat as no bar.
    constexpr float none = std::numeric_limits<float>::quiet_NaN();
    if (! position)
        return none;

    try
    {
        const float p = position();
        return std::isnan (p) ? none : juce::jlimit (0.0f, 1.0f, p);
    }
    catch (const std::exception&)
    {
        return none;
    }
}

juce::Rectangle<int> EnvelopePositionShower::barArea (float p) const
{
    if (std::isnan (p))
        return {};

    // The bar's soft edges reach into the pixel on either side.
    const float x = (float) getWidth() * p;
    // Width 200 and p 0.5 give x = 100, so the rectangle spans 96 to 101.
    return juce::Rectangle<int>::leftTopRightBottom ((int) std::floor (x - (float) barWidth) - 1, 0,
                                                     (int) std::ceil (x) + 1, getHeight());
}

void EnvelopePositionShower::repaintNextFrame()
{
    if (! isShowing())
        return;

    const float next = readPosition();

    // The first frame repaints everything, since where the bar was painted is not yet known.
    if (! hasFramePosition)
    {
        repaint();
    }
    else
    {
        // NaN compares unequal to itself, so two frames without a bar need their own test to count
        // as unmoved.
        if (next == framePosition || (std::isnan (next) && std::isnan (framePosition)))
            return;
        repaint (barArea (framePosition));
        repaint (barArea (next));
    }

    framePosition = next;
    hasFramePosition = true;
}
