/*
 * Checks that ComponentReflector copies part of its target at one-to-one scale. It shows the
 * target's last columns by default and its first columns when set to mirror from the left. Each
 * column of the striped target has its own colour, so a copy shifted by even one column fails. It
 * also checks that the strip paints nothing once its target is destroyed, or when the target is
 * the page that holds the strip.
 */
#include "widgets/ComponentReflector.h"

#include "support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
    /** Paints every column in a colour of its own. */
    struct ColumnStripes : juce::Component
    {
        // Red steps with x and green steps with x / 256, so columns 0 to 679 all differ; for
        // example, column 630 gives red 118 and green 120.
        static juce::Colour columnColour (int x) { return juce::Colour ((juce::uint8) (x % 256), (juce::uint8) (x / 256 * 60), (juce::uint8) 128); }

        void paint (juce::Graphics& g) override
        {
            for (int x = 0; x < getWidth(); ++x)
            {
                g.setColour (columnColour (x));
                g.fillRect (x, 0, 1, getHeight());
            }
        }
    };

    struct MirrorFixture : ::testing::Test
    {
        MirrorFixture()
        {
            target->setBounds (60, 0, 680, 80);
            page.addAndMakeVisible (*target);
        }

        juce::Component page;
        std::unique_ptr<ColumnStripes> target = std::make_unique<ColumnStripes>();
    };
}

TEST_F (MirrorFixture, ShowsTheTargetsEndOrStartAtOneToOne)
{
    struct Row { bool fromLeft; int firstColumn; };
    // A 50-wide strip over the 680-wide target shows its right part from column 680 - 50 = 630, or
    // its left part from column 0.
    for (const auto& row : { Row { false, 630 }, Row { true, 0 } })
    {
        ComponentReflector strip (target.get());
        strip.setFromLeft (row.fromLeft);
        strip.setBounds (row.fromLeft ? 740 : 10, 0, 50, 80);
        page.addAndMakeVisible (strip);

        const auto source = guitest::paintToImage (*target);
        const auto mirrored = guitest::paintToImage (strip);
        for (int y : { 0, 40, 79 })
            for (int x = 0; x < 50; ++x)
                ASSERT_EQ (mirrored.getPixelAt (x, y), source.getPixelAt (row.firstColumn + x, y))
                    << (row.fromLeft ? "left part" : "right part") << ", column " << x << ", row " << y;
        // Checks against the stripe formula itself, not only against the target's own painting.
        EXPECT_EQ (mirrored.getPixelAt (0, 40), ColumnStripes::columnColour (row.firstColumn));
    }
}

TEST_F (MirrorFixture, ShowsNothingOnceTheTargetIsGoneOrWouldContainIt)
{
    ComponentReflector strip (target.get());
    strip.setBounds (10, 0, 50, 80);
    page.addAndMakeVisible (strip);

    // The strip was given a raw pointer to the target; once the target is destroyed it must paint
    // fully transparent.
    target.reset();
    EXPECT_EQ (guitest::paintToImage (strip).getPixelAt (10, 40).getAlpha(), 0);

    // Reflecting its own page would take the page's picture, with the strip in it, forever.
    ComponentReflector ofItsPage (&page);
    page.setSize (800, 80);
    ofItsPage.setBounds (0, 0, 50, 80);
    page.addAndMakeVisible (ofItsPage);
    EXPECT_EQ (guitest::paintToImage (ofItsPage).getPixelAt (10, 40).getAlpha(), 0);
}
