// The editor's menus through the built plug-in, clicked as a person clicks: each opens with
// the button held 20, 100 or 300 ms, right after the editor opens, after a click on the
// curve, after a box drawn over it and after another menu, and stays open until an item is
// chosen (which acts) or the user clicks elsewhere. The host's window holds X's keyboard
// focus, as a DAW's does. Each goes, choosing nothing, when the user turns to the host: a
// click into the host's other window or on the desktop, Escape, the editor's window hidden;
// while one is open
// the arrows and Return work in it, and keys reach the host again once it has gone.

#include "AbiTestSupport.h"
#include "host/PngFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using tidewarp::abitest::quoted;
using tidewarp::abitest::runTool;

namespace
{

// Where things lie in the editor at 100 % (800 x 670 window pixels). Menus open with their
// top left corner just beside the press; their items are 23 pixels apart.
struct Menu
{
    const char* name;
    const char* opener;   // the click that opens it, "X,Y" with ",right" for the right button
};

enum MenuId { curveMenu, pointMenu, triggerMenu, tempoMenu, settingsMenu, shapeMenu, menuCount };

const Menu menus[menuCount] = {
    { "the curve's background menu", "200,100,right" },
    { "a point's menu", "90,397,right" },        // the default curve's second point
    { "the trigger choice's list", "710,494,right" },
    { "the tempo choice's list", "690,521,right" },
    { "the settings menu", "40,640" },           // the "Menu" button
    { "a shape's menu", "190,427,right" },       // the strip's second factory shape
};

const char* const elsewhere = "350,520";   // the slot panel's empty background

// What a step printed: the tool prints a line for each step, then what it saw after it.
struct Block
{
    std::string step, lines;
    bool has (const std::string& text) const { return lines.find (text) != std::string::npos; }

    /** How many menus the popups line names ("popups     2 open: menu, tooltip"). */
    int menusOpen() const
    {
        const auto at = lines.find ("popups ");
        if (at == std::string::npos)
            return 0;
        const auto line = lines.substr (at, lines.find ('\n', at) - at);
        int count = 0;
        for (auto p = line.find (": "); p != std::string::npos; p = line.find (", ", p + 1))
            count += line.compare (p + 2, 4, "menu") == 0 ? 1 : 0;
        return count;
    }
};

std::vector<Block> blocksOf (const std::string& output)
{
    std::vector<Block> blocks;
    for (std::size_t start = 0; start < output.size();)
    {
        const auto end = std::min (output.find ('\n', start), output.size());
        const auto line = output.substr (start, end - start);
        start = end + 1;
        const bool stepLine = line.rfind ("click ", 0) == 0 || line.rfind ("drag ", 0) == 0 || line.rfind ("wait ", 0) == 0
                              || line.rfind ("popup ", 0) == 0 || line.rfind ("closed ", 0) == 0
                              || line.rfind ("changed ", 0) == 0 || line.rfind ("key ", 0) == 0
                              || line.rfind ("other ", 0) == 0 || line.rfind ("desktop ", 0) == 0 || line.rfind ("hide ", 0) == 0
                              || line.rfind ("show ", 0) == 0 || line.rfind ("close ", 0) == 0 || line.rfind ("open ", 0) == 0;
        if (stepLine)
            blocks.push_back ({ line, {} });
        else if (! blocks.empty() && line.rfind ("focus ", 0) != 0 && line.rfind ("audio ", 0) != 0)
            blocks.back().lines += line + "\n";
    }
    return blocks;
}

/** Runs the keyboard command over the editor with `steps`, HOME set to `home`; the host
    gives the trigger a value that the list's first item writes over. */
tidewarp::abitest::ToolRun runSteps (const std::vector<std::string>& steps, const std::string& home)
{
    std::string arguments = "keyboard " + quoted (TIDEWARP_PLUGIN_PATH) + " --param 2=0.02";
    for (const auto& step : steps)
        arguments += " --step " + step;
    return runTool (arguments, "env HOME=" + quoted (home));
}

/** A user shape for the curve menu's "Quick load", in the settings folder under `home`. */
void writeUserShape (const std::string& home)
{
    std::filesystem::create_directories (home + "/.config/Tidewarp/shapes");
    std::ofstream (home + "/.config/Tidewarp/shapes/Ramp.tidewarpshape")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Spline><spline><data_2 value=\"0.9\"/><data_31 value=\"0.5\"/>"
           "<data_32 value=\"0.1\"/><data_37 value=\"0.01\"/><data_61 value=\"1\"/><data_62 value=\"0.9\"/>"
           "<data_67 value=\"0.01\"/><data_97 value=\"0.1\"/></spline></Spline>\n";
}

/** A folder with a home holding a user shape, on a display (skipped without one). */
class MenuTest : public tidewarp::abitest::FolderTest
{
protected:
    using FolderTest::FolderTest;

