#pragma once

#include <string>

/** The outcome of one request to a web service. */
struct NetworkReply
{
    /** True when the request was made and a usable reply came back. */
    bool ok = false;

    /** The reply text, up to its first zero byte. */
    std::string body;
};
