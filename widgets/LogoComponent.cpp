/*
 * Draws the product logo into an image cached at the component's size and paints it each frame
 * through a scale-and-rotate transform about the centre. The mouse handlers set where the motion
 * starts (a squeeze, a spring, a wobble or a tilt) and put the logo in the shared repaint timer.
 * Every paint then advances the motion one step through stepAnimation and takes the logo out of
 * the timer once that step reports it settled. Colour, look-and-feel and hierarchy changes only
 * set imageNeedsDrawing; paint redraws the image when that flag is set or the size has changed.
 */
#include "widgets/LogoComponent.h"

#include "resources/EmbeddedResources.h"

#include <cmath>

namespace
{
    constexpr double twoPi = 6.283185307179586;

    // The logo typeface is an embedded font file, read by each logo of its own.
    juce::Typeface::Ptr loadLogoTypeface()
    {
        // Without the embedded file the caller gets nullptr, and logoFont then falls back to
        // JUCE's default font at the same height.
        int size = 0;
        const char* data = EmbeddedResources::getNamed (EmbeddedResources::logoTypeface, size);

        if (data == nullptr || size <= 0)
            return nullptr;

        return juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
    }

    juce::Font logoFont (const juce::Typeface::Ptr& typeface, float height)
    {
        return typeface != nullptr ? juce::Font (typeface).withHeight (height) : juce::Font (height);
    }
}

LogoComponent::LogoComponent (const juce::String& name,
                              std::shared_ptr<EventAggregator> sharedAggregator,
                              std::shared_ptr<ComponentRepaintTimer> sharedRepaintTimer)
    : Colorable (name, std::move (sharedAggregator)),
      repaintTimer (std::move (sharedRepaintTimer))
{
    debugName = "LogoComponent" + name.toStdString();

    // The small font is derived from the large one, so both use the logo typeface whenever it
    // loaded.
    const auto typeface = loadLogoTypeface();
    largeFont = std::make_shared<juce::Font> (logoFont (typeface, 25.0f));
    smallFont = std::make_shared<juce::Font> (largeFont->withHeight (10.0f));
}

LogoComponent::~LogoComponent()
{
    {
        const juce::ScopedLock eventGuard (EventAggregator::getEventLock());
        unsubscribeAll();
    }

    // The timer must never paint a logo that is gone.
    if (repaintTimer != nullptr)
        repaintTimer->removeComponent (this);
}

std::string LogoComponent::versionText()
{
    // Example: "1.6.2" gives "version 1.6"; a version with no dot is used whole.
    const std::string version (JucePlugin_VersionString);
    const auto lastDot = version.find_last_of ('.');
    return "version " + (lastDot == std::string::npos ? version : version.substr (0, lastDot));
}

void LogoComponent::onEvent (int eventId, int)
{
    if (eventId == EventIds::coloursChanged)
        imageNeedsDrawing.store (true);
}

void LogoComponent::lookAndFeelChanged()
{
    Colorable::lookAndFeelChanged();
    imageNeedsDrawing.store (true);
}

void LogoComponent::parentHierarchyChanged()
{
    Colorable::parentHierarchyChanged();
    imageNeedsDrawing.store (true);
}

void LogoComponent::drawCachedImage()
{
    const auto area = getLocalBounds();
    // A fresh transparent image at the component's size; the transform in paint scales and rotates
    // it as a whole.
    cachedImage = juce::Image (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);

    juce::Graphics g (cachedImage);
    g.setColour (getColours()[ColourSet::text]);

    // The two names stacked about the middle, with room between them for the version
    // line: the logo typeface sets its lines too close for it on its own.
    const int lineHeight = juce::roundToInt (largeFont->getHeight());
    const int gap = juce::roundToInt (smallFont->getHeight());
    // Example: height 100, line height 25, gap 10: the upper name fills 20..45, the lower 55..80,
    // and the version line, centred in the whole area, lands in the 45..55 gap.
    const int middle = area.getHeight() / 2;

    g.setFont (*largeFont);
    g.drawFittedText ("Tidewarp", area.withTop (middle - gap / 2 - lineHeight).withHeight (lineHeight),
                      juce::Justification::centred, 1);
    g.drawFittedText ("FENK AUDIO", area.withTop (middle + gap - gap / 2).withHeight (lineHeight),
                      juce::Justification::centred, 1);
    g.setFont (*smallFont);
    g.drawFittedText (versionText(), area, juce::Justification::centred, 1);

    imageNeedsDrawing.store (false);
}

