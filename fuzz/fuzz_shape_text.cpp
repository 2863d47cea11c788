// libFuzzer target: a shape text (a shape file, a factory shape, a drop), then a render.
//
// The first byte picks the slot and band, the rest is the text loadShapeXml reads. The
// band is then rendered twice: as the shape browser's 80-sample preview, and as the
// engine's own envelope through a processed block. Every table value and every output
// sample must be finite; any failure traps, so the fuzzer keeps the input.

#include "SharedHarness.h"

#include "engine/PluginState.h"
#include "engine/SplineEnvelope.h"
#include "engine/TidewarpAudioProcessor.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace
{
    struct Harness
    {
        Harness()
        {
            processor.prepareToPlay (44100.0, 256);
            for (int slot = 0; slot < numEffectSlots; ++slot)
                processor.setEffectEnabled (slot, true);
        }

        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        TidewarpAudioProcessor processor;
    };

    /** One processor for the whole run, torn down at exit, its threads stopped, before
        anything they use (SharedHarness.h). */
    TidewarpAudioProcessor& sharedProcessor()
    {
        return fuzzharness::sharedHarness<Harness>().processor;
    }
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* bytes, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* bytes, size_t size)
{
    if (size < 1 || size > (1 << 20))
        return 0;

    auto& processor = sharedProcessor();
    const int slot = bytes[0] % numEffectSlots;
    const int band = (bytes[0] / numEffectSlots) % 3;
    const std::string text (reinterpret_cast<const char*> (bytes + 1), size - 1);

    if (! processor.loadShapeXml (text, slot, band))
        return 0;

    {
        SplineEnvelope preview;
        if (preview.update (processor.getBandArray (band, slot), 80, false) && preview.getCurrentLength() == 80)
            for (int i = 0; i < 80; ++i)
                if (! std::isfinite (preview.getTable()[i]))
                    __builtin_trap();
    }

    processor.updateEnvelopeTables (slot, band);

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i)
            buffer.setSample (c, i, (float) ((i * 37 + c * 11) % 200) / 100.0f - 1.0f);
    processor.processBlock (buffer, midi);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i)
            if (! std::isfinite (buffer.getSample (c, i)))
                __builtin_trap();

    return 0;
}
