#include "services/BasicNetworkThread.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace
{
    // Shared by every network thread of the process.
    juce::CriticalSection& requestTimeLock()
    {
        static juce::CriticalSection lock;
        return lock;
    }

    juce::int64 lastRequestTime = 0;

    juce::int64 nowMillis()
    {
        return juce::Time::getCurrentTime().toMilliseconds();
    }

    // JUCE's curl stream moves its whole buffer down after every read, so few large
    // reads are much cheaper than many small ones. The time limits do not depend on it:
    // the deadline below and an exit request cancel a read wherever it blocks.
    constexpr int readChunkBytes = 16384;

    // Cancels a request when its whole-request time runs out, wherever the reading
    // thread is blocked (inside JUCE's connect or read, which curl's own time-outs
    // only bound for stalled transfers, not for slow ones).
    class RequestDeadline
    {
    public:
        RequestDeadline (std::chrono::steady_clock::time_point deadline, std::function<void()> onExpiry)
        {
            watchdog = std::thread ([this, deadline, expire = std::move (onExpiry)] {
                std::unique_lock<std::mutex> lock (mutex);

                if (woken.wait_until (lock, deadline, [this] { return finished; }))
                    return;

                expired = true;
                lock.unlock();
                expire();
            });
        }

        ~RequestDeadline()
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                finished = true;
            }

            woken.notify_all();
            watchdog.join();
        }

        bool hasExpired()
        {
            const std::lock_guard<std::mutex> lock (mutex);
            return expired;
        }

    private:
        std::mutex mutex;
        std::condition_variable woken;
        bool finished = false;
        bool expired = false;
        std::thread watchdog;

        JUCE_DECLARE_NON_COPYABLE (RequestDeadline)
    };

    class ExitCheck : public juce::WebInputStream::Listener
    {
    public:
        explicit ExitCheck (const BasicNetworkThread& threadToWatch) : thread (threadToWatch) {}

        bool postDataSendProgress (juce::WebInputStream&, int, int) override
        {
            return ! thread.exitRequested();
        }

    private:
        const BasicNetworkThread& thread;
    };
}

BasicNetworkThread::BasicNetworkThread (const juce::String& nameOfThread,
                                        std::shared_ptr<EventAggregator> aggregatorToUse,
                                        NetworkAddresses addressesToUse)
    : juce::Thread (nameOfThread),
      aggregator (std::move (aggregatorToUse)),
      addresses (std::move (addressesToUse))
{
}

BasicNetworkThread::~BasicNetworkThread()
{
    stopAndWait();
}

void BasicNetworkThread::signalExit()
{
    exitFlag.store (true);
    signalThreadShouldExit();
    notify();

    const juce::ScopedLock guard (requestLock);

    if (currentRequest != nullptr)
        currentRequest->cancel();
}

bool BasicNetworkThread::exitRequested() const noexcept
{
    return exitFlag.load() || threadShouldExit();
}

void BasicNetworkThread::stopAndWait()
{
    signalExit();

    // Every wait and every request of the run watches the exit flag, so this returns
    // within about a second; the thread is never stopped by force.
    waitForThreadToExit (-1);
}

void BasicNetworkThread::waitForRequestSlot()
{
    juce::int64 elapsed = 0;

    {
        const juce::ScopedLock guard (requestTimeLock());
        const auto now = nowMillis();
        elapsed = now - lastRequestTime;
        lastRequestTime = now;
    }

    // A clock set back (negative elapsed) waits for nothing.
    if (elapsed >= 0 && elapsed < 1000 && ! exitRequested())
        wait ((int) (1001 - elapsed));
}

void BasicNetworkThread::markRequest()
{
    const juce::ScopedLock guard (requestTimeLock());
    lastRequestTime = nowMillis();
}

juce::int64 BasicNetworkThread::getLastRequestTime()
{
    const juce::ScopedLock guard (requestTimeLock());
    return lastRequestTime;
}

