// tidewarp-make-skins: draws the editor's images that no package provides (the two knob
// filmstrips, the background tile and the placeholder skin images) and writes them as PNG
// files into a folder. Its output is committed in resources/images/; a test runs it again
// and checks that the committed files are exactly what it draws.
//
//   tidewarp-make-skins OUTPUT_FOLDER

#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <cstdio>
#include <cstdint>

namespace
{
    constexpr int frameSize = 100;
    constexpr int numFrames = 255;

    // The knobs turn from 1.2 pi to 2.8 pi (clockwise from twelve o'clock), as the editor
    // sets them up.
    constexpr float startAngle = 1.2f * juce::MathConstants<float>::pi;
    constexpr float endAngle = 2.8f * juce::MathConstants<float>::pi;
    constexpr float topAngle = 2.0f * juce::MathConstants<float>::pi;

    juce::Point<float> onCircle (juce::Point<float> centre, float radius, float angle)
    {
        return centre + juce::Point<float> (radius * std::sin (angle), -radius * std::cos (angle));
    }

    void drawArc (juce::Graphics& g, juce::Point<float> centre, float radius, float from, float to, float thickness)
    {
        if (std::abs (to - from) < 1.0e-4f)
            return;
        juce::Path arc;
        arc.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, juce::jmin (from, to), juce::jmax (from, to), true);
        g.strokePath (arc, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    /** One frame: a soft shadow, the dark track, the lit value ring, the knob body with a
        rim and the pointer. Neutral greys and a light ring read on every colour scheme. */
    void drawKnobFrame (juce::Graphics& g, float x0, float value, bool bipolar)
    {
        const juce::Point<float> centre (x0 + frameSize * 0.5f, frameSize * 0.5f);
        const float angle = startAngle + value * (endAngle - startAngle);

        g.setColour (juce::Colour (0x38000000));
        g.fillEllipse (centre.x - 37.0f, centre.y - 35.0f, 78.0f, 78.0f);

        g.setColour (juce::Colour (0x66000000));
        drawArc (g, centre, 43.0f, startAngle, endAngle, 7.0f);

        g.setColour (juce::Colour (0xf0eef3f8));
        if (bipolar)
            drawArc (g, centre, 43.0f, topAngle, angle, 5.0f);
        else
            drawArc (g, centre, 43.0f, startAngle, angle, 5.0f);

        const juce::Rectangle<float> body (centre.x - 34.0f, centre.y - 34.0f, 68.0f, 68.0f);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff6b7079), centre.x, centre.y - 34.0f,
                                                 juce::Colour (0xff2a2d32), centre.x, centre.y + 34.0f, false));
        g.fillEllipse (body);

        g.setColour (juce::Colour (0x50ffffff));
        g.drawEllipse (body.reduced (1.0f), 1.5f);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff50545b), centre.x, centre.y - 26.0f,
                                                 juce::Colour (0xff393c42), centre.x, centre.y + 26.0f, false));
        g.fillEllipse (body.reduced (8.0f));

        g.setColour (juce::Colour (0xfff4f6f8));
        g.drawLine ({ onCircle (centre, 9.0f, angle), onCircle (centre, 29.0f, angle) }, 5.0f);
    }

    juce::Image makeKnobStrip (bool bipolar)
    {
        juce::Image strip (juce::Image::ARGB, frameSize * numFrames, frameSize, true, juce::SoftwareImageType());
        juce::Graphics g (strip);
        for (int frame = 0; frame < numFrames; ++frame)
            drawKnobFrame (g, (float) (frame * frameSize), (float) frame / (float) (numFrames - 1), bipolar);
        return strip;
    }

    /** A small, fixed pseudo-random generator, so the tile is the same on every machine. */
    struct Noise
    {
        std::uint32_t state = 0x2545f491u;
        float next() noexcept
        {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            return (float) (state & 0xffffu) / 65535.0f;
        }
    };

    /** The page background tile: 1280 x 800, opaque, a quiet brushed grain. The page draws
        it at low opacity over its background colour, so only its light and dark matter. */
    juce::Image makeBackgroundTile()
    {
        constexpr int width = 1280, height = 800;
        juce::Image tile (juce::Image::RGB, width, height, false, juce::SoftwareImageType());

        Noise noise;
        std::vector<float> row ((size_t) width), previous ((size_t) width, 0.5f);
        juce::Image::BitmapData pixels (tile, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < height; ++y)
        {
            // Horizontal streaks: each row is a smoothed walk, blended with the row above.
            float walk = 0.5f;
            for (int warmUp = 0; warmUp < 48; ++warmUp)
                walk = walk * 0.92f + noise.next() * 0.08f;

            for (int x = 0; x < width; ++x)
            {
                walk = walk * 0.92f + noise.next() * 0.08f;
                row[(size_t) x] = previous[(size_t) x] * 0.55f + walk * 0.45f;
            }

            for (int x = 0; x < width; ++x)
            {
                const float shade = 0.5f + (row[(size_t) x] - 0.5f) * 2.2f
                                    + 0.06f * std::sin ((float) y * 0.013f + (float) x * 0.002f);
                const auto level = (juce::uint8) juce::jlimit (0, 255, (int) std::lround (shade * 255.0f) / 4 * 4);
                pixels.setPixelColour (x, y, juce::Colour (level, level, level));
            }
            std::swap (row, previous);
        }
        return tile;
    }

    juce::Image makePlaceholder (bool withAlpha)
    {
        return juce::Image (withAlpha ? juce::Image::ARGB : juce::Image::RGB, 1, 1, true, juce::SoftwareImageType());
    }

    bool writePng (const juce::Image& image, const juce::File& file)
    {
        file.deleteFile();
        juce::FileOutputStream out (file);
        if (! out.openedOk())
            return false;
        juce::PNGImageFormat png;
        return png.writeImageToStream (image, out);
    }
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fputs ("usage: tidewarp-make-skins OUTPUT_FOLDER\n", stderr);
        return 2;
    }

    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1])));
    if (! folder.createDirectory())
    {
        std::fprintf (stderr, "tidewarp-make-skins: cannot create %s\n", folder.getFullPathName().toRawUTF8());
        return 1;
    }

    const struct
    {
        const char* name;
        juce::Image image;
    } outputs[] = {
        { "uniPolar2.png", makeKnobStrip (false) },
        { "biPolar2.png", makeKnobStrip (true) },
        { "skin_background.png", makeBackgroundTile() },
        { "skin_backdrop.png", makePlaceholder (false) },
        { "skin_frame.png", makePlaceholder (true) },
        { "skin_icon.png", makePlaceholder (true) },
    };

    for (const auto& output : outputs)
    {
        const auto file = folder.getChildFile (output.name);
        if (! writePng (output.image, file))
        {
            std::fprintf (stderr, "tidewarp-make-skins: cannot write %s\n", file.getFullPathName().toRawUTF8());
            return 1;
        }
        std::printf ("%s %dx%d %lld bytes\n", file.getFullPathName().toRawUTF8(), output.image.getWidth(),
                     output.image.getHeight(), (long long) file.getSize());
    }
    return 0;
}
