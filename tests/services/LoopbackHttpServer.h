/*
 * The constructor binds a listening socket to port 0 on the loopback address, so the system picks
 * a free port, and starts an accept thread. That thread hands each connection to its own worker
 * thread. Each worker reads the request head and body, asks the handler for a response, records
 * the request under the mutex, and then writes according to the response mode. The stopping flag
 * is shared by all the threads. Every socket wait is a poll of at most sliceMs, repeated until
 * stopping is set or the connection's 30 s limit passes. The destructor sets the flag and then
 * joins the accept thread before the workers.
 */
#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for the network tests: it records every request
// and answers each one as the test's handler says (a reply, an endless body, or
// nothing at all). Nothing it does leaves the machine, and every wait in it is bounded.

#include <juce_core/juce_core.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LoopbackHttpServer
{
public:
    // Filled in by serve from the raw bytes of one request.
    struct Request
    {
        std::string method;
        std::string path;
        std::string headers;     // header lines as sent, lower-cased names kept as they were
        std::string body;
        double arrivalMs = 0;    // juce::Time::getMillisecondCounterHiRes when the request was complete
    };

    enum class Mode
    {
        reply,      // status line, Content-Length and the body
        endless,    // a body without length that never ends (until the client leaves)
        stall,      // reads the request and then says nothing
        trickle     // a body without length, a few bytes at a time, fast enough for curl
    };

    // The handler's answer. body is only sent in reply mode, and the other modes ignore it.
    struct Response
    {
        Mode mode = Mode::reply;
        std::string body;
    };

    using Handler = std::function<Response (const Request&)>;

    // When bind or listen fails, port stays 0 and no accept thread starts, so url names port 0 and
    // every request to it fails.
    explicit LoopbackHttpServer (Handler handlerToUse) : handler (std::move (handlerToUse))
    {
        listener = ::socket (AF_INET, SOCK_STREAM, 0);
        const int yes = 1;
        ::setsockopt (listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));

        sockaddr_in address {};
        address.sin_family = AF_INET;
        // htonl puts the loopback address into network byte order, as sockaddr_in requires.
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        address.sin_port = 0;

        if (::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0
            && ::listen (listener, 16) == 0)
        {
            // getsockname reads back the port the system chose for port 0, and ntohs turns it into
            // host order.
            socklen_t length = sizeof (address);
            ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length);
            port = ntohs (address.sin_port);
            acceptThread = std::thread ([this] { acceptLoop(); });
        }
    }

    // Setting stopping makes the accept loop and every worker's waitFor return within about one
    // slice. The accept thread is joined before the workers because it is the only other thread
    // that appends to workers.
    ~LoopbackHttpServer()
    {
        stopping.store (true);

        if (acceptThread.joinable())
            acceptThread.join();

        for (auto& worker : workers)
            worker.join();

        // The listener is closed only after the accept thread has finished, so poll and accept
        // never see a closed descriptor.
        if (listener >= 0)
            ::close (listener);
    }

    int getPort() const noexcept { return port; }

    std::string url (const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string (port) + path;
    }

    // Returns a copy taken under the lock, so a test can read while workers keep appending.
    std::vector<Request> getRequests() const
    {
        const std::lock_guard<std::mutex> guard (mutex);
        return requests;
    }

    /** Waits until at least `count` requests have come, however long the client takes (a
        client that never comes shows as the test's time-out). */
    void waitForRequests (std::size_t count) const
    {
        // A request is recorded only after the handler has returned, so this also waits for the
        // handler of each counted request.
        while (getRequests().size() < count)
            juce::Thread::sleep (5);
    }

    /** A loopback port on which nothing listens. */
    static int closedPort()
    {
        // Binding to port 0 obtains a free port number, and closing the socket leaves nothing
        // listening on it.
        const int s = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        ::bind (s, reinterpret_cast<sockaddr*> (&address), sizeof (address));
        socklen_t length = sizeof (address);
        ::getsockname (s, reinterpret_cast<sockaddr*> (&address), &length);
        ::close (s);
        return ntohs (address.sin_port);
    }

