#include "services/CheckVersionOnlineThread.h"
#include "services/ProcessLauncher.h"

#include "LoopbackHttpServer.h"
#include "support/ChildProcessProbe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
    class VersionEvents : public EventListener
    {
    public:
        explicit VersionEvents (std::shared_ptr<EventAggregator> bus) : EventListener (std::move (bus))
        {
            subscribe (EventIds::newerVersionAvailable);
        }

        ~VersionEvents() override { unsubscribeAll(); }

        void onEvent (int eventId, int value) override
        {
            const std::lock_guard<std::mutex> guard (mutex);
            received.push_back ({ eventId, value });
        }

        std::vector<std::pair<int, int>> get() const
        {
            const std::lock_guard<std::mutex> guard (mutex);
            return received;
        }

    private:
        mutable std::mutex mutex;
        std::vector<std::pair<int, int>> received;
    };

    struct Launches
    {
        std::mutex mutex;
        std::vector<std::string> urls;

        CheckVersionOnlineThread::UrlLauncher launcher()
        {
            return [this] (const std::string& url) {
                const std::lock_guard<std::mutex> guard (mutex);
                urls.push_back (url);
            };
        }
    };

    constexpr const char* versionPath = "/api/tidewarp";

    // By default the time-outs are longer than any test may run, so that however slowly
    // the machine schedules the threads, only a test whose subject they are trips them.
    constexpr int neverMs = 30 * 60 * 1000;

    NetworkAddresses loopbackAddresses (const LoopbackHttpServer& server, int connectionMs = neverMs, int requestMs = neverMs)
    {
        NetworkAddresses addresses;
        addresses.versionService = server.url (versionPath);
        addresses.reachabilityProbe = server.url ("/");
        addresses.defaultServer = server.url ("/tidewarp");
        addresses.connectionTimeoutMs = connectionMs;
        addresses.requestTimeoutMs = requestMs;
        return addresses;
    }

    // Replies for the probe at "/" and the given response for every other path.
    LoopbackHttpServer::Handler serviceAnswering (LoopbackHttpServer::Response response)
    {
        return [response] (const LoopbackHttpServer::Request& request) {
            if (request.path == "/")
                return LoopbackHttpServer::Response { LoopbackHttpServer::Mode::reply, "<html>ok</html>" };
            return response;
        };
    }

    // The form fields of a request body, in order, decoded.
    std::vector<std::pair<std::string, std::string>> formFields (const std::string& body)
    {
        std::vector<std::pair<std::string, std::string>> fields;
        juce::StringArray pairs;
        pairs.addTokens (juce::String (body), "&", "");

        for (const auto& pair : pairs)
            fields.emplace_back (juce::URL::removeEscapeChars (pair.upToFirstOccurrenceOf ("=", false, false)).toStdString(),
                                 juce::URL::removeEscapeChars (pair.fromFirstOccurrenceOf ("=", false, false)).toStdString());
        return fields;
    }

    // Sets latestVersion to a known text without announcing anything.
    void primeLatestVersion (CheckVersionOnlineThread& thread, const std::string& text)
    {
        thread.handleServerReply ("{\"latest_version\": \"" + text + "\"}", nullptr);
        ASSERT_EQ (CheckVersionOnlineThread::latestVersion(), text);
    }

    // Lets a second pass since the last request of the process, so a run starts at once.
    void waitForFreeRequestSlot()
    {
        const auto elapsed = juce::Time::getCurrentTime().toMilliseconds() - BasicNetworkThread::getLastRequestTime();
        if (elapsed >= 0 && elapsed < 1001)
            juce::Thread::sleep ((int) (1001 - elapsed));
    }

    class VersionCheckTest : public ::testing::Test
    {
    protected:
        static void SetUpTestSuite()
        {
            // Loopback requests must never be routed through a proxy.
            setenv ("no_proxy", "127.0.0.1,localhost", 1);
            setenv ("NO_PROXY", "127.0.0.1,localhost", 1);
        }

        std::shared_ptr<EventAggregator> bus = std::make_shared<EventAggregator> ("version test");
        VersionEvents events { bus };
        Launches launches;
    };
}

