#pragma once

#include "host/RgbImage.h"

#include <string>

namespace tidewarp::host
{

/** Reads and writes 8-bit RGB PNG files through libpng. */
class PngFile
{
public:
    static bool write (const std::string& path, const RgbImage& image, std::string& error);
    /** Any PNG libpng reads, converted to 8-bit RGB (alpha dropped over black). */
    static bool read (const std::string& path, RgbImage& image, std::string& error);
};

} // namespace tidewarp::host
