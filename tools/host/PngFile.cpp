/*
 * Writes and reads 8-bit RGB images through libpng's simplified png_image API. Each call zeroes a
 * png_image and sets its version before use, and frees it on every failure path.
 */
#include "host/PngFile.h"

#include <png.h>

#include <cstring>

namespace tidewarp::host
{

bool PngFile::write (const std::string& path, const RgbImage& image, std::string& error)
{
    // libpng reads width × height × 3 bytes from the buffer with a row stride of 0 (packed rows),
    // so anything other than that exact size is refused.
    if (image.width < 1 || image.height < 1 || image.pixels.size() != (std::size_t) image.width * (std::size_t) image.height * 3)
    {
        error = "no image to write";
        return false;
    }
    png_image png;
    std::memset (&png, 0, sizeof (png));
    png.version = PNG_IMAGE_VERSION;
    png.width = (png_uint_32) image.width;
    png.height = (png_uint_32) image.height;
    png.format = PNG_FORMAT_RGB;
    if (png_image_write_to_file (&png, path.c_str(), 0, image.pixels.data(), 0, nullptr) == 0)
    {
        error = "cannot write " + path + ": " + png.message;
        png_image_free (&png);
        return false;
    }
    return true;
}

bool PngFile::read (const std::string& path, RgbImage& image, std::string& error)
{
    png_image png;
    std::memset (&png, 0, sizeof (png));
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file (&png, path.c_str()) == 0)
    {
        error = "cannot read " + path + ": " + png.message;
        png_image_free (&png);
        return false;
    }
    // Refuse sizes that would not fit the image's int dimensions or a sane amount of memory.
    if (png.width < 1 || png.height < 1 || png.width > 65535 || png.height > 65535)
    {
        error = path + " has an implausible size";
        png_image_free (&png);
        return false;
    }
    // The format is set only after the header is read, so libpng converts whatever the file holds
    // into the RGB layout this buffer expects.
    png.format = PNG_FORMAT_RGB;
    // resize zero-fills a buffer of the header's size, which libpng then decodes into.
    image.resize ((int) png.width, (int) png.height);
    if (png_image_finish_read (&png, nullptr, image.pixels.data(), 0, nullptr) == 0)
    {
        error = "cannot read " + path + ": " + png.message;
        png_image_free (&png);
        // A failed decode leaves an empty image rather than a partly filled one.
        image = RgbImage {};
        return false;
    }
    return true;
}

} // namespace tidewarp::host
