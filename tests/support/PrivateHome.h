#pragma once

// A private home for a test or benchmark process, so its settings and shape files never
// touch the user's and parallel processes never share one.

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>

namespace privatehome
{
    /** Points HOME, XDG_CONFIG_HOME and XDG_DATA_HOME (where the desktop's trash is) at a
        fresh folder under /tmp while it lives, and removes the folder when it goes. Without
        a folder (mkdtemp failed) the variables are left as they were. Make it the first thing in main, so it outlives the rest. */
    class PrivateHome
    {
    public:
        explicit PrivateHome (const std::string& prefix)
        {
            std::string folderTemplate = "/tmp/" + prefix + "-XXXXXX";
            if (mkdtemp (folderTemplate.data()) == nullptr)
                return;

            folder = folderTemplate;
            setenv ("HOME", folder.c_str(), 1);
            setenv ("XDG_CONFIG_HOME", (folder + "/.config").c_str(), 1);
            setenv ("XDG_DATA_HOME", (folder + "/.local/share").c_str(), 1);
        }

        ~PrivateHome()
        {
            if (! folder.empty())
                juce::File (folder).deleteRecursively();
        }

        PrivateHome (const PrivateHome&) = delete;
        PrivateHome& operator= (const PrivateHome&) = delete;

    private:
        std::string folder;
    };
}
