#pragma once

#include <string>

/** Every address the plug-in talks to, in one place. Tests pass loopback addresses
    through `NetworkAddresses` instead. */
namespace NetworkEndpoints
{
    /** The version service: answers the version request with a JSON object. */
    constexpr const char* versionService = "https://www.fenkaudio.com/api/tidewarp";

    /** A public web site; a POST to its root tells whether the Internet can be reached. */
    constexpr const char* reachabilityProbe = "https://www.example.com/";

    /** The maker's web page, offered in the editor's settings menu, and its shown text. */
    constexpr const char* makerWebsite = "https://www.fenkaudio.com/";
    constexpr const char* makerWebsiteText = "www.fenkaudio.com";

    /** Used for a request that is given no address. */
    constexpr const char* defaultServer = "https://www.fenkaudio.com:8888/tidewarp";

    /** Time allowed for connecting, and for a stalled transfer before it is dropped. */
    constexpr int connectionTimeoutMs = 3000;

    /** Time allowed for one whole request, checked between the chunks of its reply. */
    constexpr int requestTimeoutMs = 6000;

    /** Replies of this many bytes or more are not accepted. */
    constexpr int maxReplyBytes = 1048576;
}

/** The addresses and time-outs one network thread uses. */
struct NetworkAddresses
{
    std::string versionService = NetworkEndpoints::versionService;
    std::string reachabilityProbe = NetworkEndpoints::reachabilityProbe;
    std::string defaultServer = NetworkEndpoints::defaultServer;
    int connectionTimeoutMs = NetworkEndpoints::connectionTimeoutMs;
    int requestTimeoutMs = NetworkEndpoints::requestTimeoutMs;
};
