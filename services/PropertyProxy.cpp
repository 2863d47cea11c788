#include "services/PropertyProxy.h"

#include "services/UntrustedXml.h"

#include <cstring>
#include <limits>

#include <unistd.h>

namespace
{
    juce::PropertiesFile* sharedFile = nullptr;
    int storeCount = 0;

    // The inter-process lock is a file in a folder every user shares, so its name
    // carries the user id: two users never block each other.
    juce::InterProcessLock& processLock()
    {
        static juce::InterProcessLock lock ("propertyFileLock_" + juce::String ((int) getuid()));
        return lock;
    }

    juce::PropertiesFile::Options optionsFor (const std::string& applicationName)
    {
        juce::PropertiesFile::Options options;
        options.applicationName = applicationName;
        options.folderName = applicationName;
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
        options.commonToAllUsers = false;
        options.ignoreCaseOfKeyNames = false;
        options.doNotSave = false;
        options.millisecondsBeforeSaving = 3000;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        options.processLock = &processLock();
        return options;
    }
}

juce::CriticalSection& PropertyProxy::getSettingsLock() noexcept
{
    static juce::CriticalSection lock;
    return lock;
}

bool PropertyProxy::isReadableSettingsFile (const juce::File& file)
{
    if (! file.existsAsFile())
        return ! file.exists();   // a folder in its place is not a settings file

    const auto size = file.getSize();
    if (size <= 0)
        return true;
    if (size > maxSettingsFileBytes)
        return false;

    juce::MemoryBlock contents;
    if (! file.loadFileAsData (contents))
        return false;

    // JUCE's binary form starts with its magic number and reads its entries safely;
    // anything else goes to the XML parser, which must only ever see a plain tree.
    const auto* bytes = static_cast<const char*> (contents.getData());
    if (contents.getSize() >= 4)
    {
        const auto magic = juce::ByteOrder::littleEndianInt (bytes);
        if (magic == binaryMagic || magic == compressedBinaryMagic)
            return true;
    }

    size_t start = 0;
    while (start < contents.getSize() && (bytes[start] == ' ' || bytes[start] == '\t' || bytes[start] == '\r'
                                          || bytes[start] == '\n'))
        ++start;
    if (contents.getSize() - start >= 5 && std::memcmp (bytes + start, "<?xml", 5) == 0)
    {
        // The declaration is the one processing instruction a settings file has.
        const auto* close = static_cast<const char*> (std::memchr (bytes + start, '>', contents.getSize() - start));
        if (close == nullptr)
            return false;
        start = (size_t) (close + 1 - bytes);
    }
    return UntrustedXml::isPlainElementTree (bytes + start, contents.getSize() - start);
}

juce::File PropertyProxy::settingsFileFor (const std::string& applicationName)
{
    const juce::String appName (applicationName);
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile (appName)
        .getChildFile (appName + ".settings");
}

PropertyProxy::PropertyProxy (std::string applicationName)
    : name (std::move (applicationName))
{
    const juce::ScopedLock guard (getSettingsLock());

    if (sharedFile == nullptr)
    {
        // A file that JUCE's reader could choke on (hang, deep recursion) is moved aside and
        // the settings start afresh; the user's old file stays next to the new one.
        const auto path = settingsFileFor (name);
        if (! isReadableSettingsFile (path) && path.existsAsFile())
            path.moveFileTo (path.withFileExtension (".unreadable"));

        sharedFile = new juce::PropertiesFile (path, optionsFor (name));
        storeCount = 1;
    }
    else
    {
        ++storeCount;
    }

    file = sharedFile;
}

PropertyProxy::~PropertyProxy()
{
    const juce::ScopedLock guard (getSettingsLock());

    if (--storeCount <= 0)
    {
        storeCount = 0;
        delete sharedFile;   // writes what is still unsaved
        sharedFile = nullptr;
    }
}

void PropertyProxy::setValue (const juce::String& key, const juce::var& value)
{
    const juce::ScopedLock guard (getSettingsLock());
    file->setValue (key, value);

    const juce::ScopedLock fileGuard (file->getLock());
    if (file->needsToBeSaved())
        file->save();
}

int PropertyProxy::getIntValue (const juce::String& key, int defaultValue)
{
    juce::String text;
    {
        const juce::ScopedLock guard (getSettingsLock());
        if (! file->containsKey (key))
            return defaultValue;
        text = file->getValue (key);
    }
    return parseIntSetting (text, defaultValue);
}

bool PropertyProxy::getBoolValue (const juce::String& key, bool defaultValue)
{
    return getIntValue (key, defaultValue ? 1 : 0) != 0;
}

int PropertyProxy::parseIntSetting (const juce::String& text, int defaultValue) noexcept
{
    // The file is outside input: a value without leading digits, or one that does not fit
    // an int, reads as the default instead of wrapping into some other setting.
    auto p = text.getCharPointer();
    while (p.isWhitespace())
        ++p;

    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = (p.getAndAdvance() == '-');

    if (! p.isDigit())
        return defaultValue;

    long long value = 0;
    while (p.isDigit())
    {
        value = value * 10 + (long long) (p.getAndAdvance() - '0');
        if (value > (long long) std::numeric_limits<int>::max() + 1)
            return defaultValue;
    }

    value = negative ? -value : value;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return defaultValue;
    return (int) value;
}

juce::String PropertyProxy::getValue (const juce::String& key, const juce::String& defaultValue)
{
    const juce::ScopedLock guard (getSettingsLock());
    return file->getValue (key, defaultValue);
}

bool PropertyProxy::containsKey (const juce::String& key)
{
    const juce::ScopedLock guard (getSettingsLock());
    return file->containsKey (key);
}

bool PropertyProxy::save()
{
    const juce::ScopedLock guard (getSettingsLock());
    return file->save();
}

bool PropertyProxy::saveIfNeeded()
{
    const juce::ScopedLock guard (getSettingsLock());
    return file->saveIfNeeded();
}

bool PropertyProxy::reload()
{
    const juce::ScopedLock guard (getSettingsLock());
    return file->reload();
}

std::string PropertyProxy::getSettingsFolder() const
{
    return file->getFile().getParentDirectory().getFullPathName().toStdString();
}

void PropertyProxy::changeListenerCallback (juce::ChangeBroadcaster*)
{
    sendChangeMessage();
}
