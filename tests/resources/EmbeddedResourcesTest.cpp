/*
 * Checks the embedded resource table and the images built from it. Exact names must return data
 * and a size, and any other name, including a null one, must return null with the size set to
 * zero. Both typefaces must load and measure text, and both knob strips must decode to 255 frames
 * whose rings light where expected. SkinImages must give an opaque 1280 by 800 background tile
 * that two instances share. decodeNamed turns a name into an image, and ringLitAt samples one
 * point on a frame's ring.
 */
#include "resources/EmbeddedResources.h"
#include "widgets/SkinImages.h"

#include <gtest/gtest.h>

#include <juce_graphics/juce_graphics.h>

namespace
{
    juce::Image decodeNamed (const char* name)
    {
        int size = 0;
        const auto* data = EmbeddedResources::getNamed (name, size);
        // A name that misses gives an empty, invalid image, so the decoder never gets a null
        // pointer; loadFrom takes a size_t, so the int size is cast.
        return data != nullptr ? juce::ImageFileFormat::loadFrom (data, (size_t) size) : juce::Image();
    }

    /** Whether the frame has lit ring pixels (light and nearly opaque) near the angle
        (clockwise from twelve o'clock). */
    bool ringLitAt (const juce::Image& strip, int frame, float angle)
    {
        // Frames lie side by side, 100 pixels apart, so frame f is centred at (100f + 50, 50). The
        // sample is 43 pixels out: x grows with sin and y shrinks with cos, so angle 0 points
        // straight up and angles run clockwise. Example: frame 2 at angle 0 samples (250, 7).
        const float x = (float) frame * 100.0f + 50.0f + 43.0f * std::sin (angle);
        const float y = 50.0f - 43.0f * std::cos (angle);
        const auto p = strip.getPixelAt ((int) std::lround (x), (int) std::lround (y));
        // Both tests must pass, alpha above 200 of 255 and brightness above 0.8, so a dim or
        // translucent track does not count as lit.
        return p.getAlpha() > 200 && p.getBrightness() > 0.8f;
    }
}

TEST (EmbeddedResources, NamedBlocksAndUnknownNames)
{
    // Every known block must be found and be larger than 1000 bytes, which rules out empty or tiny
    // blocks.
    for (const char* name : { "Comfortaa_Regular_ttf", "LeagueSpartan_Bold_otf", "biPolar2_png", "uniPolar2_png",
                              "skin_background_png" })
    {
        // The size starts at -1, so the check shows that getNamed writes it rather than leaving it
        // alone.
        int size = -1;
        EXPECT_NE (EmbeddedResources::getNamed (name, size), nullptr) << name;
        EXPECT_GT (size, 1000) << name;
    }

    // Matching is exact. A dotted name, an empty name, a different case and a trailing space all
    // miss, and every miss sets the size to zero.
    for (const char* name : { "biPolar2.png", "", "BIPOLAR2_PNG", "biPolar2_png " })
    {
        int size = -1;
        EXPECT_EQ (EmbeddedResources::getNamed (name, size), nullptr) << name;
        EXPECT_EQ (size, 0);
    }

    int size = -1;
    // A null name is also just a miss, and it still clears the size.
    EXPECT_EQ (EmbeddedResources::getNamed (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);
}

TEST (EmbeddedResources, TypefacesLoad)
{
    // Both typeface names go through getNamed, so this checks the lookup and also that the bytes
    // form a usable font.
    for (const char* name : { EmbeddedResources::editorTypeface, EmbeddedResources::logoTypeface })
    {
        int size = 0;
        const auto* data = EmbeddedResources::getNamed (name, size);
        ASSERT_NE (data, nullptr);
        auto typeface = juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
        ASSERT_NE (typeface, nullptr) << name;
        // A width above 20 for the eight-letter word at height 20 shows that the font has real
        // glyph metrics.
        EXPECT_GT (juce::Font (typeface).withHeight (20.0f).getStringWidthFloat ("Tidewarp"), 20.0f) << name;
    }
}

TEST (EmbeddedResources, KnobStripsHold255FramesFillingTheirOwnWay)
{
    constexpr float pi = juce::MathConstants<float>::pi;
    // The ring's arc runs clockwise from 1.2π to 2.8π, 1.6π in all; sampling 0.2 rad inside each
    // end tests the arc's two ends.
    const float start = 1.2f * pi, end = 2.8f * pi;

    const auto uni = decodeNamed ("uniPolar2_png");
    const auto bi = decodeNamed ("biPolar2_png");
    for (const auto* strip : { &uni, &bi })
    {
        // A 25500 by 100 image holds 255 square frames, frame 0 at x 0 to 99 and frame 254 at x
        // 25400 to 25499.
        ASSERT_EQ (strip->getWidth(), 25500);
        ASSERT_EQ (strip->getHeight(), 100);
        EXPECT_TRUE (strip->hasAlphaChannel());
        EXPECT_EQ (strip->getPixelAt (1, 1).getAlpha(), 0);   // frame corners are clear
    }

    // Unipolar: the ring fills from the start; nothing at the lowest value, all at the highest.
    EXPECT_FALSE (ringLitAt (uni, 0, start + 0.2f));
    // Frame 127 is the middle of 0 to 254: the start side is already lit there, but the end side
    // is not lit until frame 254.
    EXPECT_TRUE (ringLitAt (uni, 127, start + 0.2f));
    EXPECT_FALSE (ringLitAt (uni, 127, end - 0.2f));
    EXPECT_TRUE (ringLitAt (uni, 254, end - 0.2f));

    // Bipolar: the ring grows from the top centre both ways.
    EXPECT_FALSE (ringLitAt (bi, 127, start + 0.2f));
    EXPECT_FALSE (ringLitAt (bi, 127, end - 0.2f));
    // A bipolar frame lights only one end: frame 0 the start side, frame 254 the end side, and the
    // middle frame 127 neither.
    EXPECT_TRUE (ringLitAt (bi, 0, start + 0.2f));
    EXPECT_FALSE (ringLitAt (bi, 0, end - 0.2f));
    EXPECT_TRUE (ringLitAt (bi, 254, end - 0.2f));
    EXPECT_FALSE (ringLitAt (bi, 254, start + 0.2f));
}

TEST (SkinImages, BackgroundTileIsOpaqueAndSharedBetweenEditors)
{
    const SkinImages first, second;
    const auto& tile = first.getBackgroundTile();
    ASSERT_EQ (tile.getWidth(), 1280);
    ASSERT_EQ (tile.getHeight(), 800);
    EXPECT_FALSE (tile.hasAlphaChannel());

    // Decoded once through the image cache: both hold the same pixels.
    EXPECT_EQ (first.getBackgroundTile(), second.getBackgroundTile());
    // Every entry of images must be valid, not just the background tile.
    for (size_t i = 0; i < first.images.size(); ++i)
        EXPECT_TRUE (first.images[i].isValid()) << i;
}
