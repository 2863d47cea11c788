/*
 * Turns a command-line spec of the form TARGET=FIRST:SECOND into an automation lane, binds its
 * target to a plug-in parameter index, and gives the value to write before each block. parse must
 * run first, then resolve against a loaded host, and only then valueBefore, whose result is
 * written to the resolved index.
 */
#include "host/ParameterAutomation.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace tidewarp::host
{

namespace
{
    // Accepts only text that strtod consumes completely and that is finite and within 0..1, so
    // "0.5x", "nan" and "1.2" are all refused.
    bool parseValue (const std::string& text, double& value)
    {
        if (text.empty())
            return false;
        char* end = nullptr;
        value = std::strtod (text.c_str(), &end);
        return end != nullptr && *end == '\0' && std::isfinite (value) && value >= 0.0 && value <= 1.0;
    }
}

bool ParameterAutomation::parse (const std::string& text, Kind kind, ParameterAutomation& automation, std::string& error)
{
    // The last '=' splits the target from the values, so a name that holds '=' still parses; the
    // colon is searched for only after it. For "cutoff=0.2:0.8" the target is "cutoff".
    const auto equals = text.rfind ('=');
    const auto colon = equals == std::string::npos ? std::string::npos : text.find (':', equals);
    automation = ParameterAutomation {};
    automation.kind = kind;
    if (equals == std::string::npos || equals == 0 || colon == std::string::npos
        || ! parseValue (text.substr (equals + 1, colon - equals - 1), automation.first)
        || ! parseValue (text.substr (colon + 1), automation.second))
    {
        error = "wants INDEX=FIRST:SECOND with both values in 0..1, got '" + text + "'";
        return false;
    }
    automation.target = text.substr (0, equals);
    return true;
}

bool ParameterAutomation::resolve (VstHost& host, std::string& error)
{
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol (target.c_str(), &end, 10);
    // The index path needs a wholly base-10 target, so "3a" or an empty target falls through to a
    // name lookup, where -1 means no match.
    const bool numeric = ! target.empty() && end != nullptr && *end == '\0' && errno == 0;
    const long found = numeric ? number : (long) host.findParameter (target);
    if (found < 0 || found >= host.numParameters())
    {
        error = "no parameter '" + target + "' (the plug-in has " + std::to_string (host.numParameters()) + ")";
        return false;
    }
    index = (int) found;
    return true;
}

float ParameterAutomation::valueBefore (std::int64_t block, std::int64_t blocks) const noexcept
{
    if (kind == Kind::alternate)
        return (float) (block % 2 == 0 ? first : second);
    // One block, or none, leaves no step to take, and blocks - 1 as the divisor would be zero.
    if (blocks < 2)
        return (float) first;
    // For example, with first 0.2, second 0.8 and 4 blocks, block 2 gets 0.2 + 0.6 × 2 / 3 = 0.6,
    // and block 3 gets exactly 0.8.
    return (float) (first + (second - first) * (double) block / (double) (blocks - 1));
}

} // namespace tidewarp::host
