// libFuzzer target: a state chunk from the host, read as a state value.
//
// The input is the chunk's bytes as the host would hand them to setStateInformation. The
// reader must refuse it or give a value; a value must write a pure ASCII document that
// reads back to a value writing the same text again (nothing the reader accepts is lost
// or changed by its own writer). Any failure traps, so the fuzzer keeps the input. No
// processor is involved: what a state value does to the engine is the block-processing
// target's business, and the unit tests replay the kept inputs through a processor.

#include "engine/PluginState.h"

#include <cstdint>
#include <cstring>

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
    if (! again || writeStateXml (*again) != text)
        __builtin_trap();

    return 0;
}