    void SetUp() override
    {
        FolderTest::SetUp();
        std::string why;
        if (! tidewarp::abitest::displayAvailable (why))
            GTEST_SKIP() << why;
        home = folder + "/home";
        writeUserShape (home);
    }

    /** Runs the keyboard command with the steps' texts and gives what each step printed;
        none, after a failure, when the run failed. */
    template <typename Steps>
    std::vector<Block> takeSteps (const Steps& steps, std::string& output)
    {
        std::vector<std::string> texts;
        for (const auto& s : steps)
            texts.push_back (s.step);
        const auto result = runSteps (texts, home);
        output = result.output;
        auto blocks = blocksOf (result.output);
        EXPECT_EQ (result.exitCode, 0) << result.output;
        EXPECT_EQ (blocks.size(), steps.size()) << result.output;
        if (result.exitCode != 0 || blocks.size() != steps.size())
            blocks.clear();
        return blocks;
    }

    std::string home;
};

class EditorMenuTest : public MenuTest, public ::testing::WithParamInterface<int>
{
protected:
    EditorMenuTest() : MenuTest ("tidewarp-menus") {}

    // What a run must show, step by step.
    enum class Expect { nothing, menuOpen, twoMenusOpen, noMenu, acted };
    struct Step
    {
        std::string step;
        Expect expect = Expect::nothing;
        std::string acted;    // with Expect::acted: a line the step prints
        std::string what;     // for the failure message
    };

    std::string held() const { return ",hold=" + std::to_string (GetParam()); }
    void add (const std::string& step, Expect expect = Expect::nothing, const std::string& acted = {}, const std::string& what = {})
    {
        steps.push_back ({ step, expect, acted, what });
    }

    enum class Before { opening, curveClick, box, otherMenu };
    void before (Before context)
    {
        if (context == Before::curveClick)
            add ("click:300,150" + held());                 // a box begun on the background and dropped
        else if (context == Before::box)
            add ("drag:500,50,745,390" + held());           // a box over the right part of the curve
    }

    /** Opens `menu` after `context` and sees it open more than 0.5 s and more than 2 s
        after the release (the tool pauses 0.3 s before every step; "popup" waits for a
        menu a busy plug-in opens late). */
    void open (MenuId menu, Before context)
    {
        static const char* const contextNames[] = { "right after opening", "after a click on the curve",
                                                    "after a box selection", "after another menu" };
        before (context);
        const auto what = std::string (menus[menu].name) + " " + contextNames[(int) context] + ", held " + std::to_string (GetParam()) + " ms";
        add (std::string ("click:") + menus[menu].opener + held());
        add ("popup");
        add ("wait:200", Expect::menuOpen, {}, what + ", 0.5 s after the release");
        add ("wait:1200", Expect::menuOpen, {}, what + ", 2 s after the release");
    }

    /** Clicks an item at (x, y) and sees what it does. A menu takes its item at its first
        look at the button after the release, and its result arrives a message later: what
        the item does shows at the click or after it ("changed" waits for it), and then the
        menu goes ("closed" waits for that). */
    void choose (int x, int y, const std::string& acted, const std::string& what)
    {
        add ("click:" + std::to_string (x) + "," + std::to_string (y) + held());
        add ("changed", Expect::acted, acted, what);
        add ("closed", Expect::noMenu, {}, what);
    }

