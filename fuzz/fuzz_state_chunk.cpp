// libFuzzer target: a state chunk from the host, then audio through every slot.
//
// The input is the chunk's bytes as the host would hand them to setStateInformation.
// After the load every slot is switched on and a few blocks of noise must come out
// finite, and what the processor then stores must survive its own save and load
// unchanged. Any failure traps, so the fuzzer keeps the input. The processor is built
// once and brought back to the default state after each input.

#include "engine/PluginState.h"
#include "engine/TidewarpAudioProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

namespace
{
    TidewarpAudioProcessor& sharedProcessor()
    {
        static auto* processor = [] {
            juce::MessageManager::getInstance();
            auto* p = new TidewarpAudioProcessor();
            p->prepareToPlay (44100.0, 256);
            return p;
        }();
        return *processor;
    }

    std::string chunkOf (TidewarpAudioProcessor& processor)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block.toString().toStdString();
    }
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* bytes, size_t size)
{
    if (size > (1 << 20))
        return 0;

    auto& processor = sharedProcessor();
    processor.setStateInformation (bytes, (int) size);

    const auto saved = chunkOf (processor);
    processor.setStateInformation (saved.data(), (int) saved.size());
    if (chunkOf (processor) != saved)
        __builtin_trap();

    for (int slot = 0; slot < numEffectSlots; ++slot)
        processor.setEffectEnabled (slot, true);
    processor.getParameters().set (ParamIndex::mix, 1.0);

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 31);
    std::uint32_t noise = 12345;

    for (int block = 0; block < 3; ++block)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
            {
                noise = noise * 1664525u + 1013904223u;
                buffer.setSample (c, i, (float) (noise >> 8) / 8388608.0f - 1.0f);
            }

        processor.processBlock (buffer, midi);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                if (! std::isfinite (buffer.getSample (c, i)))
                    __builtin_trap();
    }

    PluginState::applyDefaultState (processor);
    return 0;
}
