#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <limits>

/** Converts an untrusted floating value to int without undefined behaviour:
    truncates toward zero, saturates at the int range and maps NaN to `nanValue`. */
template <typename Float>
constexpr int saturatingInt (Float value, int nanValue = 0) noexcept
{
    if (value != value)
        return nanValue;
    if (value >= (Float) std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (value <= (Float) std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return (int) value;
}

/** Clamps an untrusted value into [low, high]; NaN becomes `low`, infinities the nearer bound. */
template <typename Float>
constexpr Float clampFinite (Float value, Float low, Float high) noexcept
{
    if (value != value)
        return low;
    return value < low ? low : (value > high ? high : value);
}
