#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <string>

/** Setting keys of the per-user settings file. */
namespace SettingKeys
{
    inline constexpr const char* colourSet = "color_set";
    inline constexpr const char* guiSize = "gui_size";
    inline constexpr const char* knobVelocitySensitive = "knobVelocitySensitive";
    inline constexpr const char* oscilloscope = "oscilloscope";
    inline constexpr const char* gridLocked = "gridLocked";
}

/** The per-user settings store.

    Every plug-in instance owns one; all stores of a process share a single properties
    file, opened by the first store and closed (with unsaved changes written) by the
    last. Every value change is written to disk at once on the caller's thread, so
    settings are only ever changed from user actions, never from the audio thread.
    The settings lock is the innermost lock of the plug-in: nothing is called out
    while it is held.
*/
class PropertyProxy : public juce::ChangeBroadcaster,
                      public juce::ChangeListener
{
public:
    explicit PropertyProxy (std::string applicationName);
    ~PropertyProxy() override;

    void setValue (const juce::String& key, const juce::var& value);

    /** The stored integer; the default when the key is missing, holds no leading digits or
        a number that does not fit an int. */
    int getIntValue (const juce::String& key, int defaultValue);
    bool getBoolValue (const juce::String& key, bool defaultValue);
    juce::String getValue (const juce::String& key, const juce::String& defaultValue);
    bool containsKey (const juce::String& key);

    bool save();
    bool saveIfNeeded();
    bool reload();

    /** The folder that holds the settings file, without a trailing separator. */
    std::string getSettingsFolder() const;

    /** Where the shared settings file lives: <user config>/<name>/<name>.settings. */
    static juce::File settingsFileFor (const std::string& applicationName);

    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    /** Whether JUCE may read the file: missing, empty, JUCE's binary form, or XML that is a
        plain element tree of at most maxSettingsFileBytes. */
    static bool isReadableSettingsFile (const juce::File& file);

    static constexpr juce::int64 maxSettingsFileBytes = 1 << 20;

    /** How a stored text reads as an integer (see getIntValue). */
    static int parseIntSetting (const juce::String& text, int defaultValue) noexcept;

    /** The settings lock; taken by every store operation. */
    static juce::CriticalSection& getSettingsLock() noexcept;

private:
    // The first four bytes of JUCE's binary settings forms, read little-endian.
    static constexpr int binaryMagic = (int) juce::ByteOrder::makeInt ('P', 'R', 'O', 'P');
    static constexpr int compressedBinaryMagic = (int) juce::ByteOrder::makeInt ('C', 'P', 'R', 'P');

    std::string name;
    juce::PropertiesFile* file = nullptr;

    JUCE_DECLARE_NON_COPYABLE (PropertyProxy)
};
