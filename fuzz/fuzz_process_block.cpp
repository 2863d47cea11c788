// libFuzzer target: block processing driven by untrusted host behaviour.
//
// The input is read as a script of host actions on one processor: parameter values
// (out-of-range and non-finite ones included), blocks of 0 to 9000 samples holding NaN,
// infinities, huge values or denormals, MIDI events with odd statuses, lengths and
// offsets, a missing play head or one reporting tempo 0, negative or non-finite
// positions, sample-rate and block-size changes, the editor's accessors with arbitrary
// arguments, and state values with hostile parts (the reader's own checks are the
// state target's business; here a value holds whatever the fuzzer makes up). After the
// script a clean block must come out finite and the state the processor holds must go
// back in unchanged. Any failure traps, so the fuzzer keeps the input.
//
// The processor is built once and brought back to its default state before each
// input, which keeps the run fast; set TIDEWARP_FUZZ_FRESH=1 to build a new processor
// for every input when reproducing a case exactly. It is torn down at exit, its threads
// stopped, before anything they use (SharedHarness.h).

#include "SharedHarness.h"

#include "engine/DefaultState.h"
#include "engine/TidewarpAudioProcessor.h"
#include "engine/TransportGlobals.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

namespace
{
    struct ScriptedPlayHead : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override { return position; }
        juce::Optional<PositionInfo> position;
    };

    struct Harness
    {
        Harness()
        {
            char folderTemplate[] = "/tmp/tidewarp-fuzz-XXXXXX";
            if (const char* folder = mkdtemp (folderTemplate))
            {
                setenv ("HOME", folder, 1);
                setenv ("XDG_CONFIG_HOME", (std::string (folder) + "/.config").c_str(), 1);
            }
            juceInitialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
            fresh = std::getenv ("TIDEWARP_FUZZ_FRESH") != nullptr;
            processor = std::make_unique<TidewarpAudioProcessor>();
        }

        // Brings the shared processor and the transport back to where a host starts. The
        // transport comes first, so that envelopes the last input left alone need no new
        // table when the default state goes back in.
        TidewarpAudioProcessor& reset()
        {
            if (fresh)
                processor = std::make_unique<TidewarpAudioProcessor>();

            processor->setPlayHead (nullptr);
            processor->setRateAndBufferSizeDetails (44100.0, 512);
            processor->prepareToPlay (44100.0, 512);
            TransportGlobals::setTempo (120.0);
            TransportGlobals::ppqPosition.store (0.0);
            TransportGlobals::isPlaying.store (false);
            processor->applyState (defaultState());
            return *processor;
        }

        std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceInitialiser;
        std::unique_ptr<TidewarpAudioProcessor> processor;
        juce::AudioBuffer<float> buffer { 3, 9000 };
        ScriptedPlayHead playHead;
        bool fresh = false;
    };

    Harness& harness()
    {
        return fuzzharness::sharedHarness<Harness>();
    }

    float anyFloat (FuzzedDataProvider& data)
    {
        switch (data.ConsumeIntegralInRange (0, 5))
        {
            case 0: return data.ConsumeProbability<float>();
            case 1: return std::numeric_limits<float>::quiet_NaN();
            case 2: return data.ConsumeBool() ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
            case 3: return data.ConsumeFloatingPointInRange (-4.0f, 4.0f);
            case 4: { const auto bits = data.ConsumeIntegral<std::uint32_t>(); float v; std::memcpy (&v, &bits, sizeof v); return v; }
            default: return data.ConsumeBool() ? 0.0f : 1.0f;
        }
    }

    double anyDouble (FuzzedDataProvider& data)
    {
        switch (data.ConsumeIntegralInRange (0, 4))
        {
            case 0: return 0.0;
            case 1: return data.ConsumeFloatingPointInRange (-1000.0, 1000.0);
            case 2: return std::numeric_limits<double>::quiet_NaN();
            case 3: return data.ConsumeBool() ? std::numeric_limits<double>::infinity() : -1.0e300;
            default: { const auto bits = data.ConsumeIntegral<std::uint64_t>(); double v; std::memcpy (&v, &bits, sizeof v); return v; }
        }
    }

    void fillBlock (FuzzedDataProvider& data, juce::AudioBuffer<float>& buffer, int channels, int n)
    {
        const int pattern = data.ConsumeIntegralInRange (0, 5);
        const float special = anyFloat (data);
        for (int c = 0; c < channels; ++c)
        {
            float* samples = buffer.getWritePointer (c);
            for (int i = 0; i < n; ++i)
            {
                const float wave = 0.5f * std::sin (0.01f * (float) (i + 97 * c));
                switch (pattern)
                {
                    case 0: samples[i] = 0.0f; break;
                    case 1: samples[i] = wave; break;
                    case 2: samples[i] = (i % 61) == 0 ? special : wave; break;
                    case 3: samples[i] = special; break;
                    case 4: samples[i] = wave * 1.0e-39f; break;
                    default: samples[i] = (i & 1) != 0 ? 3.0e38f : -3.0e38f; break;
                }
            }
        }
    }

    void fillMidi (FuzzedDataProvider& data, juce::MidiBuffer& midi, int n)
    {
        midi.clear();
        const int events = data.ConsumeIntegralInRange (0, 12);
        for (int e = 0; e < events; ++e)
        {
            std::uint8_t bytes[3] = { data.ConsumeIntegral<std::uint8_t>(), data.ConsumeIntegral<std::uint8_t>(),
                                      data.ConsumeIntegral<std::uint8_t>() };
            if (data.ConsumeBool())
                bytes[0] = (std::uint8_t) (0x80 | (bytes[0] & 0x1f));   // note on/off, any channel
            const int size = data.ConsumeIntegralInRange (1, 3);
            const int offset = data.ConsumeIntegralInRange (-3, n + 3);
            midi.addEvent (bytes, size, offset);
        }
    }

    void setPlayHead (FuzzedDataProvider& data, Harness& h, TidewarpAudioProcessor& processor)
    {
        switch (data.ConsumeIntegralInRange (0, 3))
        {
            case 0: processor.setPlayHead (nullptr); return;
            case 1: h.playHead.position = {}; break;
            default:
            {
                juce::AudioPlayHead::PositionInfo info;
                if (data.ConsumeBool())
                    info.setBpm (data.ConsumeBool() ? anyDouble (data) : data.ConsumeFloatingPointInRange (0.0, 400.0));
                if (data.ConsumeBool())
                    info.setPpqPosition (anyDouble (data));
                info.setIsPlaying (data.ConsumeBool());
                h.playHead.position = info;
                break;
            }
        }
        processor.setPlayHead (&h.playHead);
    }

    template <typename T>
    std::optional<T> maybe (FuzzedDataProvider& data, T value)
    {
        return data.ConsumeBool() ? std::optional<T> (value) : std::nullopt;
    }

    /** A state value as no reader would give it: any part present or not, any values. */
    PluginState madeUpState (FuzzedDataProvider& data)
    {
        PluginState state;
        for (auto& slot : state.slots)
        {
            slot.tempoIndex = maybe (data, data.ConsumeIntegralInRange (-2, 9));
            slot.cycleMode = maybe (data, data.ConsumeIntegral<int>());
            slot.enabled = maybe (data, data.ConsumeBool());
            slot.lowerSplitHz = maybe (data, anyFloat (data));
            slot.upperSplitHz = maybe (data, anyFloat (data));
            for (auto& band : slot.bands)
            {
                if (! data.ConsumeBool())
                    continue;
                // A few points' worth of values, the rest 0; now and then the wrong size.
                PluginState::BandValues values ((size_t) (data.ConsumeIntegralInRange (0, 7) == 0 ? 5 : BandPoints::arraySize), 0.0);
                const int count = data.ConsumeIntegralInRange (0, 48);
                for (int i = 0; i < count && ! values.empty(); ++i)
                    values[(size_t) data.ConsumeIntegralInRange (0, (int) values.size() - 1)] = anyDouble (data);
                band = std::move (values);
            }
        }
        state.filterType = maybe (data, data.ConsumeIntegral<int>());
        state.tempoIsGlobal = maybe (data, data.ConsumeBool());
        state.cycleModeIsGlobal = maybe (data, data.ConsumeBool());
        if (data.ConsumeBool())
        {
            auto& values = state.parameters.emplace();
            for (auto& value : values)
                value = data.ConsumeBool() ? anyDouble (data) : 0.0;
        }
        return state;
    }

    /** Bit for bit, every part: a captured state has them all. */
    bool sameState (const PluginState& a, const PluginState& b)
    {
        const auto sameBits = [] (const auto& x, const auto& y) { return std::memcmp (&x, &y, sizeof (x)) == 0; };
        const auto sameOptional = [&] (const auto& x, const auto& y) { return x.has_value() == y.has_value() && (! x || sameBits (*x, *y)); };

        for (size_t s = 0; s < a.slots.size(); ++s)
        {
            const auto& x = a.slots[s];
            const auto& y = b.slots[s];
            if (! (sameOptional (x.tempoIndex, y.tempoIndex) && sameOptional (x.cycleMode, y.cycleMode)
                   && sameOptional (x.enabled, y.enabled) && sameOptional (x.lowerSplitHz, y.lowerSplitHz)
                   && sameOptional (x.upperSplitHz, y.upperSplitHz)))
                return false;
            for (size_t band = 0; band < x.bands.size(); ++band)
                if (x.bands[band].has_value() != y.bands[band].has_value()
                    || (x.bands[band] && (x.bands[band]->size() != y.bands[band]->size()
                                          || std::memcmp (x.bands[band]->data(), y.bands[band]->data(), x.bands[band]->size() * sizeof (double)) != 0)))
                    return false;
        }
        return sameOptional (a.filterType, b.filterType) && sameOptional (a.tempoIsGlobal, b.tempoIsGlobal)
            && sameOptional (a.cycleModeIsGlobal, b.cycleModeIsGlobal) && sameOptional (a.parameters, b.parameters);
    }

    bool finite (const juce::AudioBuffer<float>& buffer, int channels, int n)
    {
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                if (! std::isfinite (buffer.getSample (c, i)))
                    return false;
        return true;
    }
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* bytes, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* bytes, size_t size)
{
    auto& h = harness();
    auto& processor = h.reset();
    FuzzedDataProvider data (bytes, size);
    juce::MidiBuffer midi;

    for (int step = 0; step < 48 && data.remaining_bytes() > 0; ++step)
    {
        const int effect = data.ConsumeIntegralInRange (-2, 7);
        switch (data.ConsumeIntegralInRange (0, 10))
        {
            case 0: processor.setParameter (data.ConsumeIntegralInRange (-3, 103), anyFloat (data)); break;
            case 1:
            {
                const int channels = data.ConsumeIntegralInRange (1, 3);
                const int n = data.ConsumeBool() ? data.ConsumeIntegralInRange (0, 9000) : data.ConsumeIntegralInRange (0, 64);
                fillBlock (data, h.buffer, channels, n);
                fillMidi (data, midi, n);
                setPlayHead (data, h, processor);
                juce::AudioBuffer<float> block (h.buffer.getArrayOfWritePointers(), channels, n);
                processor.processBlock (block, midi);
                break;
            }
            case 2:
            {
                const double rate = data.ConsumeBool() ? data.ConsumeFloatingPointInRange (8000.0, 384000.0)
                                                       : (double) data.ConsumeIntegralInRange (-1, 400000);
                const int blockSize = data.ConsumeIntegralInRange (-1, 20000);
                processor.setRateAndBufferSizeDetails (rate, blockSize);
                processor.prepareToPlay (rate, blockSize);
                break;
            }
            case 3: processor.setTempo (data.ConsumeIntegralInRange (-2, 8), effect); break;
            case 4: processor.setCycleMode (effect, data.ConsumeIntegralInRange (-2, 6)); break;
            case 5: processor.setFilterType (data.ConsumeIntegralInRange (-2, 10)); break;
            case 6: processor.setEffectEnabled (effect, data.ConsumeBool()); break;
            case 7: processor.updateEnvelopeTables (data.ConsumeBool() ? allEffectSlots : effect, data.ConsumeIntegralInRange (-2, 4)); break;
            case 8: processor.refreshStaleEnvelopeLengths(); break;
            case 9: processor.applyState (madeUpState (data)); break;
            default:
                processor.setTempoGlobal (data.ConsumeBool());
                processor.setCycleModeGlobal (data.ConsumeBool());
                break;
        }
    }

    // Whatever came before, a clean block comes out finite...
    processor.setPlayHead (nullptr);
    midi.clear();
    for (int round = 0; round < 2; ++round)
    {
        juce::AudioBuffer<float> clean (h.buffer.getArrayOfWritePointers(), 2, 512);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                clean.setSample (c, i, 0.25f * std::sin (0.03f * (float) i));
        processor.processBlock (clean, midi);
        if (round == 1 && ! finite (clean, 2, 512))
            __builtin_trap();
    }

    // ...and the state it holds goes back in unchanged (its text form is the state
    // target's business).
    const auto saved = processor.captureState();
    processor.applyState (saved);
    if (! sameState (saved, processor.captureState()))
        __builtin_trap();

    return 0;
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
