// The shape dialogs through the built plug-in, as a DAW shows them: the desktop's dialog
// program (a stand-in zenity first on the PATH, which shows a window of its own as zenity
// does and records how it was started) is given the host's window to stay over, its window
// is held over that window, and asking for a dialog again while it is open brings it back to
// the front instead of starting a second one.

#include "AbiTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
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
};

TEST_F (ShapeDialogTest, TheDialogStaysOverTheHostsWindowAndComesBackToTheFrontWhenAskedForAgain)
{
    std::string why;
    if (! tidewarp::abitest::displayAvailable (why))
        GTEST_SKIP() << why;

    const auto bin = folder + "/bin", home = folder + "/home", record = folder + "/record";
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

    // The curve's menu opens beside the press; "Save shape" and "Load shape" are its first items.
    const std::string openMenu = " --step click:200,100,right,hold=150 --step popup";
    const std::string load = openMenu + " --step click:260,137,hold=150 --step dialog";
    const std::string save = openMenu + " --step click:260,114,hold=150 --step dialog";
    const auto arguments = "keyboard " + quoted (TIDEWARP_PLUGIN_PATH) + load + " --step raise" + load + " --step raise" + save;
    const char* path = std::getenv ("PATH");
    const auto environment = "env -u KDE_FULL_SESSION HOME=" + quoted (home) + " PATH=" + quoted (bin + ":" + (path != nullptr ? path : "/usr/bin:/bin"))
                           + " STANDIN_RECORD=" + quoted (record) + " STANDIN_WINDOW_PROGRAM=" + quoted (TIDEWARP_DIALOG_STANDIN);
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

}