bool LogoComponent::stepAnimation()
{
    if (wobbling)
    {
        // Each frame the amplitude shrinks by 2%. The first phase advances with its fourth power
        // and the second with the amplitude itself, so the fast size pulse dies out well before
        // the slower sway. From 1.0 the amplitude falls below 0.0001 after about 456 frames, and
        // only then does this report settled.
        auto& a = wobbleAmplitude;
        a *= 0.98;
        phase1 += 2.0 * a * a * a * a;
        phase2 += 0.5 * a;

        // Wrapping keeps the phases within 0..2π; sin gives the same values either way.
        if (phase1 >= twoPi)
            phase1 -= twoPi;
        if (phase2 >= twoPi)
            phase2 -= twoPi;

        scale = 1.0 + 0.35 * std::sin (phase1) * a * a;
        tilt = 0.2 * std::sin (phase2) * a * a;
        return a < 0.0001;
    }

    // Below 1 this eases toward the pressed size 0.41 / 0.43, from 1 upward toward 1.
    scale = scale < 1.0 ? 0.57 * scale + 0.41 : 0.6 * scale + 0.4;
    tilt *= 0.8;
    // From the release size 1.15 the distance to 1 shrinks by 0.6 per frame (1.09, 1.054, ...) and
    // drops under 0.00005 after 16 frames. Tilt decays by a fifth per frame, but settling is
    // judged on the scale alone.
    return std::abs (scale - 1.0) < 0.00005;
}

juce::AffineTransform LogoComponent::transformFor (float offset) const
{
    // Scaling by s about the origin and then shifting by half the size times (1 − s) keeps the
    // centre fixed. The offset moves the shadow copy down and right, and the rotation turns about
    // the centre.
    const float halfWidth = (float) getWidth() * 0.5f;
    const float halfHeight = (float) getHeight() * 0.5f;
    const float s = (float) scale;

    return juce::AffineTransform::scale (s)
        .translated (halfWidth - halfWidth * s + offset, halfHeight - halfHeight * s + offset)
        .rotated ((float) tilt, halfWidth, halfHeight);
}

void LogoComponent::paint (juce::Graphics& g)
{
    const bool hasArea = getWidth() > 0 && getHeight() > 0;

    // A new size needs a new image as well as a new colour does.
    if (hasArea && (! cachedImage.isValid() || imageNeedsDrawing.load()
                    || cachedImage.getWidth() != getWidth() || cachedImage.getHeight() != getHeight()))
        drawCachedImage();

    // The motion steps once per paint, whether the timer or anything else asked for that paint.
    const bool settled = stepAnimation();

    if (cachedImage.isValid())
    {
        if (scale > 1.001)
        {
            // Example: at the release size 1.15 the shadow has alpha √0.9 ≈ 0.95 (byte 242) and
            // sits 4.8 pixels off. Both fade as the scale eases back to 1, and below 1.001 no
            // shadow is drawn.
            const float alpha = std::sqrt ((float) ((scale - 1.0) * 6.0));
            const juce::uint8 alphaByte = alpha <= 0.0f ? 0 : alpha >= 1.0f ? 255 : (juce::uint8) (alpha * 255.996f);

            g.setColour (juce::Colours::black.withAlpha (alphaByte));
            // Passing true fills the image's alpha with the black set above, which makes the
            // shadow; the second pass draws the image's own colours.
            g.drawImageTransformed (cachedImage, transformFor ((float) ((scale - 1.0) * 32.0)), true);
        }

        g.setColour (juce::Colours::black);
        g.drawImageTransformed (cachedImage, transformFor (0.0f), false);
    }

    // Once out of the timer, no more frames are asked for until the next press or release adds the
    // logo again.
    if (settled && repaintTimer != nullptr)
        repaintTimer->removeComponent (this);
}

void LogoComponent::mouseDown (const juce::MouseEvent& event)
{
    const auto& mods = event.mods;
    // The right button or any of the three modifiers chooses the wobble. A plain left press
    // squeezes the logo to 0.7, and while the button is held stepAnimation eases it toward about
    // 0.95.
    wobbling = mods.isRightButtonDown() || mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown();

    if (repaintTimer != nullptr)
        repaintTimer->addComponent (this);

    if (wobbling)
    {
        wobbleAmplitude = 1.0;
        phase1 = phase2 = 0.0;
    }
    else
    {
        wobbleAmplitude = 0.0;
        scale = 0.7;
    }
}

void LogoComponent::mouseDrag (const juce::MouseEvent& event)
{
    if (wobbling)
        return;

    // Each pixel counts less the more the logo is already tilted; the two halves tilt
    // in opposite directions, so the logo leans toward the dragged side.
    float step = (float) ((0.25 - std::abs (tilt)) * 0.005f);
    if (event.x >= getWidth() / 2)
        step = -step;

    // Only the change since the last handled step is applied, so the tilt follows the drag step by
    // step. At zero tilt one pixel moves it by 0.00125, and the result is held within ±maxTilt.
    const int distance = juce::roundToInt (event.position.y - event.mouseDownPosition.y);

    if (distance != 0)
    {
        tilt -= (float) (distance - lastDragDistance) * step;
        tilt = juce::jlimit (-maxTilt, maxTilt, tilt);
        lastDragDistance = distance;
    }
}

void LogoComponent::mouseUp (const juce::MouseEvent&)
{
    if (repaintTimer != nullptr)
        repaintTimer->addComponent (this);

    // The release always springs to 1.15, whatever the press did, and the next drag counts its
    // distance from zero again.
    scale = 1.15;
    lastDragDistance = 0;
}
