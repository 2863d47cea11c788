#include "editor/WindowSizes.h"

#include <gtest/gtest.h>

// Which size the window shows for a stored one on screens of a few sizes (their whole area,
// as JUCE gives it on Linux): the host's toolbar and the window's title bar must fit too.
TEST (WindowSizes, TheChosenSizeWhereItFitsElseTheLargestMenuSizeBelowIt)
{
    struct Case
    {
        int screenWidth, screenHeight, chosen, shown;
    };
    const Case cases[] = {
        // A laptop's screen: 100 % with room for the host, nothing larger.
        { 1366, 768, 150, 100 }, { 1366, 768, 200, 100 }, { 1366, 768, 125, 100 }, { 1366, 768, 100, 100 },
        { 1366, 768, 75, 75 },   { 1366, 768, 110, 100 }, { 1366, 768, 101, 101 }, { 1366, 768, 104, 104 },
        { 1366, 768, 105, 100 },
        // 1080 pixels hold 150 %, 1200 not yet 175 %.
        { 1920, 1080, 200, 150 }, { 1920, 1080, 150, 150 }, { 1920, 1200, 200, 150 }, { 1920, 1200, 175, 150 },
        { 1920, 1200, 160, 160 }, { 1920, 1200, 170, 150 }, { 1920, 1200, 299, 150 },
        // Large screens: every menu size, and the sizes beyond the menu where they fit.
        { 2560, 1600, 200, 200 }, { 2560, 1600, 150, 150 }, { 2560, 1600, 299, 200 }, { 3840, 2160, 299, 299 },
        { 3840, 2160, 10, 10 },
        // Too narrow for the height to matter.
        { 1000, 2000, 125, 100 }, { 1016, 2000, 125, 125 },
        // A tiny one: 25 % always remains; a smaller stored size keeps itself.
        { 320, 200, 100, 25 }, { 100, 80, 100, 25 }, { 100, 80, 20, 20 },
        // No screen known: nothing is taken away.
        { 0, 0, 200, 200 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.screenWidth) + "x" + std::to_string (c.screenHeight) + " chosen "
                      + std::to_string (c.chosen));
        EXPECT_EQ (WindowSizes::fittingSize (c.chosen, { 0, 0, c.screenWidth, c.screenHeight }), c.shown);
    }

    // Where the screen lies does not matter, only its size.
    EXPECT_EQ (WindowSizes::fittingSize (200, { 1920, -300, 1366, 768 }), 100);
}

TEST (WindowSizes, WindowSizesOfTheStoredPercent)
{
    struct Case
    {
        int percent, width, height;
        bool applicable;
    };
    const Case cases[] = { { 10, 80, 67, true },    { 25, 200, 167, true },    { 75, 600, 502, true },
                           { 99, 800, 670, true },  { 101, 800, 670, true },   { 125, 1000, 837, true },
                           { 150, 1200, 1005, true }, { 175, 1400, 1172, true }, { 200, 1600, 1340, true },
                           { 299, 2392, 2003, true }, { 9, 72, 60, false },     { 300, 2400, 2010, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.percent);
        EXPECT_EQ (WindowSizes::windowSizeFor (c.percent), juce::Point<int> (c.width, c.height));
        EXPECT_EQ (WindowSizes::isApplicable (c.percent), c.applicable);
    }
}

// The part of a monitor that windows may take, beside the desktop's panels: the window
// manager's work area spans every monitor of the screen (physical pixels of the root).
TEST (WindowSizes, TheMonitorWithinTheWorkAreaElseTheWholeMonitor)
{
    using R = juce::Rectangle<int>;
    struct Case
    {
        const char* what;
        R monitor, workArea, usable;
    };
    const Case cases[] = {
        { "panels above and below", { 0, 0, 1366, 768 }, { 0, 48, 1366, 672 }, { 0, 48, 1366, 672 } },
        { "no work area published", { 0, 0, 1366, 768 }, {}, { 0, 0, 1366, 768 } },
        // Two monitors side by side, a panel along the bottom of the taller one's edge of
        // the screen: it takes nothing of the lower one beside it.
        { "the lower of two monitors", { 1920, 0, 1366, 768 }, { 0, 0, 3286, 1152 }, { 1920, 0, 1366, 768 } },
        { "the taller of two monitors", { 0, 0, 1920, 1200 }, { 0, 0, 3286, 1152 }, { 0, 0, 1920, 1152 } },
        { "a panel on the left", { 0, 0, 1920, 1080 }, { 64, 0, 1856, 1080 }, { 64, 0, 1856, 1080 } },
        // A work area that leaves nothing of this monitor (another monitor's only) is no
        // area of its: the whole monitor.
        { "a work area elsewhere", { 1920, 0, 1366, 768 }, { 0, 0, 1920, 1200 }, { 1920, 0, 1366, 768 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (WindowSizes::usableArea (c.monitor, c.workArea), c.usable);
    }
    // What fits follows: 100 % on the laptop's full screen, 75 % between its panels.
    EXPECT_EQ (WindowSizes::fittingSize (150, WindowSizes::usableArea ({ 0, 0, 1366, 768 }, {})), 100);
    EXPECT_EQ (WindowSizes::fittingSize (150, WindowSizes::usableArea ({ 0, 0, 1366, 768 }, { 0, 48, 1366, 672 })), 75);
}
