#pragma once

#include "services/BasicNetworkThread.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

class TidewarpAudioProcessor;

/** The online version check: one check each time the thread is started.

    Tests that the Internet can be reached, POSTs the product, host and version to the
    version service and reads its JSON reply: a "latest_version" other than this
    version's is stored as the process-wide `latestVersion` and announced as event 1021
    on the owner's event bus (delivered on this thread); an "open_url" that is a plain
    web address is opened in the user's browser. Failures end the check silently.
*/
class CheckVersionOnlineThread : public BasicNetworkThread
{
public:
    /** Opens a checked web address; tests substitute one that only records it. */
    using UrlLauncher = std::function<void (const std::string&)>;

    /** Takes the owner's event aggregator, which the owner creates first. */
    explicit CheckVersionOnlineThread (TidewarpAudioProcessor* owner);

    CheckVersionOnlineThread (std::shared_ptr<EventAggregator> aggregatorToUse,
                              NetworkAddresses addressesToUse = {},
                              UrlLauncher launcherToUse = {});

    ~CheckVersionOnlineThread() override;

    void run() override;

    /** Acts on a reply body: opens "open_url" when it is safe, stores "latest_version"
        and posts event 1021 when it differs from this version. */
    void handleServerReply (const std::string& body, EventAggregator* aggregatorToPost);

    /** A copy of the reply of the last run (not ok when that run failed). */
    NetworkReply getLastReply() const;

    /** The latest version text last received by any instance, empty until then. */
    static std::string latestVersion();

    /** Only an http or https address with a host, of printable characters without
        blanks, quotes or shell characters, and not too long, is ever opened. */
    static bool isOpenableWebAddress (const std::string& address);

    /** False when the text nests arrays or objects deeper than maxDepth. */
    static bool isNestingWithinLimit (const std::string& text, int maxDepth);

    /** Starts xdg-open with the address as its one argument (no shell is involved), once
        the address has passed `isOpenableWebAddress`; the opener is collected when it ends.
        Returns the opener's process id, or -1 when nothing was started. */
    static int openInDefaultBrowser (const std::string& address);

    static constexpr const char* productVersion = "1.6.0";
    static constexpr int maxJsonDepth = 32;
    static constexpr std::size_t maxUrlLength = 2048;

    /** The pause before the notice tries again for an event lock busy with a delivery. */
    static constexpr int noticeRetryMs = 20;

private:
    UrlLauncher launcher;
    mutable juce::CriticalSection replyLock;
    NetworkReply lastReply;

    static void setLatestVersion (const std::string& text);

    JUCE_DECLARE_NON_COPYABLE (CheckVersionOnlineThread)
};
