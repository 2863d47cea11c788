#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace tidewarp::host
{

/** An 8-bit RGB picture, row by row from the top: what a window grab gives and a PNG holds. */
struct RgbImage
{
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels; ///< width × height × 3 bytes, red first

    void resize (int newWidth, int newHeight)
    {
        width = newWidth;
        height = newHeight;
        pixels.assign ((std::size_t) width * (std::size_t) height * 3, 0);
    }

    /** The pixel at (x, y) as 0xRRGGBB; the caller keeps x and y inside the image. */
    std::uint32_t pixel (int x, int y) const noexcept
    {
        const auto* p = pixels.data() + ((std::size_t) y * (std::size_t) width + (std::size_t) x) * 3;
        return ((std::uint32_t) p[0] << 16) | ((std::uint32_t) p[1] << 8) | p[2];
    }

    void setPixel (int x, int y, std::uint32_t rgb) noexcept
    {
        auto* p = pixels.data() + ((std::size_t) y * (std::size_t) width + (std::size_t) x) * 3;
        p[0] = (std::uint8_t) (rgb >> 16);
        p[1] = (std::uint8_t) (rgb >> 8);
        p[2] = (std::uint8_t) rgb;
    }
};

/** Whether a grab of the editor's window shows the editor's own paint: the host's backdrop
    colour on under 1 % of it, and a commonest colour that is neither the backdrop nor black
    (a window nothing has painted yet) nor white. `why` tells what was seen. */
inline bool looksPainted (const RgbImage& image, std::uint32_t backdropColour, std::string* why = nullptr)
{
    std::map<std::uint32_t, long long> counts;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            ++counts[image.pixel (x, y)];
    if (counts.empty())
    {
        if (why != nullptr)
            *why = "the grab is empty";
        return false;
    }

    const auto backdrop = counts.find (backdropColour);
    const long long backdropPixels = backdrop != counts.end() ? backdrop->second : 0;
    const auto commonest = std::max_element (counts.begin(), counts.end(),
                                             [] (const auto& a, const auto& b) { return a.second < b.second; })->first;
    if (why != nullptr)
    {
        char text[160];
        std::snprintf (text, sizeof (text), "%zu colours, commonest #%06x, host backdrop on %lld of %lld pixels",
                       counts.size(), (unsigned) commonest, backdropPixels, (long long) image.width * image.height);
        *why = text;
    }
    return backdropPixels * 100 < (long long) image.width * image.height && commonest != backdropColour
           && commonest != 0x000000 && commonest != 0xffffff;
}

} // namespace tidewarp::host
