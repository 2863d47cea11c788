#pragma once

#include "services/ComponentRepaintTimer.h"
#include "widgets/Colorable.h"

#include <atomic>
#include <memory>
#include <string>

/** The product's logo: the product and maker names in the logo typeface with a small
    version line between them, painted from a cached image in colour 11.

    It answers the mouse with a little physical play: a press squeezes it, the release
    springs it up with a drop shadow, a vertical drag on either half tilts it, and a
    right-click or a click with shift, ctrl or alt sets it wobbling. Every paint is one
    animation frame; while it moves the logo sits in the shared repaint timer, which
    asks for those frames, and it leaves the timer as soon as the motion has settled
    (and, at the latest, when it is destroyed).

    Message thread only. A colour event only marks the cached image: the next paint draws
    it again in the new colours.
*/
class LogoComponent : public Colorable
{
public:
    LogoComponent (const juce::String& componentName,
                   std::shared_ptr<EventAggregator> aggregator,
                   std::shared_ptr<ComponentRepaintTimer> repaintTimer);
    ~LogoComponent() override;

    void paint (juce::Graphics& g) override;

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void mouseMove (const juce::MouseEvent&) override {}
    void mouseEnter (const juce::MouseEvent&) override {}
    void mouseExit (const juce::MouseEvent&) override {}

    /** The colour event (whatever its value): the next paint draws the image again. */
    void onEvent (int eventId, int value) override;

    double getScale() const noexcept { return scale; }
    double getTilt() const noexcept { return tilt; }
    bool isWobbling() const noexcept { return wobbling; }
    double getWobbleAmplitude() const noexcept { return wobbleAmplitude; }

    const juce::Font& getLargeFont() const noexcept { return *largeFont; }
    const juce::Font& getSmallFont() const noexcept { return *smallFont; }

    /** "version " and the product version up to its last dot: "version 1.6". */
    static std::string versionText();

    static constexpr double maxTilt = 0.3;

protected:
    /** The image was drawn in the colours of the old look-and-feel: draw it again. */
    void lookAndFeelChanged() override;
    void parentHierarchyChanged() override;

private:
    double phase1 = 0.0, phase2 = 0.0;
    double wobbleAmplitude = 0.0;
    bool wobbling = false;
    double tilt = 0.0;
    std::atomic<bool> imageNeedsDrawing { true };
    juce::Image cachedImage;
    double scale = 1.0;
    std::shared_ptr<ComponentRepaintTimer> repaintTimer;
    int lastDragDistance = 0;
    std::shared_ptr<juce::Font> smallFont, largeFont;

    void drawCachedImage();
    bool stepAnimation();   // true once the motion has settled
    juce::AffineTransform transformFor (float offset) const;

    JUCE_DECLARE_NON_COPYABLE (LogoComponent)
};
