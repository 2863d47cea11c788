#pragma once

#include "host/VstHost.h"

#include <cstdint>
#include <string>

namespace tidewarp::host
{

/** A parameter that a render writes before every block, as a DAW playing back an
    automation lane does (or a generic slider held and moved): a ramp in equal steps from
    one value before the first block to another before the last, or two values in turn.
    Every block gets its write, also when the value is the one written before. */
struct ParameterAutomation
{
    enum class Kind
    {
        ramp,        // from `first` before the first block to `second` before the last
        alternate    // `first` before blocks 0, 2, 4, ..., `second` before blocks 1, 3, 5, ...
    };

    Kind kind = Kind::ramp;
    std::string target;   // an index or a parameter name, as given
    int index = -1;       // set by resolve
    double first = 0.0, second = 0.0;

    /** Parses "INDEX=FIRST:SECOND" with both values in 0..1; false (with a reason) otherwise. */
    static bool parse (const std::string& text, Kind kind, ParameterAutomation& automation, std::string& error);

    /** Finds the target among the plug-in's parameters (a number or a name); false (with a
        reason) when it has none such. */
    bool resolve (VstHost& host, std::string& error);

    /** The value written before block `block` of a render of `blocks` blocks. */
    float valueBefore (std::int64_t block, std::int64_t blocks) const noexcept;
};

} // namespace tidewarp::host