std::string BasicNetworkThread::hostDescription()
{
    // The process's own pointer width: on Linux there is no 32-bit-on-64-bit layer to
    // ask about, so this is what the process itself runs as.
    const auto bits = (int) (sizeof (void*) * 8);

    const juce::String text = juce::String (juce::PluginHostType().getHostDescription())
                            + " " + juce::SystemStats::getJUCEVersion()
                            + " " + juce::SystemStats::getOperatingSystemName()
                            + " " + juce::String (bits) + " bits";
    return text.toStdString();
}

BasicNetworkThread::RawReply BasicNetworkThread::post (const juce::URL& url)
{
    RawReply reply;

    if (exitRequested())
        return reply;

    juce::WebInputStream stream (url, true);
    stream.withConnectionTimeout (addresses.connectionTimeoutMs);

    {
        const juce::ScopedLock guard (requestLock);

        if (exitRequested())
            return reply;

        currentRequest = &stream;
    }

    struct Unregister
    {
        BasicNetworkThread& owner;
        ~Unregister()
        {
            const juce::ScopedLock guard (owner.requestLock);
            owner.currentRequest = nullptr;
        }
    } unregister { *this };

    const auto deadline = std::chrono::steady_clock::now()
                        + std::chrono::milliseconds (juce::jmax (0, addresses.requestTimeoutMs));

    // Ends before the stream is unregistered and destroyed (declared after both).
    RequestDeadline requestDeadline (deadline, [this] {
        const juce::ScopedLock guard (requestLock);

        if (currentRequest != nullptr)
            currentRequest->cancel();
    });

    ExitCheck exitCheck (*this);

    if (! stream.connect (&exitCheck) || stream.isError() || exitRequested())
        return reply;

    reply.opened = true;

    std::vector<char> chunk ((std::size_t) readChunkBytes);

    for (;;)
    {
        if (exitRequested() || std::chrono::steady_clock::now() > deadline)
            return reply;

        const auto room = NetworkEndpoints::maxReplyBytes - (int) reply.data.size();

        if (room <= 0)
            return reply;   // too long: never complete

        const auto numRead = stream.read (chunk.data(), juce::jmin (room, readChunkBytes));

        if (numRead <= 0)
            break;

        reply.data.append (chunk.data(), (std::size_t) numRead);
    }

    // A reply cut short by an error, a cancel or the deadline is not a reply.
    reply.complete = ! stream.isError() && ! exitRequested() && ! requestDeadline.hasExpired();
    return reply;
}

bool BasicNetworkThread::setAddresses (NetworkAddresses newAddresses)
{
    if (isThreadRunning())
        return false;
    addresses = std::move (newAddresses);
    return true;
}

bool BasicNetworkThread::isInternetReachable()
{
    return post (juce::URL (juce::String::fromUTF8 (addresses.reachabilityProbe.c_str()))).opened;
}

NetworkReply BasicNetworkThread::postWithParameters (const std::string& address,
                                                     const std::map<std::string, std::string>& parameters)
{
    NetworkReply reply;
    reply.ok = true;

    const auto& target = address.empty() ? addresses.defaultServer : address;
    juce::URL url (juce::String::fromUTF8 (target.c_str()));

    if (url.toString (false).isEmpty())
    {
        reply.ok = false;
        return reply;
    }

    const auto productParameter = juce::String (productName).toLowerCase();
    url = url.withParameter (productParameter, productParameter);

    for (const auto& [name, value] : parameters)
        url = url.withParameter (juce::String::fromUTF8 (name.c_str()), juce::String::fromUTF8 (value.c_str()));

    const auto raw = post (url);
    const auto size = raw.data.size();

    if (! raw.opened || ! raw.complete || size == 0 || size >= (size_t) NetworkEndpoints::maxReplyBytes)
    {
        reply.ok = false;
        return reply;
    }

    reply.body.assign (raw.data.c_str(), strnlen (raw.data.c_str(), size));
    return reply;
}