    /** Opens a sub-menu by a click on its item and sees both menus stay open. */
    void openSubMenu (int x, int y, const std::string& what)
    {
        add ("click:" + std::to_string (x) + "," + std::to_string (y) + held());
        add ("popup:2");
        add ("wait:200", Expect::twoMenusOpen, {}, what + ", 0.5 s after it opened");
        add ("wait:1200", Expect::twoMenusOpen, {}, what + ", 2 s after it opened");
    }

    void dismiss (const std::string& what)
    {
        add (std::string ("click:") + elsewhere + held());
        add ("closed", Expect::noMenu, {}, what + ", a click elsewhere");
    }

    /** A menu's item that acts and leaves the curve's points where they are; the menus
        whose items move them are only dismissed. */
    void useOrDismiss (MenuId menu, int occurrence)
    {
        const auto what = std::string ("an item of ") + menus[menu].name;
        switch (menu)
        {
            case curveMenu: choose (260, 183, "settings   changed", what + " (\"Grid lock\")"); break;
            case triggerMenu:   // "Host synced" over the host's value given at the start, then "Note trig. loop"
                choose (760, occurrence == 0 ? 508 : 531, "parameter  2 ", what); break;
            case tempoMenu:     // "1/2", then "1/1"
                choose (728, occurrence == 0 ? 558 : 535, "parameter  0 ", what); break;
            case settingsMenu: choose (150, 654, "settings   changed", what + " (\"Velocity-sensitive mode\")"); break;
            case pointMenu:
            case shapeMenu:
            case menuCount: dismiss (menus[menu].name); break;
        }
    }

    std::vector<Step> steps;
};

TEST_P (EditorMenuTest, EveryMenuStaysOpenUntilAnItemIsChosenOrTheUserClicksElsewhere)
{
    // Each run opens a different menu first, and gives each menu a different one of the
    // other three situations, so that the three runs between them meet them all.
    const int run = GetParam() == 20 ? 0 : GetParam() == 100 ? 1 : 2;
    int occurrences[menuCount] {};
    const auto openAndUse = [&] (MenuId menu, Before context)
    {
        open (menu, context);
        useOrDismiss (menu, occurrences[menu]++);
    };
    openAndUse ((MenuId) (2 * run), Before::opening);
    const Before others[] = { Before::curveClick, Before::box, Before::otherMenu };
    for (int m = 0; m < menuCount; ++m)
        openAndUse ((MenuId) m, others[(m + run) % 3]);

    // Then the items that move the curve's points, and the sub-menus.
    open (settingsMenu, Before::otherMenu);
    openSubMenu (110, 677, "the settings menu's \"Color schema\" sub-menu");
    choose (380, 700, "settings   changed", "a colour scheme from the sub-menu");
    open (pointMenu, Before::curveClick);
    choose (140, 411, "state      changed", "a point's \"Delete\"");
    open (curveMenu, Before::box);
    openSubMenu (270, 160, "the curve menu's \"Quick load\" sub-menu");
    choose (400, 160, "state      changed", "the user shape from \"Quick load\"");
    open (shapeMenu, Before::otherMenu);
    choose (235, 474, "state      changed", "a shape's \"load\"");

    std::string output;
    const auto blocks = takeSteps (steps, output);
    if (blocks.empty())
        return;
    for (std::size_t i = 0; i < steps.size(); ++i)
    {
        const auto& s = steps[i];
        const auto& b = blocks[i];
        switch (s.expect)
        {
            case Expect::nothing: break;
            case Expect::menuOpen: EXPECT_EQ (b.menusOpen(), 1) << s.what << " the menu is closed:\n" << b.step << "\n" << b.lines; break;
            case Expect::twoMenusOpen: EXPECT_EQ (b.menusOpen(), 2) << s.what << " a menu is closed:\n" << b.step << "\n" << b.lines; break;
            case Expect::noMenu: EXPECT_EQ (b.menusOpen(), 0) << s.what << " left a menu open:\n" << b.step << "\n" << b.lines; break;
            case Expect::acted:
                EXPECT_TRUE (b.has (s.acted) || blocks[i - 1].has (s.acted))
                    << s.what << " did nothing:\n" << blocks[i - 1].step << "\n" << blocks[i - 1].lines << b.step << "\n" << b.lines;
                break;
        }
    }
    if (HasFailure())
        std::printf ("%s", output.c_str());
}

INSTANTIATE_TEST_SUITE_P (ButtonHeld, EditorMenuTest, ::testing::Values (20, 100, 300),
                          [] (const ::testing::TestParamInfo<int>& info) { return std::to_string (info.param) + "ms"; });

// How the user turns from an open menu to the host: a click outside (into the host's other
// window, which takes the keyboard, or on the desktop, which takes nothing), Escape, the
// editor's window hidden, the editor closed by the host (effEditClose) in its window.
enum class TurnAway { clickOutside, escape, hidden, closedByHost };

std::string nameOf (TurnAway way)
{
    return way == TurnAway::clickOutside ? "AClickIntoTheHostsOtherWindowOrOnTheDesktop"
           : way == TurnAway::escape     ? "Escape"
           : way == TurnAway::hidden     ? "TheEditorsWindowHidden"
                                         : "TheEditorClosedByTheHost";
}

void PrintTo (TurnAway way, std::ostream* out)
{
    *out << nameOf (way);
}

class EditorMenuTurnAwayTest : public MenuTest, public ::testing::WithParamInterface<TurnAway>
{
protected:
    EditorMenuTurnAwayTest() : MenuTest ("tidewarp-menus-away") {}

