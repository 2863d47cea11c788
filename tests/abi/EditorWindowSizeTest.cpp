// The editor's window fits the screen it opens on, through the built plug-in and the host
// tool, each screen an X server of its own of that size: a stored size that does not fit
// gives the largest of the menu's sizes below it that does, already when the host asks for
// the editor's size, and the settings file keeps the size the user chose, which a larger
// screen brings back. Under a window manager the screen is what it leaves beside the
// desktop's panels.

#include "AbiTestSupport.h"
#include "../support/BareXServer.h"

#include <gtest/gtest.h>

#include "../support/WindowManager.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using tidewarp::abitest::quoted;
using tidewarp::abitest::runTool;

namespace
{

class EditorWindowSizeTest : public tidewarp::abitest::FolderTest
{
protected:
    EditorWindowSizeTest() : FolderTest ("tidewarp-window-size") {}

    /** Opens the editor on `server` with the settings of `home` (and --size when `size` is
        not empty) and says what the run printed. */
    tidewarp::abitest::ToolRun openEditor (const barex::PrivateServer& server, const std::string& home, const std::string& size)
    {
        const auto png = home + "/editor.png";
        return runTool ("screenshot " + quoted (TIDEWARP_PLUGIN_PATH) + " --seconds 1 --out " + quoted (png)
                            + (size.empty() ? "" : " --size " + size),
                        "env DISPLAY=" + server.name() + " HOME=" + quoted (home));
    }

    static std::string storedSize (const std::string& home)
    {
        std::ifstream file (home + "/.config/Tidewarp/Tidewarp.settings");
        const std::string text ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
        const auto at = text.find ("name=\"gui_size\" val=\"");
        return at == std::string::npos ? std::string() : text.substr (at + 21, text.find ('"', at + 21) - at - 21);
    }
};

TEST_F (EditorWindowSizeTest, TheWindowTakesTheChosenSizeOrTheLargestMenuSizeBelowItThatFitsTheScreen)
{
    struct Case
    {
        const char* stored;
        const char* window;
    };
    struct Screen
    {
        int width, height;
        std::vector<Case> cases;
    };
    const Screen screens[] = {
        // A laptop's: above 100 % nothing fits, also a size between the menu's steps.
        { 1366, 768, { { "150", "800x670" }, { "200", "800x670" }, { "110", "800x670" }, { "100", "800x670" }, { "75", "600x502" } } },
        // 175 % and 200 % would take the host's window below the screen; 140 % fits as it is.
        { 1920, 1200, { { "200", "1200x1005" }, { "175", "1200x1005" }, { "150", "1200x1005" }, { "140", "1120x938" } } },
        { 2560, 1600, { { "150", "1200x1005" }, { "200", "1600x1340" }, { "299", "1600x1340" }, { "25", "200x167" } } },
    };

    int run = 0;
    for (const auto& screen : screens)
    {
        const barex::PrivateServer server (screen.width, screen.height);
        ASSERT_FALSE (server.name().empty()) << "Xvfb did not start";
        const auto screenLine = "screen     " + std::to_string (screen.width) + "x" + std::to_string (screen.height);

        for (const auto& c : screen.cases)
        {
            SCOPED_TRACE (screenLine + ", gui_size " + c.stored);
            const auto home = folder + "/home" + std::to_string (run++);
            const auto result = openEditor (server, home, c.stored);
            ASSERT_EQ (result.exitCode, 0) << result.output;
            EXPECT_NE (result.output.find (screenLine), std::string::npos) << result.output;
            // Settled before the host asks for the size, and still that size at the grab.
            EXPECT_NE (result.output.find ("editor     " + std::string (c.window) + " (effEditGetRect)"), std::string::npos)
                << result.output;
            EXPECT_NE (result.output.find ("image      " + std::string (c.window) + " "), std::string::npos) << result.output;
            EXPECT_EQ (storedSize (home), c.stored);
        }
    }
}

TEST_F (EditorWindowSizeTest, ALargerScreenBringsTheChosenSizeBack)
{
    const auto home = folder + "/home";
    {
        const barex::PrivateServer laptop (1366, 768);
        ASSERT_FALSE (laptop.name().empty()) << "Xvfb did not start";
        const auto result = openEditor (laptop, home, "200");
        ASSERT_EQ (result.exitCode, 0) << result.output;
        EXPECT_NE (result.output.find ("image      800x670 "), std::string::npos) << result.output;
    }
    EXPECT_EQ (storedSize (home), "200");

    const barex::PrivateServer desktop (2560, 1600);
    ASSERT_FALSE (desktop.name().empty()) << "Xvfb did not start";
    const auto result = openEditor (desktop, home, {});
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_NE (result.output.find ("editor     1600x1340 (effEditGetRect)"), std::string::npos) << result.output;
    EXPECT_NE (result.output.find ("image      1600x1340 "), std::string::npos) << result.output;
}

class EditorWindowSizeWorkAreaTest : public EditorWindowSizeTest, public ::testing::WithParamInterface<wmtest::Kind>
{
};

// A laptop's screen with a panel at the top and one at the bottom: the window manager leaves
// 672 of its 768 rows to windows. 100 % (670 rows, and the host's frame and toolbar) no
// longer fits, so the editor opens at 75 %, and the size menu offers nothing larger: the
// keyboard, which passes over greyed items, reaches 75 % first.
TEST_P (EditorWindowSizeWorkAreaTest, TheEditorFitsWhatTheWindowManagerLeavesBesideThePanels)
{
    const barex::PrivateServer server (1366, 768);
    ASSERT_FALSE (server.name().empty()) << "Xvfb did not start";
    const wmtest::WindowManager windowManager (GetParam(), server.name(), folder + "/desktop");
    ASSERT_TRUE (windowManager.ready()) << windowManager.problem();

    const auto home = folder + "/home";
    // The "Menu" button at 75 %, then the last item of its menu ("Gui size") and its first
    // item that can be chosen.
    const std::string sizeMenu = " --step click:30,480,hold=150 --step popup --step key:Up,hold=80 --step key:Right,hold=80 --step popup:2"
                                 " --step key:Return,hold=80 --step changed";
    const auto result = runTool ("keyboard " + quoted (TIDEWARP_PLUGIN_PATH) + " --size 150 --panel top:48 --panel bottom:48" + sizeMenu,
                                 "env DISPLAY=" + server.name() + " HOME=" + quoted (home));
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_NE (result.output.find ("work area  0,48 1366x672\n"), std::string::npos) << result.output;
    EXPECT_NE (result.output.find ("editor     600x502 (effEditGetRect)"), std::string::npos) << result.output;
    EXPECT_EQ (storedSize (home), "75") << result.output;
}

INSTANTIATE_TEST_SUITE_P (WindowManagers, EditorWindowSizeWorkAreaTest, ::testing::Values (wmtest::Kind::openbox, wmtest::Kind::xfwm4),
                          [] (const auto& info) { return std::string (wmtest::nameOf (info.param)); });

} // namespace
