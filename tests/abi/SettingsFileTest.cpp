// The host's edit of the plug-in's settings file: one value replaced or added, everything
// else kept, and a file it does not understand left alone.

#include "host/SettingsFile.h"

#include "AbiTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

using namespace tidewarp::host;

namespace
{

// Binary mode keeps every byte as stored, so the comparisons below check line ends and the XML
// declaration exactly as `setValue` wrote them.
std::string readText (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    return std::string (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
}

// The temporary stream is closed at the end of the statement, so the file is complete before the
// next call reads it. No folders are created here: callers make `folder/Tidewarp` first.
void writeText (const std::string& path, const std::string& text)
{
    std::ofstream (path, std::ios::binary) << text;
}

class SettingsFileTest : public tidewarp::abitest::FolderTest
{
protected:
    SettingsFileTest() : FolderTest ("tidewarp-settings") {}

    // `path` depends on `folder`, which only exists once the base class's `SetUp` has run, so it
    // is set here rather than in the constructor.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE (FolderTest::SetUp());
        path = folder + "/Tidewarp/Tidewarp.settings";
    }

    // `error` is shared by every `setValue` call in a test and holds the last failure message.
    std::string path, error;
};

TEST_F (SettingsFileTest, ReplacesOrAddsTheValueAndKeepsTheRest)
{
    // Both the file before the edit and the expected result start with this header, so each case
    // also checks that the declaration and blank line survive the edit.
    const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n";
    struct Case
    {
        // With `before` null, both the file and its folder are absent, so `setValue` has to create
        // them.
        const char* before; // nullptr: no file yet
        const char* after;
    };
    // The cases cover four situations. A new file is created. An existing `gui_size` is replaced
    // in place, with its neighbours and their order kept. `old_gui_size` does not count as a
    // match, so the new value is added after it. A self-closing `PROPERTIES` is opened up to hold
    // the value.
    for (const auto& c : {
             Case { nullptr, "<PROPERTIES>\n  <VALUE name=\"gui_size\" val=\"150\"/>\n</PROPERTIES>\n" },
             Case { "<PROPERTIES>\n  <VALUE name=\"color_set\" val=\"3\"/>\n  <VALUE name=\"gui_size\" val=\"75\"/>\n  <VALUE name=\"oscilloscope\" val=\"1\"/>\n</PROPERTIES>\n",
                    "<PROPERTIES>\n  <VALUE name=\"color_set\" val=\"3\"/>\n  <VALUE name=\"gui_size\" val=\"150\"/>\n  <VALUE name=\"oscilloscope\" val=\"1\"/>\n</PROPERTIES>\n" },
             Case { "<PROPERTIES>\n  <VALUE name=\"old_gui_size\" val=\"75\"/>\n</PROPERTIES>\n",
                    "<PROPERTIES>\n  <VALUE name=\"old_gui_size\" val=\"75\"/>\n  <VALUE name=\"gui_size\" val=\"150\"/>\n</PROPERTIES>\n" },
             Case { "<PROPERTIES/>\n", "<PROPERTIES>\n  <VALUE name=\"gui_size\" val=\"150\"/>\n</PROPERTIES>\n" } })
    {
        SCOPED_TRACE (c.before != nullptr ? c.before : "no file");
        std::error_code ignored;
        // The previous case's folder is removed so each case starts from nothing. The `error_code`
        // overload makes a missing folder harmless.
        std::filesystem::remove_all (folder + "/Tidewarp", ignored);
        if (c.before != nullptr)
        {
            std::filesystem::create_directories (folder + "/Tidewarp");
            writeText (path, header + c.before);
        }
        ASSERT_TRUE (SettingsFile::setValue (path, "gui_size", "150", error)) << error;
        EXPECT_EQ (readText (path), header + c.after);
    }
    // Once all cases have run, the folder holds exactly one entry, the settings file itself.
    EXPECT_EQ (std::distance (std::filesystem::directory_iterator (folder + "/Tidewarp"), std::filesystem::directory_iterator()), 1)
        << "no temporary file is left behind";
}

TEST_F (SettingsFileTest, AFileThatIsNotAPropertiesFileIsLeftAlone)
{
    std::filesystem::create_directories (folder + "/Tidewarp");
    // Three inputs are tried: an empty file, plain text, and well-formed XML with another root.
    // Each must be refused with its bytes unchanged.
    for (const char* text : { "", "not xml at all", "<?xml version=\"1.0\"?>\n<SOMETHING_ELSE/>\n" })
    {
        writeText (path, text);
        EXPECT_FALSE (SettingsFile::setValue (path, "gui_size", "150", error)) << text;
        EXPECT_EQ (readText (path), text);
    }
}

// The plug-in finds the file through its toolkit's application-data folder, which reads
// ~/.config/user-dirs.dirs and not the XDG_CONFIG_HOME variable: the host must edit that file.
TEST_F (SettingsFileTest, ThePathIsTheOneThePluginReads)
{
    // Both variables are kept as text, empty when unset, and written back at the end of the test.
    const std::string savedHome = std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : "";
    const std::string savedConfig = std::getenv ("XDG_CONFIG_HOME") != nullptr ? std::getenv ("XDG_CONFIG_HOME") : "";
    setenv ("HOME", folder.c_str(), 1);
    setenv ("XDG_CONFIG_HOME", (folder + "/not-read").c_str(), 1);
    // With no `user-dirs.dirs` present, the path falls back to `HOME/.config`, not to
    // `XDG_CONFIG_HOME`.
    EXPECT_EQ (SettingsFile::defaultPath(), folder + "/.config/Tidewarp/Tidewarp.settings");

    std::filesystem::create_directories (folder + "/.config");
    std::filesystem::create_directories (folder + "/my config");
    struct Case
    {
        const char* dirs;
        const char* folder;
    };
    // An indented line after another key is still read, and `$HOME` is expanded. A named folder
    // that does not exist is not chosen: the single-quoted existing folder wins in the second
    // case, and the third case falls back to `.config`.
    for (const auto& c : { Case { "XDG_MUSIC_DIR=\"$HOME/Music\"\n  XDG_CONFIG_HOME=\"$HOME/my config\"\n", "/my config" },
                           Case { "XDG_CONFIG_HOME=\"$HOME/missing\"\nXDG_CONFIG_HOME='$HOME/my config'\n", "/my config" },
                           Case { "XDG_CONFIG_HOME=\"$HOME/missing\"\n", "/.config" } })
    {
        // Each case overwrites the same file, so only its own lines are seen.
        writeText (folder + "/.config/user-dirs.dirs", c.dirs);
        EXPECT_EQ (SettingsFile::defaultPath(), folder + c.folder + "/Tidewarp/Tidewarp.settings") << c.dirs;
    }
    setenv ("HOME", savedHome.c_str(), 1);
    setenv ("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
}

} // namespace