    // What a run must show, step by step.
    enum class Expect { nothing, open, gone, unchanged, notToHost, typedToHost, otherHasFocus, acted };
    struct Step
    {
        std::string step;
        Expect expect = Expect::nothing;
        std::string what;        // for the failure message
        std::size_t from = 0;    // with Expect::unchanged: the first step it looks at
    };

    void add (const std::string& step, Expect expect = Expect::nothing, const std::string& what = {}, std::size_t from = 0)
    {
        steps.push_back ({ step, expect, what, from });
    }

    static std::string held (int hold) { return ",hold=" + std::to_string (hold); }

    std::vector<Step> steps;
};

TEST_P (EditorMenuTurnAwayTest, EveryMenuGoesWithoutActingWhenTheUserTurnsToTheHost)
{
    // Each menu, and the two sub-menus opened by a click on their item. Before Escape a Down
    // marks the menu's first item ("Delete" on a point), which Return would choose: Escape
    // must choose nothing.
    struct Case
    {
        MenuId menu;
        const char* subMenuItem;   // "X,Y" of the item that opens a sub-menu, or nullptr
        const char* name;
    };
    const Case cases[] = {
        { curveMenu, nullptr, menus[curveMenu].name },
        { pointMenu, nullptr, menus[pointMenu].name },
        { triggerMenu, nullptr, menus[triggerMenu].name },
        { tempoMenu, nullptr, menus[tempoMenu].name },
        { settingsMenu, nullptr, menus[settingsMenu].name },
        { shapeMenu, nullptr, menus[shapeMenu].name },
        { settingsMenu, "110,677", "the settings menu's \"Color schema\" sub-menu" },
        { curveMenu, "270,160", "the curve menu's \"Quick load\" sub-menu" },
    };
    const int holds[] = { 20, 100, 300 };
    const auto way = GetParam();
    int n = 0;
    for (const auto& c : cases)
    {
        const int hold = holds[n++ % 3];
        const auto what = std::string (c.name) + " (held " + std::to_string (hold) + " ms)";
        add (std::string ("click:") + menus[c.menu].opener + held (hold));
        add ("popup");
        if (c.subMenuItem != nullptr)
        {
            add (std::string ("click:") + c.subMenuItem + held (hold));
            add ("popup:2");
        }
        const auto from = steps.size();
        if (way == TurnAway::escape)
            add ("key:Down", Expect::notToHost, what + ": Down");
        add ("wait:200", Expect::open, what);
        switch (way)
        {
            case TurnAway::clickOutside:
                if (n % 2 == 0)
                    add ("click-other" + held (hold), Expect::otherHasFocus, what);
                else   // seen only by the editor's look at the buttons, as long as a person holds one
                    add ("click-desktop" + held (std::max (hold, 100)));
                break;
            case TurnAway::escape: add ("key:Escape", Expect::notToHost, what + ": Escape"); break;
            case TurnAway::hidden: add ("hide"); break;
            case TurnAway::closedByHost: add ("close-editor"); break;
        }
        add ("closed", Expect::gone, what);
        add ("wait:300", Expect::unchanged, what, from);
        if (way == TurnAway::hidden)
            add ("show");
        if (way == TurnAway::escape)
            add ("key:space", Expect::typedToHost, what + ": a space after Escape");
        if (way == TurnAway::closedByHost)
        {
            // The keyboard is the host's again, not the root window's.
            add ("key:space", Expect::typedToHost, what + ": a space after the host closed the editor");
            add ("open-editor");
        }
    }
    if (way == TurnAway::escape)
    {
        // The arrows and Return choose, in a menu and in a sub-menu: "Velocity-sensitive
        // mode", the trigger list's first choice, the first colour scheme.
        add ("click:40,640,hold=100");
        add ("popup");
        add ("key:Down");
        add ("key:Return");
        add ("changed", Expect::acted, "Return on the settings menu's first item");
        add ("closed", Expect::gone, "the settings menu after Return");
        add (std::string ("click:") + menus[triggerMenu].opener + ",hold=100");
        add ("popup");
        add ("key:Down");
        add ("key:Return");
        add ("changed", Expect::acted, "Return on the trigger list's first item");
        add ("closed", Expect::gone, "the trigger list after Return");
        add ("click:40,640,hold=100");
        add ("popup");
        add ("key:Down");
        add ("key:Down");
        add ("key:Right");
        add ("popup:2");
        add ("key:Down");
        add ("key:Return");
        add ("changed", Expect::acted, "Return in the \"Color schema\" sub-menu opened with Right");
        add ("closed", Expect::gone, "the sub-menu after Return");
        add ("key:space", Expect::typedToHost, "a space after a menu's choice");
    }

    std::string output;
    const auto blocks = takeSteps (steps, output);
    if (blocks.empty())
        return;
    const auto changedPlugin = [] (const Block& b) { return b.has ("state      changed") || b.has ("settings   changed") || b.has ("parameter  "); };
    for (std::size_t i = 0; i < steps.size(); ++i)
    {
        const auto& s = steps[i];
        const auto& b = blocks[i];
        const auto shown = "\n" + b.step + "\n" + b.lines;
        switch (s.expect)
        {
            case Expect::nothing: break;
            case Expect::open: EXPECT_GE (b.menusOpen(), 1) << s.what << ": the menu closed" << shown; break;
            case Expect::gone: EXPECT_EQ (b.menusOpen(), 0) << s.what << ": a menu stayed open" << shown; break;
            case Expect::unchanged:
                // From the menu's opening to a moment after it went.
                for (std::size_t k = s.from; k <= i; ++k)
                    EXPECT_FALSE (changedPlugin (blocks[k]) || blocks[k].step.find ("state changed") != std::string::npos)
                        << s.what << " acted as it went:\n" << blocks[k].step << "\n" << blocks[k].lines;
                break;
            case Expect::notToHost:
                EXPECT_NE (b.step.find ("did not reach the host's window"), std::string::npos) << s.what << " reached the host" << shown;
                break;
            case Expect::typedToHost:
                EXPECT_NE (b.step.find ("the host's window got space (typed)"), std::string::npos) << s.what << " missed the host" << shown;
                break;
            case Expect::otherHasFocus:
                EXPECT_NE (b.step.find ("it holds the keyboard focus"), std::string::npos)
                    << s.what << ": the click left the keyboard focus elsewhere" << shown;
                break;
            case Expect::acted:
                EXPECT_NE (b.step.find ("the last step changed the plug-in"), std::string::npos) << s.what << " did nothing" << shown;
                break;
        }
    }
    if (HasFailure())
        std::printf ("%s", output.c_str());
}

INSTANTIATE_TEST_SUITE_P (Ways, EditorMenuTurnAwayTest, ::testing::Values (TurnAway::clickOutside, TurnAway::escape, TurnAway::hidden, TurnAway::closedByHost),
                          [] (const ::testing::TestParamInfo<TurnAway>& info) { return nameOf (info.param); });

// The editor's hover follows the pointer once a menu has gone, whoever closed it: JUCE holds
// back the pointer's exit from the component that opened a menu while the menu is open, so
// a choice's half, a curve's segments or the curve's tint could stay lit with the pointer
// long gone. Each menu is turned away from with the pointer left outside its opener (a
// click into the host's other window or on the desktop, Escape after the pointer left the
// editor, an item that leaves the opener as it was), and the editor must then look where
// the menu opened exactly as before any pointer came near it.
enum class MenuGoes { clickIntoTheOtherWindow, clickOnTheDesktop, escapeWithThePointerAway, itemChosenElsewhere };

std::string nameOf (MenuGoes way)
{
    return way == MenuGoes::clickIntoTheOtherWindow    ? "AClickIntoTheHostsOtherWindow"
           : way == MenuGoes::clickOnTheDesktop        ? "AClickOnTheDesktop"
           : way == MenuGoes::escapeWithThePointerAway ? "EscapeWithThePointerAway"
                                                       : "AnItemChosenAwayFromTheOpener";
}

void PrintTo (MenuGoes way, std::ostream* out)
{
    *out << nameOf (way);
}

class EditorMenuHoverTest : public MenuTest, public ::testing::WithParamInterface<MenuGoes>
{
protected:
    EditorMenuHoverTest() : MenuTest ("tidewarp-menus-hover") {}

