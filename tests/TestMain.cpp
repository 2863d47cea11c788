#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include "support/BareXServer.h"

#include <cstdlib>
#include <string>

int main (int argc, char** argv)
{
    // Every test process gets a private settings folder, so tests never touch the
    // user's settings and parallel test processes never share a file.
    char folderTemplate[] = "/tmp/tidewarp-test-XXXXXX";
    if (const char* folder = mkdtemp (folderTemplate))
    {
        setenv ("HOME", folder, 1);
        setenv ("XDG_CONFIG_HOME", (std::string (folder) + "/.config").c_str(), 1);
    }

    // Bare Xvfb made usable for JUCE windows, for the whole run.
    const barex::AtomKeeper atomKeeper;

    ::testing::InitGoogleTest (&argc, argv);
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        result = RUN_ALL_TESTS();
    }

    if (folderTemplate[0] != '\0')
        juce::File (folderTemplate).deleteRecursively();

    return result;
}
