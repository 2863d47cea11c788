// The shape dialogs through the built plug-in, as a DAW shows them: the desktop's dialog
// program (a stand-in zenity first on the PATH, which shows a window of its own as zenity
// does and records how it was started) is given the host's window to stay over, its window
// is held over that window, and asking for a dialog again while it is open brings it back to
// the front instead of starting a second one. Under each window manager the dialog takes the
// keyboard when it opens and when it is asked for again, so that the name a user types goes
// into it.

#include "AbiTestSupport.h"

#include <gtest/gtest.h>

#include "../support/WindowManager.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

using tidewarp::abitest::quoted;
using tidewarp::abitest::runTool;

namespace
{

std::vector<std::string> linesOf (const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in (text);
    for (std::string line; std::getline (in, line);)
        lines.push_back (line);
    return lines;
}

std::string contentsOf (const std::string& path)
{
    std::ifstream in (path);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

class ShapeDialogTest : public tidewarp::abitest::FolderTest
{
protected:
    ShapeDialogTest() : FolderTest ("tidewarp-dialogs") {}

    /** A zenity first on the PATH that records its arguments and runs of the stand-in, then
        becomes the stand-in (which records its window and the keys it gets in RECORD.window);
        the environment to run the host tool with it, in `home`. */
    std::string standInZenity (const std::string& home, const std::string& record)
    {
        const auto bin = folder + "/bin";
        std::filesystem::create_directories (bin);
        std::filesystem::create_directories (home);
        {
            std::ofstream script (bin + "/zenity");
            script << "#!/bin/sh\n"
                      "printf '%s\\n' \"$@\" > \"$STANDIN_RECORD\"\n"
                      "echo \"$$\" >> \"$STANDIN_RECORD.runs\"\n"
                      "exec \"$STANDIN_WINDOW_PROGRAM\" \"$STANDIN_RECORD.window\" \"$@\"\n";
        }
        std::filesystem::permissions (bin + "/zenity", std::filesystem::perms::owner_all);
        const char* path = std::getenv ("PATH");
        return "env -u KDE_FULL_SESSION HOME=" + quoted (home) + " XDG_CONFIG_HOME=" + quoted (home + "/.config")
             + " PATH=" + quoted (bin + ":" + (path != nullptr ? path : "/usr/bin:/bin")) + " STANDIN_RECORD=" + quoted (record)
             + " STANDIN_WINDOW_PROGRAM=" + quoted (TIDEWARP_DIALOG_STANDIN);
    }
};

TEST_F (ShapeDialogTest, TheDialogStaysOverTheHostsWindowAndComesBackToTheFrontWhenAskedForAgain)
{
    std::string why;
    if (! tidewarp::abitest::displayAvailable (why))
        GTEST_SKIP() << why;

    const auto home = folder + "/home", record = folder + "/record";
    const auto environment = standInZenity (home, record);

    // The curve's menu opens beside the press; "Save shape" and "Load shape" are its first items.
    const std::string openMenu = " --step click:200,100,right,hold=150 --step popup";
    const std::string load = openMenu + " --step click:260,137,hold=150 --step dialog";
    const std::string save = openMenu + " --step click:260,114,hold=150 --step dialog";
    const auto arguments = "keyboard " + quoted (TIDEWARP_PLUGIN_PATH) + load + " --step raise" + load + " --step raise" + save;
    const auto result = runTool (arguments, environment);
    ASSERT_EQ (result.exitCode, 0) << result.output;

    // The host's window, as the tool made it.
    std::string hostWindow;
    std::vector<std::string> dialogs, afterRaise;
    const auto lines = linesOf (result.output);
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
        if (lines[i].rfind ("window     ", 0) == 0)
            hostWindow = lines[i].substr (11, lines[i].find (' ', 11) - 11);
        if (lines[i].rfind ("dialog     ", 0) == 0)
            dialogs.push_back (lines[i].substr (11));
        if (lines[i].rfind ("raise ", 0) == 0 && i + 1 < lines.size())
            afterRaise.push_back (lines[i + 1]);
    }
    ASSERT_FALSE (hostWindow.empty()) << result.output;

    const auto given = linesOf (contentsOf (record));
    EXPECT_NE (std::find (given.begin(), given.end(), "--attach=" + hostWindow), given.end())
        << "the dialog was not given the host's window " << hostWindow << ":\n" << contentsOf (record);

    // Held over the host's window when it opened; hidden by the host's window raised over it,
    // and back in front after "Load shape" and after "Save shape".
    EXPECT_EQ (dialogs, std::vector<std::string> (3, "a dialog lies over the host's window, transient for it")) << result.output;
    EXPECT_EQ (afterRaise, std::vector<std::string> (2, "windows    1 up: 'Load Tidewarp shape' under the host's window, transient for it"))
        << result.output;
    EXPECT_EQ (linesOf (contentsOf (record + ".runs")).size(), 1u) << "a second dialog started";
}

class ShapeDialogKeyboardTest : public ShapeDialogTest, public ::testing::WithParamInterface<wmtest::Kind>
{
};

// "Save shape", a name typed and Return: the shape is saved under that name. Then "Load
// shape" comes up with the keyboard too, and so it does when the user, having clicked into
// another window of the host's, asks for it again.
TEST_P (ShapeDialogKeyboardTest, TheDialogTakesTheKeyboardWhenItOpensAndWhenAskedForAgain)
{
    std::string why;
    if (! tidewarp::abitest::displayAvailable (why))
        GTEST_SKIP() << why;
    const auto home = folder + "/home", record = folder + "/record";
    const auto environment = standInZenity (home, record);
    const wmtest::WindowManager windowManager (GetParam(), std::getenv ("DISPLAY"), folder + "/desktop");
    ASSERT_TRUE (windowManager.ready()) << windowManager.problem();

    const auto saved = home + "/.config/Tidewarp/shapes/name.tidewarpshape";
    const std::string openMenu = " --step click:200,100,right,hold=150 --step popup";
    const std::string save = openMenu + " --step click:260,114,hold=150 --step dialog --step active";
    const std::string typeName = " --step key:n,hold=80 --step key:a,hold=80 --step key:m,hold=80 --step key:e,hold=80"
                                 " --step key:Return,hold=80 --step file:" + quoted (saved);
    const std::string load = openMenu + " --step click:260,137,hold=150 --step dialog --step active";
    const std::string again = " --step click-other,hold=150" + openMenu + " --step click:260,137,hold=150 --step active";
    const auto result = runTool ("keyboard " + quoted (TIDEWARP_PLUGIN_PATH) + save + typeName + load + again + " --step key:Escape,hold=80",
                                 environment);
    ASSERT_EQ (result.exitCode, 0) << result.output;

    std::vector<std::string> active, files;
    for (const auto& line : linesOf (result.output))
    {
        if (line.rfind ("active     ", 0) == 0)
            active.push_back (line.substr (11));
        if (line.rfind ("file       ", 0) == 0)
            files.push_back (line.substr (11));
    }
    const std::string activeWithKeyboard = GetParam() == wmtest::Kind::none
        ? " holds the keyboard focus (no window manager names an active window)"
        : " is the active window and holds the keyboard focus";
    const std::vector<std::string> expected { "'Save Tidewarp shape'" + activeWithKeyboard, "'Load Tidewarp shape'" + activeWithKeyboard,
                                              "'Load Tidewarp shape'" + activeWithKeyboard };
    EXPECT_EQ (active, expected) << result.output;
    EXPECT_EQ (files, std::vector<std::string> { saved + " is there" }) << "keys the dialog got: " << contentsOf (record + ".window");
    EXPECT_FALSE (contentsOf (saved).empty());
    EXPECT_EQ (linesOf (contentsOf (record + ".runs")).size(), 2u) << "a dialog started again, or none after the first";

    // The dialog program was told the time of the user's request, as GTK and Qt programs read
    // it: "..._TIME" and the X server's time, which is never 0.
    const auto standIn = linesOf (contentsOf (record + ".window"));
    const auto startup = std::find_if (standIn.begin(), standIn.end(), [] (const auto& l) { return l.rfind ("startup=", 0) == 0; });
    ASSERT_NE (startup, standIn.end());
    const auto time = startup->rfind ("_TIME");
    ASSERT_NE (time, std::string::npos) << *startup;
    EXPECT_GT (std::strtoull (startup->c_str() + time + 5, nullptr, 10), 0u) << *startup;

    // Once the dialog has gone (Escape), the keyboard is the host's again.
    const auto lines = linesOf (result.output);
    EXPECT_EQ (lines.empty() ? "" : *std::find_if (lines.rbegin(), lines.rend(), [] (const auto& l) { return l.rfind ("focus      ", 0) == 0; }),
               "focus      the host's window holds the keyboard focus")
        << result.output;
}

INSTANTIATE_TEST_SUITE_P (WindowManagers, ShapeDialogKeyboardTest,
                          ::testing::Values (wmtest::Kind::none, wmtest::Kind::openbox, wmtest::Kind::xfwm4,
                                             wmtest::Kind::xfwm4PreventingFocusStealing),
                          [] (const auto& info) {
                              std::string name = wmtest::nameOf (info.param);
                              for (auto& c : name)
                                  if (! std::isalnum ((unsigned char) c))
                                      c = '_';
                              return name;
                          });

}