    struct Area
    {
        int x, y, w, h;
    };

    struct Case
    {
        MenuId menu;
        Area probe;                // where the menu's opener lit up, around the press
        const char* item;          // "X,Y" of an item that leaves the probe's look, or nullptr
    };

    static tidewarp::host::RgbImage image (const std::string& path)
    {
        tidewarp::host::RgbImage picture;
        std::string error;
        EXPECT_TRUE (tidewarp::host::PngFile::read (path, picture, error)) << error;
        return picture;
    }

    /** Empty when `a` and `b` agree over `area`, else how many of its pixels differ and the
        first of them in both. */
    static std::string differences (const tidewarp::host::RgbImage& a, const tidewarp::host::RgbImage& b, Area area)
    {
        if (a.width < area.x + area.w || b.width < area.x + area.w || a.height < area.y + area.h || b.height < area.y + area.h)
            return "a grab is smaller than the editor";
        int count = 0;
        char first[96] {};
        for (int y = area.y; y < area.y + area.h; ++y)
            for (int x = area.x; x < area.x + area.w; ++x)
                if (a.pixel (x, y) != b.pixel (x, y) && count++ == 0)
                    std::snprintf (first, sizeof (first), " (first at %d,%d: #%06x, wanted #%06x)", x, y,
                                   (unsigned) b.pixel (x, y), (unsigned) a.pixel (x, y));
        return count == 0 ? std::string() : std::to_string (count) + " of " + std::to_string (area.w * area.h) + " pixels differ" + first;
    }
};

TEST_P (EditorMenuHoverTest, NoHighlightStaysWhereTheMenuOpenedOnceThePointerIsElsewhere)
{
    const Case trigger { triggerMenu, { 642, 489, 66, 10 }, "760,554" };   // the left half; its third item, the mode shown
    const Case cases[] = {
        { pointMenu, { 120, 360, 60, 36 }, nullptr },        // the curve from the point on, and its tint
        { curveMenu, { 190, 90, 40, 30 }, nullptr },         // the curve's tint
        trigger,
        { tempoMenu, { 642, 516, 46, 10 }, "728,535" },      // the left half; "1/1", the tempo shown
        { settingsMenu, { 17, 627, 46, 26 }, "150,654" },    // the "Menu" button; "Velocity-sensitive mode"
    };
    const int holds[] = { 20, 100, 300 };
    const auto way = GetParam();
    const auto file = [this] (const std::string& name) { return folder + "/" + name + ".png"; };

    // The trigger mode stepped on twice to "Note trig. 1 shot": without a note its single
    // shot ends at once, and the play position's bar and the oscilloscope behind the curve
    // stand still from then on, so that a probe sees only what the hover draws.
    std::vector<std::string> steps = { "click:760,494,hold=100", "click:760,494,hold=100", "move-desktop", "wait:600",
                                       "grab:" + file ("never-hovered") };
    // And the other way round: a choice that the pointer is left on after Escape lights the
    // half under it, as the pointer over it did before any menu.
    const bool escape = way == MenuGoes::escapeWithThePointerAway;
    if (escape)
    {
        steps.push_back ("move:710,494");   // where the trigger list opens
        steps.push_back ("grab:" + file ("hovered"));
        steps.push_back ("move-desktop");
    }
    std::vector<const Case*> taken;
    int n = 0;
    for (const auto& c : cases)
    {
        if (way == MenuGoes::itemChosenElsewhere && c.item == nullptr)
            continue;   // its items change the curve under the probe
        const auto held = ",hold=" + std::to_string (holds[n++ % 3]);
        steps.push_back (std::string ("click:") + menus[c.menu].opener + held);
        steps.push_back ("popup");
        switch (way)
        {
            case MenuGoes::clickIntoTheOtherWindow: steps.push_back ("click-other" + held); break;
            case MenuGoes::clickOnTheDesktop: steps.push_back ("click-desktop,hold=150"); break;
            case MenuGoes::escapeWithThePointerAway:
                steps.push_back ("move-desktop");
                steps.push_back ("key:Escape");
                break;
            case MenuGoes::itemChosenElsewhere: steps.push_back (std::string ("click:") + c.item + held); break;
        }
        steps.push_back ("closed");
        steps.push_back ("wait:300");
        steps.push_back ("grab:" + file (std::to_string (taken.size())));
        taken.push_back (&c);
    }
    if (escape)
    {
        steps.push_back (std::string ("click:") + menus[triggerMenu].opener + ",hold=100");
        steps.push_back ("popup");
        steps.push_back ("key:Escape");
        steps.push_back ("closed");
        steps.push_back ("wait:300");
        steps.push_back ("grab:" + file ("escape-over-the-choice"));
    }

    const auto run = runSteps (steps, home);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto neverHovered = image (file ("never-hovered"));
    for (std::size_t i = 0; i < taken.size(); ++i)
    {
        const auto after = image (file (std::to_string (i)));
        const auto differ = differences (neverHovered, after, taken[i]->probe);
        EXPECT_TRUE (differ.empty()) << menus[taken[i]->menu].name << " left a highlight where it opened: " << differ;
    }
    if (escape)
    {
        const auto differ = differences (image (file ("hovered")), image (file ("escape-over-the-choice")), trigger.probe);
        EXPECT_TRUE (differ.empty()) << "the trigger choice under the pointer after Escape is not lit as when hovered: " << differ;
        EXPECT_FALSE (differences (neverHovered, image (file ("hovered")), trigger.probe).empty())
            << "the pointer over the trigger choice did not light it";
    }
    if (HasFailure())
        std::printf ("%s", run.output.c_str());
}

INSTANTIATE_TEST_SUITE_P (Ways, EditorMenuHoverTest,
                          ::testing::Values (MenuGoes::clickIntoTheOtherWindow, MenuGoes::clickOnTheDesktop,
                                             MenuGoes::escapeWithThePointerAway, MenuGoes::itemChosenElsewhere),
                          [] (const ::testing::TestParamInfo<MenuGoes>& info) { return nameOf (info.param); });

} // namespace
