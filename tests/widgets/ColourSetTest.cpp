/*
 * Checks ColourSet against a table of the nine schemes written out apart from the code: the state
 * a new set starts in, select for numbers inside and outside the range, the flags that come back
 * after scheme 6, and the scheme names. Each scheme check compares every role's ARGB value, so a
 * failure names both the scheme and the role that differ.
 */
#include "widgets/ColourSet.h"

#include <gtest/gtest.h>

namespace
{
    // The nine schemes as ARGB, in role order, written out independently of the code's
    // tables (schemes 3 and 4 included, which the code derives from scheme 2).
    constexpr juce::uint32 expectedSchemes[ColourSet::numSets][ColourSet::numColours] = {
        { 0xffe6f0ffu, 0xff90aec8u, 0xffe6a064u, 0xff5a788cu, 0xff41535fu, 0xff1e2832u, 0xc430323cu, 0xff506478u, 0xff64788cu, 0xff3c4650u, 0x30000000u, 0xff000000u },   // 0
        { 0xffb4b4b4u, 0xff5a5a5au, 0xffb49646u, 0xff643030u, 0xff282828u, 0xff1c1c1cu, 0xc4828282u, 0xff464646u, 0xff323232u, 0xff964646u, 0x20000000u, 0xffe4e4dcu },   // 1
        { 0xff8282ffu, 0xff5a5a5au, 0xff9696a0u, 0xff1e1e1eu, 0xff464646u, 0xff000000u, 0xc48282ffu, 0xff323232u, 0xff3c3c3cu, 0xff964646u, 0x20000000u, 0xffe4e4dcu },   // 2
        { 0xff82ff82u, 0xff5a5a5au, 0xff96a096u, 0xff1e1e1eu, 0xff464646u, 0xff000000u, 0xc482ff82u, 0xff323232u, 0xff3c3c3cu, 0xff464696u, 0x20000000u, 0xffe4dce4u },   // 3
        { 0xffff8282u, 0xff5a5a5au, 0xffa09696u, 0xff1e1e1eu, 0xff464646u, 0xff000000u, 0xc4ff8282u, 0xff323232u, 0xff3c3c3cu, 0xff469646u, 0x20000000u, 0xffdce4e4u },   // 4
        { 0xffaabed2u, 0xff5a5a5au, 0xffb4a858u, 0xff304664u, 0xff282828u, 0xff1c1c1cu, 0xc4828282u, 0xff3c3c3cu, 0xff323232u, 0xff964646u, 0x20000000u, 0xffe4e4dcu },   // 5
        { 0xffa5beffu, 0xff505fa5u, 0xffa06e8au, 0xff340815u, 0xff55557du, 0xff000f19u, 0xffb4beffu, 0xff788cb9u, 0xff87a0cdu, 0xffb44141u, 0x2000001eu, 0xffffe6ebu },   // 6
        { 0xffaabed2u, 0xff464646u, 0xffb4a858u, 0xff141e32u, 0xff323232u, 0xff1c0a00u, 0xc4828282u, 0xff46505au, 0xff50555au, 0xff964646u, 0x20000000u, 0xffe4e4dcu },   // 7
        { 0xff192d37u, 0xff466e82u, 0xff55aab9u, 0xffa0a096u, 0xff413c37u, 0xff413c37u, 0x40000000u, 0xff824b41u, 0xff78413cu, 0xff964646u, 0x20000000u, 0xfffafafau },   // 8
    };

    // Compares one role at a time, not the whole array, so a mismatch reports the scheme number
    // and the colour index.
    void expectScheme (const ColourSet& set, int scheme)
    {
        for (int role = 0; role < ColourSet::numColours; ++role)
            EXPECT_EQ (set.colours[(size_t) role].getARGB(), expectedSchemes[scheme][role])
                << "scheme " << scheme << ", colour " << role;
    }
}

// A default-built set must already hold scheme 0 with index 0 and both plain flags set, with no
// call to select.
TEST (ColourSet, StartsAsTheFirstSchemeWithPlainFlags)
{
    const ColourSet set;
    expectScheme (set, 0);
    EXPECT_EQ (set.index, 0);
    EXPECT_TRUE (set.plainButtonText);
    EXPECT_TRUE (set.plainPanelOutline);
}

TEST (ColourSet, SelectLoadsEverySchemeAndReducesOtherNumbers)
{
    // Each case pairs the number passed to select with the scheme that select should load.
    struct Case
    {
        int selected, scheme;
    };
    // Numbers past either end wrap around the nine schemes: 9 gives 0, 11 gives 2, -1 gives 8, -10
    // gives 8, and the largest int gives 1 because 2147483647 leaves remainder 1 when divided by
    // 9.
    const Case cases[] = { { 0, 0 }, { 1, 1 }, { 2, 2 }, { 3, 3 }, { 4, 4 }, { 5, 5 }, { 6, 6 }, { 7, 7 }, { 8, 8 },
                           { 9, 0 }, { 11, 2 }, { 12, 3 }, { 15, 6 }, { -1, 8 }, { -9, 0 }, { -10, 8 },
                           { std::numeric_limits<int>::min(), 8 }, { std::numeric_limits<int>::max(), 1 } };

    for (const auto& c : cases)
    {
        // A fresh set for each case, so no colours or flags carry over from the previous
        // selection.
        ColourSet set;
        set.select (c.selected);
        SCOPED_TRACE ("select " + std::to_string (c.selected));
        expectScheme (set, c.scheme);
        EXPECT_EQ (set.index, c.scheme);
        // Scheme 6 is the only scheme here that clears the two plain flags; every other scheme
        // must leave them set.
        EXPECT_EQ (set.plainButtonText, c.scheme != 6);
        EXPECT_EQ (set.plainPanelOutline, c.scheme != 6);
    }
}

TEST (ColourSet, LeavingTheSixthSchemeRestoresThePlainFlags)
{
    ColourSet set;
    set.select (6);
    ASSERT_FALSE (set.plainButtonText);
    // Selecting another scheme after 6 must set the flags back as well as load the new colours.
    set.select (2);
    EXPECT_TRUE (set.plainButtonText);
    EXPECT_TRUE (set.plainPanelOutline);
    expectScheme (set, 2);
}

TEST (ColourSet, SchemeNamesInMenuOrder)
{
    EXPECT_STREQ (ColourSet::getSetName (0), "Vessora blue");
    EXPECT_STREQ (ColourSet::getSetName (6), "Red and blue");
    EXPECT_STREQ (ColourSet::getSetName (8), "Modern retro");
    // Names do not wrap the way select does: numbers past either end give an empty name.
    EXPECT_STREQ (ColourSet::getSetName (9), "");
    EXPECT_STREQ (ColourSet::getSetName (-1), "");
}
