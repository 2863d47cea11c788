#pragma once

#include <cstddef>
#include <cstdint>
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

} // namespace tidewarp::host