private:
    // Upper bound on each poll, so a stop request is seen within about 20 ms.
    static constexpr int sliceMs = 20;
    static constexpr double maxConnectionMs = 30000.0;           // no connection lives longer
    // 64 << 20 is 67108864 bytes, which is 4096 chunks of 16384.
    static constexpr std::size_t maxEndlessBytes = 64u << 20;   // an "endless" body stops here

    Handler handler;
    int listener = -1;
    int port = 0;
    std::atomic<bool> stopping { false };
    std::thread acceptThread;
    std::vector<std::thread> workers;   // touched by the accept thread, then by the destructor
    mutable std::mutex mutex;
    std::vector<Request> requests;

    void acceptLoop()
    {
        while (! stopping.load())
        {
            pollfd entry { listener, POLLIN, 0 };

            // Polling before accept keeps the thread out of a blocking accept, so it re-checks
            // stopping at least every slice. A time-out or an error just loops.
            if (::poll (&entry, 1, sliceMs) <= 0)
                continue;

            const int client = ::accept (listener, nullptr, nullptr);

            // The worker closes the client socket after serve returns, including on every early
            // return.
            if (client >= 0)
                workers.emplace_back ([this, client] { serve (client); ::close (client); });
        }
    }

    bool timedOut (double startMs) const
    {
        return stopping.load() || juce::Time::getMillisecondCounterHiRes() - startMs > maxConnectionMs;
    }

    // Waits until the socket is ready for the events; false when the connection should end.
    bool waitFor (int socket, short events, double startMs) const
    {
        // A positive result also covers hang-up and error events, and the following recv or send
        // then reports the end. A poll of 0 loops to re-check the limits.
        while (! timedOut (startMs))
        {
            pollfd entry { socket, events, 0 };
            const int result = ::poll (&entry, 1, sliceMs);

            if (result > 0)
                return true;
            if (result < 0)
                return false;
        }

        return false;
    }

    bool sendAll (int socket, const char* data, std::size_t size, double startMs) const
    {
        while (size > 0)
        {
            if (! waitFor (socket, POLLOUT, startMs))
                return false;

            // MSG_NOSIGNAL turns writing to a closed peer into an error instead of SIGPIPE.
            // MSG_DONTWAIT keeps send from blocking past the poll, and EAGAIN goes back to
            // waiting.
            const auto sent = ::send (socket, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);

            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            if (sent <= 0)
                return false;

            data += sent;
            size -= (std::size_t) sent;
        }

        return true;
    }

    static std::string lowerCase (std::string text)
    {
        // The cast to unsigned char keeps bytes above 127 valid arguments for tolower.
        std::transform (text.begin(), text.end(), text.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
        return text;
    }

    void serve (int socket)
    {
        const auto startMs = juce::Time::getMillisecondCounterHiRes();
        std::string received;
        std::size_t headerEnd = std::string::npos;
        char buffer[4096];

        while (headerEnd == std::string::npos)
        {
            if (! waitFor (socket, POLLIN, startMs))
                return;
            const auto n = ::recv (socket, buffer, sizeof (buffer), 0);
            if (n <= 0)
                return;
            received.append (buffer, (std::size_t) n);
            // Reading stops at the first blank line. Bytes already read past it are kept for the
            // body.
            headerEnd = received.find ("\r\n\r\n");
        }

        Request request;
        const auto head = received.substr (0, headerEnd);
        const auto firstLineEnd = head.find ("\r\n");
        const auto requestLine = head.substr (0, firstLineEnd);
        // Everything after the request line, without the terminating blank line, or empty when
        // there are no header lines.
        request.headers = firstLineEnd == std::string::npos ? std::string() : head.substr (firstLineEnd + 2);

        const auto space1 = requestLine.find (' ');
        const auto space2 = requestLine.find (' ', space1 + 1);
        request.method = requestLine.substr (0, space1);
        // For "POST /api HTTP/1.1", space1 is 4 and space2 is 9, so path is substr (5, 4), which
        // gives "/api". Without a second space the length wraps past the end and the path runs to
        // the end of the line.
        request.path = requestLine.substr (space1 + 1, space2 - space1 - 1);

        std::size_t contentLength = 0;
        const auto lowerHeaders = lowerCase (request.headers);
        const auto lengthAt = lowerHeaders.find ("content-length:");

        if (lengthAt != std::string::npos)
            contentLength = (std::size_t) std::strtoul (request.headers.c_str() + lengthAt + 15, nullptr, 10);

        // A client that sends this header waits for the interim reply before sending the body. The
        // 25 bytes are the whole status line plus the blank line.
        if (lowerHeaders.find ("expect: 100-continue") != std::string::npos)
            if (! sendAll (socket, "HTTP/1.1 100 Continue\r\n\r\n", 25, startMs))
                return;

        // The 4 skips the "\r\n\r\n" separator.
        request.body = received.substr (headerEnd + 4);

        // Reads until the body has at least contentLength bytes. Any extra bytes stay in the
        // recorded body.
        while (request.body.size() < contentLength)
        {
            if (! waitFor (socket, POLLIN, startMs))
                return;
            const auto n = ::recv (socket, buffer, sizeof (buffer), 0);
            if (n <= 0)
                return;
            request.body.append (buffer, (std::size_t) n);
        }

        request.arrivalMs = juce::Time::getMillisecondCounterHiRes();
        // The handler runs on this worker thread with no lock held, so with several connections it
        // can run on several threads at once.
        const auto response = handler (request);

        {
            const std::lock_guard<std::mutex> guard (mutex);
            requests.push_back (request);
        }

        switch (response.mode)
        {
            case Mode::reply:
            {
                // Connection: close means one request per connection, which matches the worker
                // closing the socket after serve.
                const auto text = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                                + std::to_string (response.body.size())
                                + "\r\nConnection: close\r\n\r\n" + response.body;
                sendAll (socket, text.data(), text.size(), startMs);
                break;
            }

            case Mode::endless:
            {
                const std::string headers = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";

                if (! sendAll (socket, headers.data(), headers.size(), startMs))
                    return;

                const std::string chunk (16384, ' ');

                for (std::size_t total = 0; total < maxEndlessBytes; total += chunk.size())
                    if (! sendAll (socket, chunk.data(), chunk.size(), startMs))
                        return;
                break;
            }

            case Mode::trickle:
            {
                const std::string headers = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";

                if (! sendAll (socket, headers.data(), headers.size(), startMs))
                    return;

                const std::string piece (200, ' ');

                // Each 200-byte piece is followed by 50 ms of sleep, about 4000 bytes a second,
                // until a send fails because the client left, the server stopped or 30 s passed.
                while (sendAll (socket, piece.data(), piece.size(), startMs))
                    std::this_thread::sleep_for (std::chrono::milliseconds (50));
                break;
            }

            case Mode::stall:
            {
                // Until the client gives up (its socket closes) or the server stops.
                while (waitFor (socket, POLLIN, startMs))
                    if (::recv (socket, buffer, sizeof (buffer), 0) <= 0)
                        return;
                break;
            }
        }
    }
};
