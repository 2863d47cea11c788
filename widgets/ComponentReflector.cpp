/*
 * Shows a 1:1 slice of another component, taken from its left or right edge and as wide as the
 * reflector itself. Each paint takes a fresh snapshot of the target and copies the chosen slice to
 * the reflector's top-left corner.
 */
#include "widgets/ComponentReflector.h"

ComponentReflector::ComponentReflector (juce::Component* targetToShow)
    : target (targetToShow)
{
    setBufferedToImage (true);
}

void ComponentReflector::paint (juce::Graphics& g)
{
    auto* shown = target.getComponent();

    // A target that contains the reflector would take its own picture without end.
    if (shown == nullptr || shown == this || shown->isParentOf (this))
        return;

    snapshot = shown->createComponentSnapshot ({ 0, 0, shown->getWidth(), shown->getHeight() }, true, 1.0f);
    if (snapshot.isNull())
        return;

    // The right part starts where the reflector's width ends at the target's right edge. For a
    // 40-pixel reflector over a 300-pixel target, sourceX is 260. A target narrower than the
    // reflector is shown whole from 0, and w clips to it.
    const int sourceX = fromLeft ? 0 : juce::jmax (0, snapshot.getWidth() - getWidth());
    const int w = juce::jmin (getWidth(), snapshot.getWidth() - sourceX);
    const int h = juce::jmin (getHeight(), snapshot.getHeight());
    if (w <= 0 || h <= 0)
        return;

    g.drawImage (snapshot, 0, 0, w, h, sourceX, 0, w, h);
}
