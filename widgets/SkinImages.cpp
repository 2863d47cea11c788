/*
 * Decodes the four embedded skin PNGs through the image cache, in the order of the images slots.
 */
#include "widgets/SkinImages.h"

#include "resources/EmbeddedResources.h"

namespace
{
    juce::Image decode (const char* resourceName)
    {
        int size = 0;
        const auto* data = EmbeddedResources::getNamed (resourceName, size);
        // A missing or empty resource leaves a null image in its slot.
        if (data == nullptr || size <= 0)
            return {};
        return juce::ImageCache::getFromMemory (data, size);
    }
}

SkinImages::SkinImages()
    : images { decode ("skin_backdrop_png"), decode ("skin_frame_png"), decode ("skin_background_png"),
               decode ("skin_icon_png") }
{
}
