#pragma once

#include "services/EventAggregator.h"
#include "services/NetworkEndpoints.h"
#include "services/NetworkReply.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>

/** Base of the plug-in's network threads.

    Spaces the requests of every network thread in the process at least a second
    apart, makes the POST requests and reads their replies. Replies come from outside
    and are treated as such: they are read in small chunks up to a hard size limit,
    under connection and whole-request time-outs, and a request in flight is cancelled
    as soon as the thread is asked to stop, so the thread always ends by itself in
    bounded time. Nothing here ever kills the thread.
*/
class BasicNetworkThread : public juce::Thread
{
public:
    BasicNetworkThread (const juce::String& nameOfThread,
                        std::shared_ptr<EventAggregator> aggregatorToUse,
                        NetworkAddresses addressesToUse);

    /** Asks the thread to stop and waits until it has. */
    ~BasicNetworkThread() override;

    /** Asks the thread to stop: sets the exit flag, wakes a wait for the request slot
        and cancels a request in flight. Any thread; the run then returns promptly. */
    void signalExit();

    bool exitRequested() const noexcept;

    /** Waits until a second has passed since the last request of any network thread of
        the process; the wait ends early when the thread is asked to stop. */
    void waitForRequestSlot();

    /** Records now as the time of the last request, without waiting. */
    static void markRequest();

    /** Wall-clock milliseconds of the last request of any network thread, 0 before any. */
    static juce::int64 getLastRequestTime();

    /** True when a POST without parameters to the reachability probe could be made. */
    bool isInternetReachable();

    /** POSTs the product parameter and then the map's pairs (ascending by name),
        form-encoded, to the address (the default server when it is empty). */
    NetworkReply postWithParameters (const std::string& address,
                                     const std::map<std::string, std::string>& parameters);

    /** Host, library version, operating system and the process's pointer width. */
    static std::string hostDescription();

    const NetworkAddresses& getAddresses() const noexcept { return addresses; }

    /** Points the thread at other addresses (tests use loopback ones). Only between runs,
        from the thread that starts it: while a run is going on nothing changes and the
        answer is false. */
    bool setAddresses (NetworkAddresses newAddresses);

    static constexpr const char* productName = "Tidewarp";

protected:
    /** Signals and waits until run has returned. A derived class calls this first in its
        destructor, before the members its run uses are gone. */
    void stopAndWait();

    const std::shared_ptr<EventAggregator>& getAggregator() const noexcept { return aggregator; }

private:
    struct RawReply
    {
        bool opened = false;      // the request was made and answered
        bool complete = false;    // the whole reply arrived, within the limits
        std::string data;         // grows geometrically: appending chunk by chunk stays linear
    };

    RawReply post (const juce::URL& url);

    std::atomic<bool> exitFlag { false };
    std::shared_ptr<EventAggregator> aggregator;
    NetworkAddresses addresses;

    juce::CriticalSection requestLock;            // guards currentRequest
    juce::WebInputStream* currentRequest = nullptr;

    JUCE_DECLARE_NON_COPYABLE (BasicNetworkThread)
};
