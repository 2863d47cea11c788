#pragma once

#include "engine/EffectTypes.h"

#include <array>
#include <atomic>

/** The 100 parameter values of one instance.

    Host threads write them while the audio thread reads them, so each value is an
    atomic double: readers never see a torn value and nobody waits. Indices outside
    0..99 read as 0 and are never written.
*/
class ParameterArray
{
public:
    ParameterArray() noexcept
    {
        for (auto& value : values)
            value.store (0.0, std::memory_order_relaxed);
    }

    /** Any thread, the audio thread included. */
    double get (int index) const noexcept
    {
        return isValidIndex (index) ? values[(size_t) index].load (std::memory_order_relaxed) : 0.0;
    }

    /** Any thread: the value as an amount in 0..1, for the parameters that mean one.
        A host may send anything; NaN reads as 0 and the rest is clamped. */
    double getAmount (int index) const noexcept
    {
        const double value = get (index);
        return value != value ? 0.0 : (value < 0.0 ? 0.0 : (value > 1.0 ? 1.0 : value));
    }

    void set (int index, double value) noexcept
    {
        if (isValidIndex (index))
            values[(size_t) index].store (value, std::memory_order_relaxed);
    }

    /** Marks the value as changed from outside the editor (the host, a state load). Any
        thread, lock-free. */
    void markChanged (int index) noexcept
    {
        if (isValidIndex (index))
            changed[(size_t) index].store (true, std::memory_order_release);
    }

    /** Whether the value was marked since the last call; clears the mark. */
    bool takeChanged (int index) noexcept
    {
        return isValidIndex (index) && changed[(size_t) index].exchange (false, std::memory_order_acq_rel);
    }

    static constexpr bool isValidIndex (int index) noexcept { return index >= 0 && index < numParameters; }
    static constexpr int size() noexcept { return numParameters; }

private:
    std::array<std::atomic<double>, numParameters> values;
    std::array<std::atomic<bool>, numParameters> changed {};
};
