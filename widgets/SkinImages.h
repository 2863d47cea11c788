#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

/** The editor's four skin images, decoded from the embedded PNGs through JUCE's image
    cache, so editors open at the same time share one decoded copy. Only the third, the
    page's background tile, is drawn; the others are placeholders kept for their slots. */
class SkinImages
{
public:
    SkinImages();

    static constexpr int backgroundTileIndex = 2;

    const juce::Image& getBackgroundTile() const noexcept { return images[backgroundTileIndex]; }

    std::array<juce::Image, 4> images;
};
