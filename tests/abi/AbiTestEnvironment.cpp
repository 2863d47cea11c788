// The plug-in opens its per-user settings file when an instance is created, and the
// command-line host it runs inherits this process's environment: every ABI test process
// gets a private home (settings, shapes, trash) so the user's files are never touched and
// parallel test processes never share a file.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{

class PrivateHomeEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        char folderTemplate[] = "/tmp/tidewarp-abi-test-XXXXXX";
        if (const char* made = mkdtemp (folderTemplate))
        {
            folder = made;
            setenv ("HOME", folder.c_str(), 1);
            setenv ("XDG_CONFIG_HOME", (folder + "/.config").c_str(), 1);
            setenv ("XDG_DATA_HOME", (folder + "/.local/share").c_str(), 1);   // the trash, the fonts
        }
    }

    void TearDown() override
    {
        if (! folder.empty())
        {
            std::error_code ignored;
            std::filesystem::remove_all (folder, ignored);
        }
    }

private:
    std::string folder;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment (new PrivateHomeEnvironment);

} // namespace
