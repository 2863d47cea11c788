#include "services/CheckVersionOnlineThread.h"

#include "engine/TidewarpAudioProcessor.h"
#include "services/ProcessLauncher.h"

#include <cctype>
#include <cstring>
#include <map>
#include <utility>

namespace
{
    juce::CriticalSection& latestVersionLock()
    {
        static juce::CriticalSection lock;
        return lock;
    }

    std::string& latestVersionText()
    {
        static std::string text;
        return text;
    }

    std::shared_ptr<EventAggregator> aggregatorOf (TidewarpAudioProcessor* owner)
    {
        return owner != nullptr ? owner->getEventAggregator() : nullptr;
    }

    // Strings and numbers are taken in their text form; anything else counts as absent.
    std::string textOf (const juce::var& value)
    {
        if (value.isString() || value.isInt() || value.isInt64() || value.isDouble())
            return value.toString().toStdString();
        return {};
    }

    bool startsWithIgnoringCase (const std::string& text, const char* prefix)
    {
        const auto length = std::strlen (prefix);
        return text.size() >= length && juce::String (text.substr (0, length)).equalsIgnoreCase (prefix);
    }

    bool isHostCharacter (char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || c == '-' || c == '.';
    }
}

CheckVersionOnlineThread::CheckVersionOnlineThread (TidewarpAudioProcessor* owner)
    : CheckVersionOnlineThread (aggregatorOf (owner))
{
}

CheckVersionOnlineThread::CheckVersionOnlineThread (std::shared_ptr<EventAggregator> aggregatorToUse,
                                                    NetworkAddresses addressesToUse,
                                                    UrlLauncher launcherToUse)
    : BasicNetworkThread ("list preset thread", std::move (aggregatorToUse), std::move (addressesToUse)),
      launcher (launcherToUse ? std::move (launcherToUse) : UrlLauncher (&CheckVersionOnlineThread::openInDefaultBrowser))
{
}

CheckVersionOnlineThread::~CheckVersionOnlineThread()
{
    // The run uses this object's members: it must have ended before they go.
    stopAndWait();
}

void CheckVersionOnlineThread::run()
{
    waitForRequestSlot();

    if (exitRequested())
        return;

    // Each run starts from nothing, so a failed run never acts on an earlier reply.
    NetworkReply reply;

    try
    {
        if (! isInternetReachable())
            return;

        const std::map<std::string, std::string> parameters {
            { "softwareVersion", productVersion },
            { "hostDataString", hostDescription() }
        };

        reply = postWithParameters (getAddresses().versionService, parameters);
    }
    catch (...)
    {
        reply = {};
    }

    {
        const juce::ScopedLock guard (replyLock);
        lastReply = reply;
    }

    markRequest();

    if (getAggregator() == nullptr || ! reply.ok || exitRequested())
        return;

    // Nothing may escape the thread: an exception leaving run() ends the host.
    try
    {
        handleServerReply (reply.body, getAggregator().get());
    }
    catch (...)
    {
    }
}

NetworkReply CheckVersionOnlineThread::getLastReply() const
{
    const juce::ScopedLock guard (replyLock);
    return lastReply;
}

void CheckVersionOnlineThread::handleServerReply (const std::string& body, EventAggregator* aggregatorToPost)
{
    // JUCE's parser recurses once per level and reads UTF-8 without bounds checks on
    // broken sequences: refuse such text before it gets there.
    if (! juce::CharPointer_UTF8::isValidString (body.data(), (int) body.size())
        || ! isNestingWithinLimit (body, maxJsonDepth))
        return;

    const auto json = juce::JSON::parse (juce::String::fromUTF8 (body.data(), (int) body.size()));

    const auto url = textOf (json.getProperty ("open_url", {}));

    if (! url.empty() && isOpenableWebAddress (url) && launcher)
        launcher (url);

    const auto version = textOf (json.getProperty ("latest_version", {}));

    if (version.empty())
        return;

    setLatestVersion (version);

    const std::string ownVersion (productVersion);

    if (version == ownVersion.substr (0, ownVersion.size() - 2) || aggregatorToPost == nullptr)
        return;

    // Off the message thread a post is dropped while a delivery elsewhere holds the event
    // lock. This thread is no audio thread: rather than lose the one notice a check gives,
    // it tries again until the delivery in the way is over (deliveries always end) or the
    // thread is asked to stop, which also ends the pause between tries.
    while (! aggregatorToPost->post (EventIds::newerVersionAvailable, 0, false))
        if (exitRequested() || wait (noticeRetryMs))
            break;
}

