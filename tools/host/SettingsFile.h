#pragma once

#include <string>

namespace tidewarp::host
{

/** The plug-in's per-user settings file, a properties file in XML:
        <?xml version="1.0" encoding="UTF-8"?>
        <PROPERTIES>
          <VALUE name="gui_size" val="150"/>
        </PROPERTIES>
    The host edits one value in it before it loads the plug-in (the editor's size, say), so
    the plug-in reads it as if the user had chosen it. Every other value is kept as written. */
class SettingsFile
{
public:
    /** Where the plug-in reads the file: Tidewarp/Tidewarp.settings in JUCE's per-user
        application-data folder, which is the folder the XDG_CONFIG_HOME line of
        ~/.config/user-dirs.dirs names when that folder exists, and ~/.config otherwise
        (~ being $HOME, or the user's home from the password database). The XDG_CONFIG_HOME
        environment variable plays no part in it. Empty when no home folder is known. */
    static std::string defaultPath();

    /** Sets `key` to `value`, replacing the key's element where the file has one and adding
        it otherwise; creates the file and its folder when missing. A file that is not such a
        properties file is refused and left as it is. The file is replaced whole (a new file
        renamed over it), so a reader never sees half of it. */
    static bool setValue (const std::string& path, const std::string& key, const std::string& value, std::string& error);
};

} // namespace tidewarp::host
