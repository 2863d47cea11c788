// libFuzzer target: a state chunk from the host, read as a state value.
//
// The input is the chunk's bytes as the host would hand them to setStateInformation. The
// reader must refuse it or give a value; a value must write a pure ASCII document that
// reads back to the same value: every part present comes back equal, and a part left out
// comes back absent, except inside an element that is written anyway (an integer that did
// not fit an int, beside others that did), where the document's rule reads it as 0. Any
// failure traps, so the fuzzer keeps the input. No processor is involved: what a state
// value does to the engine is the block-processing target's business, and the unit tests
// replay the kept inputs through a processor.

#include "engine/PluginState.h"

#include <cmath>
#include <cstdint>
#include <type_traits>

namespace
{
    template <typename T>
    bool same (T a, T b)
    {
        if constexpr (std::is_floating_point_v<T>)
            return (std::isnan (a) && std::isnan (b)) || a == b;
        else
            return a == b;
    }

    template <typename T>
    bool readsBack (const std::optional<T>& written, const std::optional<T>& read, bool elementWritten)
    {
        if (written)
            return read && same (*written, *read);
        return elementWritten ? (read && same (*read, T {})) : ! read;
    }

    bool sameValues (const double* a, const double* b, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            if (! same (a[i], b[i]))
                return false;
        return true;
    }

    bool readsBack (const PluginState& written, const PluginState& read)
    {
        for (size_t s = 0; s < written.slots.size(); ++s)
        {
            const auto& w = written.slots[s];
            const auto& r = read.slots[s];
            const bool element = w.tempoIndex || w.cycleMode || w.enabled || w.lowerSplitHz || w.upperSplitHz;

            if (! (readsBack (w.tempoIndex, r.tempoIndex, element) && readsBack (w.cycleMode, r.cycleMode, element)
                   && readsBack (w.enabled, r.enabled, element) && readsBack (w.lowerSplitHz, r.lowerSplitHz, element)
                   && readsBack (w.upperSplitHz, r.upperSplitHz, element)))
                return false;

            for (size_t b = 0; b < w.bands.size(); ++b)
            {
                if (w.bands[b].has_value() != r.bands[b].has_value())
                    return false;
                if (w.bands[b] && (w.bands[b]->size() != r.bands[b]->size()
                                   || ! sameValues (w.bands[b]->data(), r.bands[b]->data(), w.bands[b]->size())))
                    return false;
            }
        }

        if (! (readsBack (written.filterType, read.filterType, true) && readsBack (written.tempoIsGlobal, read.tempoIsGlobal, true)
               && readsBack (written.cycleModeIsGlobal, read.cycleModeIsGlobal, true)))
            return false;

        if (written.parameters.has_value() != read.parameters.has_value())
            return false;
        return ! written.parameters || sameValues (written.parameters->data(), read.parameters->data(), written.parameters->size());
    }
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* bytes, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* bytes, size_t size)
{
    if (size > (1 << 20))
        return 0;

    const auto state = readStateXml (bytes, (int) size);
    if (! state)
        return 0;

    const auto text = writeStateXml (*state);
    for (const char c : text)
        if (c == 0 || (unsigned char) c >= 0x80)
            __builtin_trap();

    const auto again = readStateXml (text.data(), (int) text.size());
    if (! again || ! readsBack (*state, *again))
        __builtin_trap();

    // What the writer writes, it reads back to exactly the same text.
    const auto settled = writeStateXml (*again);
    const auto settledAgain = readStateXml (settled.data(), (int) settled.size());
    if (! settledAgain || writeStateXml (*settledAgain) != settled)
        __builtin_trap();

    return 0;
}