std::string CheckVersionOnlineThread::latestVersion()
{
    const juce::ScopedLock guard (latestVersionLock());
    return latestVersionText();
}

void CheckVersionOnlineThread::setLatestVersion (const std::string& text)
{
    const juce::ScopedLock guard (latestVersionLock());
    latestVersionText() = text;
}

bool CheckVersionOnlineThread::isNestingWithinLimit (const std::string& text, int maxDepth)
{
    int depth = 0;
    char quote = 0;       // the quote of the string being read, 0 outside strings
    bool escaped = false;

    for (const char c : text)
    {
        if (quote != 0)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')   // JUCE reads both kinds of string
        {
            quote = c;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > maxDepth)
                return false;
        }
        else if ((c == ']' || c == '}') && depth > 0)
        {
            --depth;
        }
    }

    return true;
}

bool CheckVersionOnlineThread::isOpenableWebAddress (const std::string& address)
{
    if (address.empty() || address.size() > maxUrlLength)
        return false;

    // Printable ASCII only, and nothing a shell or a quoting mistake could act on.
    static constexpr const char* forbidden = "\"'`\\$;&|<>(){}!*";

    for (const char c : address)
    {
        const auto code = (unsigned char) c;

        if (code <= 0x20 || code >= 0x7f || std::strchr (forbidden, c) != nullptr)
            return false;
    }

    std::size_t hostStart = 0;

    if (startsWithIgnoringCase (address, "https://"))
        hostStart = 8;
    else if (startsWithIgnoringCase (address, "http://"))
        hostStart = 7;
    else
        return false;

    const auto authorityEnd = address.find_first_of ("/?#", hostStart);
    auto authority = address.substr (hostStart, authorityEnd == std::string::npos ? std::string::npos
                                                                                   : authorityEnd - hostStart);

    // A user part ("who@") hides the real host from a reader: not opened.
    if (authority.find ('@') != std::string::npos)
        return false;

    std::string host = authority;
    std::string port;

    if (! authority.empty() && authority.front() == '[')
    {
        const auto close = authority.find (']');

        if (close == std::string::npos || close == 1)
            return false;

        for (std::size_t i = 1; i < close; ++i)
        {
            const char c = authority[i];

            if (! (std::isxdigit ((unsigned char) c) || c == ':' || c == '.'))
                return false;
        }

        const auto rest = authority.substr (close + 1);

        if (! rest.empty())
        {
            if (rest.front() != ':')
                return false;
            port = rest.substr (1);

            if (port.empty())
                return false;
        }

        host = authority.substr (0, close + 1);
    }
    else
    {
        const auto colon = authority.find (':');

        if (colon != std::string::npos)
        {
            host = authority.substr (0, colon);
            port = authority.substr (colon + 1);

            if (port.empty())
                return false;
        }

        if (host.empty())
            return false;

        for (const char c : host)
            if (! isHostCharacter (c))
                return false;

        if (host.front() == '.' || host.front() == '-')
            return false;
    }

    if (port.size() > 5)
        return false;

    for (const char c : port)
        if (c < '0' || c > '9')
            return false;

    return true;
}

int CheckVersionOnlineThread::openInDefaultBrowser (const std::string& address)
{
    if (! isOpenableWebAddress (address))
        return -1;

    // Never through a shell: xdg-open receives the address as its one argument. The shared
    // launcher collects it when it ends, so no opener is left behind as a zombie.
    return ProcessLauncher::getShared().start ({ "xdg-open", address });
}