//==============================================================================
struct ReplyCase
{
    const char* name;
    LoopbackHttpServer::Mode mode;
    std::string body;
    bool replyOk;
    std::string latestAfter;     // "" = left as it was
    bool announces;
    std::string opened;          // "" = nothing opened
};

TEST_F (VersionCheckTest, RepliesAreReadAndInterpretedByTheRules)
{
    using Mode = LoopbackHttpServer::Mode;
    const std::string exactlyBelowLimit = "{\"latest_version\":\"1.7\"}" + std::string (1048575 - 24, ' ');
    const std::string atLimit = exactlyBelowLimit + " ";
    const std::string deep = "{\"latest_version\":\"1.7\",\"x\":" + std::string (100000, '[') + std::string (100000, ']') + "}";
    const std::string shallow = "{\"latest_version\":\"1.7\",\"x\":[[[{\"y\":[1]}]]]}";
    const std::string hiddenDeep = "{\"a\":'\"',\"latest_version\":\"1.7\",\"x\":" + std::string (5000, '[') + std::string (5000, ']') + "}";

    const std::vector<ReplyCase> cases {
        { "same version, short form",  Mode::reply, R"({"latest_version":"1.6"})",   true,  "1.6",   false, "" },
        { "same version, long form",   Mode::reply, R"({"latest_version":"1.6.0"})", true,  "1.6.0", true,  "" },
        { "newer version",             Mode::reply, R"({"latest_version":"1.7"})",   true,  "1.7",   true,  "" },
        { "version as a number",       Mode::reply, R"({"latest_version":1.7})",     true,  "1.7",   true,  "" },
        { "version missing",           Mode::reply, R"({"other":"1.7"})",            true,  "",      false, "" },
        { "version empty",             Mode::reply, R"({"latest_version":""})",      true,  "",      false, "" },
        { "version not a text",        Mode::reply, R"({"latest_version":{"v":1}})", true,  "",      false, "" },
        { "not JSON",                  Mode::reply, "latest_version=1.7",            true,  "",      false, "" },
        { "empty reply",               Mode::reply, "",                              false, "",      false, "" },
        { "text ends at a zero byte",  Mode::reply, std::string ("{\"latest_version\":\"1.8\"}\0{[[[", 29), true, "1.8", true, "" },
        { "https page to open",        Mode::reply, R"({"open_url":"https://www.fenkaudio.com/news?from=1.6"})", true, "", false,
                                                    "https://www.fenkaudio.com/news?from=1.6" },
        { "http page and a version",   Mode::reply, R"({"open_url":"http://127.0.0.1:8080/a","latest_version":"2.0"})", true, "2.0", true,
                                                    "http://127.0.0.1:8080/a" },
        { "file address",              Mode::reply, R"({"open_url":"file:///etc/passwd"})",          true, "", false, "" },
        { "javascript address",        Mode::reply, R"x({"open_url":"javascript:alert(1)"})x",         true, "", false, "" },
        { "shell characters",          Mode::reply, R"({"open_url":"https://a.com/\";rm -rf ~;\""})", true, "", false, "" },
        { "command substitution",      Mode::reply, R"x({"open_url":"https://a.com/$(reboot)"})x",     true, "", false, "" },
        { "1048575 bytes",             Mode::reply, exactlyBelowLimit,               true,  "1.7",   true,  "" },
        { "1048576 bytes",             Mode::reply, atLimit,                         false, "",      false, "" },
        { "endless body",              Mode::endless, "",                            false, "",      false, "" },
        { "deeply nested JSON",        Mode::reply, deep,                            true,  "",      false, "" },
        { "nesting hidden in a string",Mode::reply, hiddenDeep,                      true,  "",      false, "" },
        { "moderate nesting",          Mode::reply, shallow,                         true,  "1.7",   true,  "" },
    };

    std::mutex responseMutex;
    LoopbackHttpServer::Response current;
    LoopbackHttpServer server ([&] (const LoopbackHttpServer::Request&) {
        const std::lock_guard<std::mutex> guard (responseMutex);
        return current;
    });

    CheckVersionOnlineThread thread (bus, loopbackAddresses (server), launches.launcher());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        {
            const std::lock_guard<std::mutex> guard (responseMutex);
            current = { c.mode, c.body };
        }

        primeLatestVersion (thread, "0.1-before");
        const auto eventsBefore = events.get().size();
        launches.urls.clear();

        const auto reply = thread.postWithParameters (server.url (versionPath), {});
        EXPECT_EQ (reply.ok, c.replyOk);

        if (! reply.ok)
        {
            EXPECT_TRUE (reply.body.empty());
            continue;
        }

        thread.handleServerReply (reply.body, bus.get());

        EXPECT_EQ (CheckVersionOnlineThread::latestVersion(), c.latestAfter.empty() ? "0.1-before" : c.latestAfter);
        const auto received = events.get();
        ASSERT_EQ (received.size() - eventsBefore, c.announces ? 1u : 0u);
        if (c.announces)
        {
            EXPECT_EQ (received.back(), std::make_pair (EventIds::newerVersionAvailable, 0));
        }
        EXPECT_EQ (launches.urls, c.opened.empty() ? std::vector<std::string> {} : std::vector<std::string> { c.opened });
    }
}

TEST_F (VersionCheckTest, StalledServerGivesNoReply)
{
    LoopbackHttpServer server (serviceAnswering ({ LoopbackHttpServer::Mode::stall, "" }));
    CheckVersionOnlineThread thread (bus, loopbackAddresses (server, 1000), launches.launcher());

    const auto reply = thread.postWithParameters (server.url (versionPath), {});
    EXPECT_FALSE (reply.ok);
    EXPECT_EQ (server.getRequests().size(), 1u);
}

TEST_F (VersionCheckTest, ReplyStillArrivingAtTheRequestTimeLimitIsDropped)
{
    // Fast enough that curl's low-speed guard never fires: only the whole-request limit
    // ends it. Without that limit the server would go on for half a minute and then
    // close, and the reply would count as complete.
    LoopbackHttpServer server (serviceAnswering ({ LoopbackHttpServer::Mode::trickle, "" }));
    CheckVersionOnlineThread thread (bus, loopbackAddresses (server, 1000, 1500), launches.launcher());

    const auto reply = thread.postWithParameters (server.url (versionPath), {});
    EXPECT_FALSE (reply.ok);
    EXPECT_TRUE (reply.body.empty());
}

TEST (VersionCheckAddresses, OnlyPlainWebAddressesWithAHostAreOpenable)
{
    struct Case { std::string address; bool openable; };
    const std::vector<Case> cases {
        { "https://www.fenkaudio.com/", true },
        { "http://fenkaudio.com", true },
        { "HTTPS://fenkaudio.com:443/path/x.html?a=1#top", true },
        { "http://[::1]:8080/", true },
        { "https://", false },
        { "https:///path", false },
        { "https://:80/", false },
        { "https://host:/", false },
        { "https://host:80a/", false },
        { "https://user@host/", false },
        { "https://-host/", false },
        { "ftp://fenkaudio.com/", false },
        { "file:///etc/passwd", false },
        { "javascript:alert(1)", false },
        { "fenkaudio.com", false },
        { "https://a.com/with space", false },
        { "https://a.com/tab\there", false },
        { "https://a.com/\nnext", false },
        { "https://a.com/\"quoted\"", false },
        { "https://a.com/'single'", false },
        { "https://a.com/`id`", false },
        { "https://a.com/$HOME", false },
        { "https://a.com/;ls", false },
        { "https://a.com/a|b", false },
        { "https://a.com/a&b", false },
        { "https://a.com/a>b", false },
        { "https://a.com/\\x", false },
        { "https://b\xc3\xa4r.com/", false },
        { "https://a.com/" + std::string (CheckVersionOnlineThread::maxUrlLength - 14, 'x'), true },
        { "https://a.com/" + std::string (CheckVersionOnlineThread::maxUrlLength - 13, 'x'), false },
        { "", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (CheckVersionOnlineThread::isOpenableWebAddress (c.address), c.openable) << c.address;
}

TEST_F (VersionCheckTest, RunSendsTheExactRequestAndAnnouncesANewerVersion)
{
    std::mutex responseMutex;
    std::string serviceBody = R"({"latest_version":"1.7"})";
    LoopbackHttpServer server ([&] (const LoopbackHttpServer::Request& request) {
        const std::lock_guard<std::mutex> guard (responseMutex);
        return LoopbackHttpServer::Response { LoopbackHttpServer::Mode::reply, request.path == "/" ? "ok" : serviceBody };
    });
    CheckVersionOnlineThread thread (bus, loopbackAddresses (server), launches.launcher());
    primeLatestVersion (thread, "0.1-before");

    thread.startThread (juce::Thread::Priority::low);
    thread.waitForThreadToExit (-1);   // a run that never ends shows as the time-out

    const auto requests = server.getRequests();
    ASSERT_EQ (requests.size(), 2u);

    EXPECT_EQ (requests[0].method, "POST");
    EXPECT_EQ (requests[0].path, "/");
    EXPECT_TRUE (requests[0].body.empty());

    EXPECT_EQ (requests[1].method, "POST");
    EXPECT_EQ (requests[1].path, versionPath);
    EXPECT_NE (juce::String (requests[1].headers).indexOfIgnoreCase ("Content-Type: application/x-www-form-urlencoded"), -1);

    const auto fields = formFields (requests[1].body);
    const std::vector<std::pair<std::string, std::string>> expected {
        { "tidewarp", "tidewarp" },
        { "hostDataString", BasicNetworkThread::hostDescription() },
        { "softwareVersion", "1.6.0" },
    };
    EXPECT_EQ (fields, expected);

    EXPECT_TRUE (thread.getLastReply().ok);
    EXPECT_EQ (CheckVersionOnlineThread::latestVersion(), "1.7");
    EXPECT_EQ (events.get(), (std::vector<std::pair<int, int>> { { EventIds::newerVersionAvailable, 0 } }));

    // A second start whose request fails must not act on the first run's reply again.
    {
        const std::lock_guard<std::mutex> guard (responseMutex);
        serviceBody.clear();
    }

    thread.startThread (juce::Thread::Priority::low);
    thread.waitForThreadToExit (-1);   // a run that never ends shows as the time-out
    EXPECT_EQ (server.getRequests().size(), 4u);
    EXPECT_FALSE (thread.getLastReply().ok);
    EXPECT_EQ (events.get().size(), 1u);
}

TEST (VersionCheckBrowser, EveryOpenerGetsTheAddressAsItsOneArgumentAndIsCollected)
{
    // A stand-in xdg-open first on the PATH records what each run was given, in a file
    // named after its process id.
    const auto folder = juce::File::createTempFile ("opener");
    ASSERT_TRUE (folder.createDirectory());
    const auto script = folder.getChildFile ("xdg-open");
    const auto records = folder.getChildFile ("records");
    ASSERT_TRUE (records.createDirectory());
    ASSERT_TRUE (script.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"$TIDEWARP_OPENER_RECORDS/$$.tmp\"\n"
                                         "mv \"$TIDEWARP_OPENER_RECORDS/$$.tmp\" \"$TIDEWARP_OPENER_RECORDS/$$.txt\"\n",
                                         false, false, "\n"));
    ASSERT_TRUE (script.setExecutePermission (true));

    const std::string oldPath = std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "";
    setenv ("PATH", (folder.getFullPathName().toStdString() + ":" + oldPath).c_str(), 1);
    setenv ("TIDEWARP_OPENER_RECORDS", records.getFullPathName().toRawUTF8(), 1);

    // What the check refuses never reaches a program.
    for (const char* refused : { "file:///etc/passwd", "https://www.fenkaudio.com/$(id)", "" })
        EXPECT_EQ (CheckVersionOnlineThread::openInDefaultBrowser (refused), -1) << refused;

    // Each click on the menu's link, and each page the version service names, starts one.
    std::map<int, std::string> addresses;
    for (int i = 0; i < 6; ++i)
    {
        const std::string address = "https://www.fenkaudio.com/news?from=1.6%20n=" + std::to_string (i) + "#latest";
        const int pid = CheckVersionOnlineThread::openInDefaultBrowser (address);
        ASSERT_GT (pid, 0);
        addresses[pid] = address;
    }

    // Openers that never run, or are never collected, show as the test's time-out.
    while (records.getNumberOfChildFiles (juce::File::findFiles, "*.txt") < (int) addresses.size())
        juce::Thread::sleep (10);
    while (ProcessLauncher::getShared().getNumOutstanding() > 0)
        juce::Thread::sleep (10);

    setenv ("PATH", oldPath.c_str(), 1);
    unsetenv ("TIDEWARP_OPENER_RECORDS");

    for (const auto& [pid, address] : addresses)
    {
        EXPECT_EQ (childprobe::stateOfChild (pid), 0) << "opener " << pid << " is still a child of ours";

        juce::StringArray lines;
        lines.addLines (records.getChildFile (juce::String (pid) + ".txt").loadFileAsString().trimEnd());
        ASSERT_EQ (lines.size(), 2) << pid;
        EXPECT_EQ (lines[0], "1");
        EXPECT_EQ (lines[1].toStdString(), address);
    }
    folder.deleteRecursively();
}

TEST (VersionCheckHost, HostDescriptionEndsWithTheProcessPointerWidth)
{
    const auto text = BasicNetworkThread::hostDescription();
    const auto bits = std::to_string (sizeof (void*) * 8) + " bits";
    ASSERT_GE (text.size(), bits.size());
    EXPECT_EQ (text.substr (text.size() - bits.size()), bits);
    EXPECT_NE (text.find (juce::SystemStats::getJUCEVersion().toStdString()), std::string::npos);
}

TEST_F (VersionCheckTest, UnreachableProbeEndsTheRunBeforeTheVersionRequest)
{
    LoopbackHttpServer server (serviceAnswering ({ LoopbackHttpServer::Mode::reply, R"({"latest_version":"1.9"})" }));
    auto addresses = loopbackAddresses (server);
    addresses.reachabilityProbe = "http://127.0.0.1:" + std::to_string (LoopbackHttpServer::closedPort()) + "/";

    CheckVersionOnlineThread thread (bus, addresses, launches.launcher());
    primeLatestVersion (thread, "0.1-before");

    thread.startThread (juce::Thread::Priority::low);
    thread.waitForThreadToExit (-1);   // a run that never ends shows as the time-out

    EXPECT_TRUE (server.getRequests().empty());
    EXPECT_FALSE (thread.getLastReply().ok);
    EXPECT_EQ (CheckVersionOnlineThread::latestVersion(), "0.1-before");
    EXPECT_TRUE (events.get().empty());
}

TEST_F (VersionCheckTest, TwoChecksAreSpacedBySecondAcrossThreads)
{
    LoopbackHttpServer server (serviceAnswering ({ LoopbackHttpServer::Mode::reply, R"({"latest_version":"1.6"})" }));
    CheckVersionOnlineThread first (bus, loopbackAddresses (server), launches.launcher());
    CheckVersionOnlineThread second (bus, loopbackAddresses (server), launches.launcher());

    waitForFreeRequestSlot();
    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    first.startThread (juce::Thread::Priority::low);
    second.startThread (juce::Thread::Priority::low);
    first.waitForThreadToExit (-1);   // a run that never ends shows as the time-out
    second.waitForThreadToExit (-1);   // a run that never ends shows as the time-out

    const auto requests = server.getRequests();
    ASSERT_EQ (requests.size(), 4u);

    std::vector<double> probes;
    for (const auto& request : requests)
        if (request.path == "/")
            probes.push_back (request.arrivalMs);
    ASSERT_EQ (probes.size(), 2u);

    // Whichever thread came second waited until 1001 ms after the first took its slot,
    // which was no earlier than the start.
    EXPECT_GE (std::max (probes[0], probes[1]) - startMs, 1000.0);
    EXPECT_TRUE (first.getLastReply().ok);
    EXPECT_TRUE (second.getLastReply().ok);
}

TEST_F (VersionCheckTest, DestroyingTheThreadDuringAStalledRequestEndsTheRequest)
{
    LoopbackHttpServer server (serviceAnswering ({ LoopbackHttpServer::Mode::stall, "" }));

    // Time-outs longer than the test may run: only the exit request can end the stalled
    // request, so a destructor that waited for the server would show as the time-out.
    auto thread = std::make_unique<CheckVersionOnlineThread> (bus, loopbackAddresses (server), launches.launcher());
    thread->startThread (juce::Thread::Priority::low);
    server.waitForRequests (2);

    thread.reset();
    EXPECT_TRUE (events.get().empty());
    EXPECT_EQ (server.getRequests().size(), 2u);
}

TEST_F (VersionCheckTest, SignalExitEndsAWaitForTheRequestSlot)
{
    LoopbackHttpServer server (serviceAnswering ({ LoopbackHttpServer::Mode::reply, R"({"latest_version":"1.7"})" }));

    // The run waits for the slot until a second after the last request; the exit request
    // must end that wait. Only a signal that provably came inside the second says so: a
    // test thread held up for longer tries again, with a new thread (one asked to stop
    // stays stopped).
    for (;;)
    {
        CheckVersionOnlineThread thread (bus, loopbackAddresses (server), launches.launcher());
        const auto before = server.getRequests().size();
        BasicNetworkThread::markRequest();
        const auto markedMs = BasicNetworkThread::getLastRequestTime();
        thread.startThread (juce::Thread::Priority::low);
        thread.signalExit();
        const auto signalledMs = juce::Time::getCurrentTime().toMilliseconds();
        thread.waitForThreadToExit (-1);

        if (signalledMs - markedMs < 900)
        {
            EXPECT_EQ (server.getRequests().size(), before) << "a run asked to stop made its request anyway";
            break;
        }
    }
    EXPECT_TRUE (events.get().empty());
}

// The check posts its notice from its own thread, where a post is dropped while another
// delivery holds the event lock; it tries again instead of losing the one notice a check
// gives. (The lock is held here across the reply's first post in most runs; however long
// it is held, a correct check delivers once it is free.)
TEST_F (VersionCheckTest, NoticeFindingTheEventLockBusyIsPostedOnceItIsFree)
{
    std::atomic<bool> aboutToPost { false };
    CheckVersionOnlineThread thread (bus, NetworkAddresses {}, [&] (const std::string&) { aboutToPost = true; });

    std::thread checkThread;
    {
        const juce::ScopedLock busy (EventAggregator::getEventLock());
        checkThread = std::thread ([&] {
            thread.handleServerReply (R"({"open_url":"https://www.fenkaudio.com/","latest_version":"1.9"})", bus.get());
        });
        while (! aboutToPost)
            std::this_thread::yield();
        for (int i = 0; i < 1000; ++i)
            std::this_thread::yield();
    }
    checkThread.join();

    EXPECT_EQ (events.get(), (std::vector<std::pair<int, int>> { { EventIds::newerVersionAvailable, 0 } }));
}
