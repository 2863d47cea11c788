/*
 * Tests EffectUnit, which renders drawn per-band point arrays into envelope tables and applies
 * them to audio according to its effect type and cycle mode. A test fills a band array, renders it
 * through the band's envelope or updateEnvelopes, runs processBlock, and then checks positions,
 * phases, retrigger callbacks and output samples. The checks compare against computations made
 * here: the 0.15 one-pole smoother, the 1.15 tanh pan law and a separate ResonantFilter.
 * TransportGlobals is shared static state, so the fixture resets it before and after each test,
 * and parameterised suites cover sync positions, note restarts, pan balance, crossover rates and
 * hostile settings.
 */
#include "engine/EffectUnit.h"
#include "engine/ResonantFilter.h"
#include "engine/TransportGlobals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
    // Band point arrays: point i at 30 × i; x at +1, y at +2, segment type / 100 at +7.
    void setPoint (double* points, int index, double x, double y, double type)
    {
        // Each point takes 30 slots from its base; point 2 writes slots 61, 62 and 67.
        const int b = 30 * index;
        points[b + 1] = x;
        points[b + 2] = y;
        points[b + 7] = type;
    }

    // An envelope of constant value (1 − y), or 1 throughout for an all-zero array.
    void drawFlat (double* points, double value)
    {
        // The array is cleared first so that points left over from earlier data cannot add to the
        // shape. The y is stored inverted, so a value of 0.75 writes y = 0.25 at both ends.
        std::fill (points, points + EffectUnit::bandArraySize, 0.0);
        setPoint (points, 0, 0.0, 1.0 - value, 0.0);
        setPoint (points, 1, 1.0, 1.0 - value, 0.01);
        setPoint (points, 2, 0.0, 0.0, 0.1);
    }

    // An envelope rising from 0 to 1 over the cycle: table[k] = k / length.
    void drawRamp (double* points)
    {
        // Written y falls from 1 to 0, which the inverted mapping turns into a rising envelope.
        std::fill (points, points + EffectUnit::bandArraySize, 0.0);
        setPoint (points, 0, 0.0, 1.0, 0.0);
        setPoint (points, 1, 1.0, 0.0, 0.01);
        setPoint (points, 2, 0.0, 0.0, 0.1);
    }

    juce::MidiBuffer noteOnAt (int sample, int velocity = 100)
    {
        juce::MidiBuffer midi;
        // A note-on for note 60 on channel 1. Velocity 0 is the MIDI note-off form, and the note
        // tests expect it not to restart the bands.
        const juce::uint8 bytes[] = { 0x90, 60, (juce::uint8) velocity };
        midi.addEvent (bytes, 3, sample);
        return midi;
    }

    class EffectUnitTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Sets 44.1 kHz, 120 bpm, and playback stopped at song position 0. TearDown repeats
            // this so that a test which changes tempo or rate does not leak into the next one.
            TransportGlobals::setSampleRate (44100.0);
            TransportGlobals::bpm.store (120.0);
            TransportGlobals::lengthBpm.store (120.0);
            TransportGlobals::ppqPosition.store (0.0);
            TransportGlobals::isPlaying.store (false);
        }

        void TearDown() override { SetUp(); }

        std::unique_ptr<EffectUnit> makeUnit (EffectType type)
        {
            // The unit gets the address of the fixture's parameters. Every retrigger reports its
            // band index into retriggers, which the note tests compare with the bands expected to
            // restart.
            auto unit = std::make_unique<EffectUnit> (&parameters, [this] (int band) { retriggers.push_back (band); });
            unit->setType ((int) type);
            return unit;
        }

        // Renders band b's table at once with the given length.
        static void render (EffectUnit& unit, int band, int length)
        {
            // A failing ASSERT here returns from this helper only, and the test itself goes on.
            ASSERT_TRUE (unit.getEnvelope (band).update (unit.getBandArray (band), length, false));
            ASSERT_EQ (unit.getTableLength (band), length);
        }

        static const float* table (EffectUnit& unit, int band) { return unit.getEnvelope (band).getTable(); }

        static juce::AudioBuffer<float> constantBuffer (int n, float value)
        {
            juce::AudioBuffer<float> buffer (2, n);
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, n);
            return buffer;
        }

        static void process (EffectUnit& unit, juce::AudioBuffer<float>& buffer, juce::MidiBuffer midi = {})
        {
            unit.processBlock (buffer, midi, buffer.getNumSamples(), buffer.getNumChannels());
        }

        // The amp law on a constant input of 1: the smoothed gain after each value.
        static std::vector<float> ampResponse (float& state, const std::vector<float>& values)
        {
            std::vector<float> out;
            for (float v : values)
            {
                // The state moves 15% of the way to each value per sample. From 0 toward a
                // constant 1 it gives 0.15, then 0.2775, then 1 − 0.85ⁿ after n samples.
                state = (v - state) * 0.15f + state;
                out.push_back (state);
            }
            return out;
        }

        // Shared with every unit this fixture makes, so a value set here applies to all of them.
        ParameterArray parameters;
        std::vector<int> retriggers;
    };

    //==============================================================================
    struct SyncCase
    {
        // Scales the cycle length: 1 gives 22050 samples at 120 bpm, and 4 gives 88200.
        float multiplier;
        // Song position in quarter notes.
        double ppq;
        // Sample offset into the cycle at the start of the block, truncated.
        int expectedPosition;
    };

    class EffectUnitSyncTest : public EffectUnitTest, public ::testing::WithParamInterface<SyncCase> {};

    TEST_P (EffectUnitSyncTest, HostSyncedPositionFollowsTheSongPosition)
    {
        const auto& c = GetParam();
        auto unit = makeUnit (EffectType::amp);
        unit->setTempoMultiplier (c.multiplier);
        drawRamp (unit->getBandArray (0));
        unit->updateEnvelopes (-1);
        // The length is multiplier × 44100 × 60 / 120: one beat (22050 samples) at a multiplier of
        // 1.
        ASSERT_EQ (unit->getTableLength (0), (int) ((c.multiplier * 44100.0f * 60.0f) / 120.0));

        TransportGlobals::isPlaying.store (true);
        TransportGlobals::ppqPosition.store (c.ppq);
        auto buffer = constantBuffer (64, 1.0f);
        process (*unit, buffer);

        // The synced start plus the 64 samples the block has played.
        EXPECT_EQ (unit->getPosition (0), c.expectedPosition + 64);
    }

    // At 22050 samples per cycle, 2.5 beats lands halfway, at 11025. A position of -0.25 wraps to
    // 0.75 of the cycle, 16537.5, kept as 16537. A multiplier of 0.5 makes 0.75 beats 1.5 cycles,
    // giving 5512. A multiplier of 4 makes 5 beats 1.25 cycles, giving 22050.
    INSTANTIATE_TEST_SUITE_P (Positions, EffectUnitSyncTest,
                              ::testing::Values (SyncCase { 1.0f, 2.5, 11025 },
                                                 SyncCase { 1.0f, -0.25, 16537 },
                                                 SyncCase { 1.0f, 7.0, 0 },
                                                 SyncCase { 0.5f, 0.75, 5512 },
                                                 SyncCase { 4.0f, 5.0, 22050 }));

    TEST_F (EffectUnitTest, CycleLengthFollowsTempoRateAndFreeMode)
    {
        auto unit = makeUnit (EffectType::amp);
        unit->updateEnvelopes (-1);
        // 44100 × 60 / 120 = 22050.
        EXPECT_EQ (unit->getTableLength (0), 22050);

        TransportGlobals::setTempo (90.0);
        auto at90 = makeUnit (EffectType::amp);
        at90->updateEnvelopes (-1);
        // 44100 × 60 / 90 = 29400.
        EXPECT_EQ (at90->getTableLength (0), 29400);

        // A tempo of 0 keeps the last usable tempo for lengths.
        TransportGlobals::setTempo (0.0);
        TransportGlobals::setSampleRate (48000.0);
        auto at48k = makeUnit (EffectType::amp);
        at48k->updateEnvelopes (-1);
        // The rate is now 48 kHz and the tempo 0, so the length uses the last usable tempo of 90:
        // 48000 × 60 / 90 = 32000.
        EXPECT_EQ (at48k->getTableLength (0), 32000);

        auto free = makeUnit (EffectType::amp);
        free->setCycleMode (CycleMode::freeRate);
        free->updateEnvelopes (-1);
        // The free-rate length stays 44100 even though the rate is now 48 kHz.
        EXPECT_EQ (free->getTableLength (0), 44100);
    }

    TEST_F (EffectUnitTest, StoppedTransportKeepsCyclingFromWhereItWas)
    {
        auto unit = makeUnit (EffectType::amp);
        drawRamp (unit->getBandArray (0));
        unit->updateEnvelopes (-1);

        auto buffer = constantBuffer (512, 1.0f);
        process (*unit, buffer);
        TransportGlobals::ppqPosition.store (2.5);
        process (*unit, buffer);
        // While stopped, the song position change to 2.5 is ignored and the two blocks simply add
        // up to 1024.
        EXPECT_EQ (unit->getPosition (0), 1024);

        TransportGlobals::isPlaying.store (true);
        process (*unit, buffer);
        // Once playing, the position jumps to 2.5 beats (half of 22050) and then advances by the
        // block.
        EXPECT_EQ (unit->getPosition (0), 11025 + 512);
    }

    TEST_F (EffectUnitTest, UnknownCycleModeLoopsWithoutFollowingTheSongPosition)
    {
        auto unit = makeUnit (EffectType::amp);
        unit->setCycleMode (7);
        EXPECT_EQ (unit->getCycleMode(), 7);
        drawRamp (unit->getBandArray (0));
        // The unknown mode 7 is stored as given.
        render (*unit, 0, 300);

        TransportGlobals::isPlaying.store (true);
        TransportGlobals::ppqPosition.store (2.5);
        auto buffer = constantBuffer (512, 1.0f);
        process (*unit, buffer, noteOnAt (10));
        // 512 samples over a 300-sample table wrap once, leaving 212. The note at sample 10 does
        // not restart the bands, and the song position of 2.5 is not applied.
        EXPECT_EQ (unit->getPosition (0), 212);
        EXPECT_TRUE (retriggers.empty());
    }

    //==============================================================================
    struct NoteCase
    {
        // The slot under test; multiband types restart all three bands.
        EffectType type;
        int mode;
        int velocity;
        // Whether the note at sample 100 restarts the bands.
        bool restarts;
    };

    class EffectUnitNoteTest : public EffectUnitTest, public ::testing::WithParamInterface<NoteCase> {};

    TEST_P (EffectUnitNoteTest, NoteOnMidBlockRestartsTheBands)
    {
        const auto& c = GetParam();
        auto unit = makeUnit (c.type);
        unit->setCycleMode (c.mode);
        const int bands = isMultibandType ((int) c.type) ? 3 : 1;
        for (int b = 0; b < bands; ++b)
        {
            drawRamp (unit->getBandArray (b));
            render (*unit, b, 1000);
        }

        auto first = constantBuffer (300, 1.0f);
        process (*unit, first);
        // After the first block, 300 of the 1000 table samples have been played.
        ASSERT_EQ (unit->getPosition (0), 300);

        auto buffer = constantBuffer (512, 1.0f);
        process (*unit, buffer, noteOnAt (100, c.velocity));

        std::vector<int> expectedRetriggers;
        if (c.restarts)
            for (int b = 0; b < bands; ++b)
                expectedRetriggers.push_back (b);
        EXPECT_EQ (retriggers, expectedRetriggers);
        // With a restart, 512 − 100 = 412 samples play from the new start. Without one, playback
        // continues: 300 + 512 = 812.
        EXPECT_EQ (unit->getPosition (0), c.restarts ? 412 : 812);

        if (bands == 1)
        {
            // Samples 0..99 continue from 300; from sample 100 the table starts again.
            const float* t = table (*unit, 0);
            // The first 300 values replay the earlier block so that the smoother state matches the
            // unit's state when the second block starts.
            std::vector<float> values (t, t + 300);
            for (int j = 0; j < 512; ++j)
                values.push_back (t[c.restarts && j >= 100 ? j - 100 : 300 + j]);
            float state = 0.0f;
            const auto expected = ampResponse (state, values);
            for (int j = 0; j < 512; ++j)
                ASSERT_FLOAT_EQ (buffer.getSample (0, j), expected[(size_t) (300 + j)]) << "sample " << j;
        }
    }

    // A note-on restarts both note modes. Velocity 0 does not, nor does hostSynced, which runs on
    // here from 300 with the transport stopped.
    INSTANTIATE_TEST_SUITE_P (Notes, EffectUnitNoteTest,
                              ::testing::Values (NoteCase { EffectType::amp, CycleMode::noteLoop, 100, true },
                                                 NoteCase { EffectType::multibandAmp, CycleMode::noteLoop, 100, true },
                                                 NoteCase { EffectType::amp, CycleMode::noteOneShot, 100, true },
                                                 NoteCase { EffectType::amp, CycleMode::noteLoop, 0, false },
                                                 NoteCase { EffectType::amp, CycleMode::hostSynced, 100, false }));

    TEST_F (EffectUnitTest, OneShotHoldsItsLastValueUntilTheNextNote)
    {
        auto unit = makeUnit (EffectType::amp);
        unit->setCycleMode (CycleMode::noteOneShot);
        drawRamp (unit->getBandArray (0));
        render (*unit, 0, 100);
        const float* t = table (*unit, 0);
        // One-shot stops at the end of the table, so this is the value it holds afterwards.
        const float last = t[99];

        auto buffer = constantBuffer (300, 1.0f);
        process (*unit, buffer, noteOnAt (0));
        float state = 0.0f;
        const auto expected = ampResponse (state, std::vector<float> (t, t + 100));
        for (int j = 0; j < 100; ++j)
            ASSERT_FLOAT_EQ (buffer.getSample (0, j), expected[(size_t) j]);

        // After the end the gain ramps from the last smoothed value to the last table value.
        for (int j = 100; j < 300; ++j)
        {
            EXPECT_GE (buffer.getSample (0, j), std::min (state, last) - 1e-6f);
            EXPECT_LE (buffer.getSample (0, j), std::max (state, last) + 1e-6f);
        }
        // By the last sample the ramp must be within about a hundredth of the remaining gap from
        // the last table value.
        EXPECT_NEAR (buffer.getSample (0, 299), last, std::abs (last - state) / 100.0f + 1e-6f);

        auto held = constantBuffer (64, 1.0f);
        process (*unit, held);
        for (int j = 0; j < 64; ++j)
            ASSERT_EQ (held.getSample (0, j), last);

        auto again = constantBuffer (64, 1.0f);
        process (*unit, again, noteOnAt (10));
        // The smoother starts again from the held value, not from 0.
        float restarted = last;
        const auto expectedAgain = ampResponse (restarted, std::vector<float> (t, t + 54));
        // The sample before the note still holds.
        EXPECT_EQ (again.getSample (0, 9), last);
        for (int j = 10; j < 64; ++j)
            ASSERT_FLOAT_EQ (again.getSample (0, j), expectedAgain[(size_t) (j - 10)]);
        // 64 − 10 = 54 samples played since the note.
        EXPECT_EQ (unit->getPosition (0), 54);
    }

    TEST_F (EffectUnitTest, FreeRateRunsAtSquaredRateAndIgnoresNotes)
    {
        parameters.set (ParamIndex::freeRate, 0.5);
        auto unit = makeUnit (EffectType::amp);
        auto withNotes = makeUnit (EffectType::amp);
        for (auto* u : { unit.get(), withNotes.get() })
        {
            u->setCycleMode (CycleMode::freeRate);
            drawRamp (u->getBandArray (0));
            u->updateEnvelopes (-1);
            ASSERT_EQ (u->getTableLength (0), 44100);
        }

        // 0.5² × 100 = 25 cycles per second: 1764 samples per cycle.
        auto a = constantBuffer (882, 1.0f);
        // The same settings drive both units; only the second one receives a note.
        auto b = constantBuffer (882, 1.0f);
        process (*unit, a);
        process (*withNotes, b, noteOnAt (300));
        // 882 samples is half of the 1764-sample cycle.
        EXPECT_NEAR (unit->getFreePhase (0), 0.5f, 1e-4f);
        // In free-rate mode the play position reports the free phase.
        EXPECT_EQ (unit->getPlayPosition (0), unit->getFreePhase (0));
        EXPECT_TRUE (retriggers.empty());
        // The note changes nothing, sample for sample.
        for (int j = 0; j < 882; ++j)
            ASSERT_EQ (a.getSample (0, j), b.getSample (0, j));

        process (*unit, a);
        const float phase = unit->getFreePhase (0);
        // A second half cycle completes the cycle, so the phase ends at 0 or just below 1 after
        // rounding.
        EXPECT_LT (std::min (phase, 1.0f - phase), 1e-4f);
    }

    //==============================================================================
    TEST_F (EffectUnitTest, AmpApproachesAConstantEnvelopeByPointEightyFivePowers)
    {
        auto unit = makeUnit (EffectType::amp);
        render (*unit, 0, 1000);   // an all-zero point array draws 1 throughout

        auto buffer = constantBuffer (64, 1.0f);
        process (*unit, buffer);
        // This is ampResponse from 0 toward a constant 1: sample j gets 1 − 0.85ʲ.
        for (int j = 1; j <= 64; ++j)
            ASSERT_NEAR (buffer.getSample (0, j - 1), 1.0 - std::pow (0.85, j), 1e-5) << j;
    }

    struct PanCase
    {
        // The envelope level drawn flat across the band.
        double value;
        // Settled gains for a constant input of 1; 1.15 tanh (2.5 × balance) with the left balance
        // s and the right balance 1 − s.
        double left, right;
    };

    class EffectUnitPanTest : public EffectUnitTest, public ::testing::WithParamInterface<PanCase> {};

    TEST_P (EffectUnitPanTest, PanBalancesBothSides)
    {
        const auto& c = GetParam();
        auto unit = makeUnit (EffectType::pan);
        drawFlat (unit->getBandArray (0), c.value);
        render (*unit, 0, 1000);

        auto buffer = constantBuffer (512, 1.0f);
        process (*unit, buffer);
        // After 512 samples the remaining smoothing gap is 0.85⁵¹², far below the tolerance.
        EXPECT_NEAR (buffer.getSample (0, 511), c.left, 1e-4);
        EXPECT_NEAR (buffer.getSample (1, 511), c.right, 1e-4);

        auto mono = constantBuffer (64, 1.0f);
        juce::MidiBuffer midi;
        unit->processBlock (mono, midi, 64, 1);
        // With one channel, pan leaves the sample untouched.
        EXPECT_EQ (mono.getSample (0, 63), 1.0f);
    }

    INSTANTIATE_TEST_SUITE_P (Balance, EffectUnitPanTest,
                              ::testing::Values (PanCase { 0.5, 1.15 * std::tanh (1.25), 1.15 * std::tanh (1.25) },
                                                 PanCase { 1.0, 1.15 * std::tanh (2.5), 0.0 },
                                                 PanCase { 0.0, 0.0, 1.15 * std::tanh (2.5) }));

    TEST_F (EffectUnitTest, PanGainsFollowThePanLawSampleBySample)
    {
        // A rising balance, split by a note into pieces of every length: each sample gets
        // exactly (float) (1.15 tanh (2.5 s)) of its smoothed balance s (1 - s on the right).
        auto unit = makeUnit (EffectType::pan);
        unit->setCycleMode (CycleMode::noteLoop);
        drawRamp (unit->getBandArray (0));
        render (*unit, 0, 700);
        const float* t = table (*unit, 0);

        // Each channel keeps its own smoothed balance, both starting at 0.
        float s[2] = { 0.0f, 0.0f };
        int position = 0;
        for (int block = 0; block < 4; ++block)
        {
            auto buffer = constantBuffer (333, 1.0f);
            process (*unit, buffer, block == 2 ? noteOnAt (65) : juce::MidiBuffer());
            for (int j = 0; j < 333; ++j)
            {
                // In noteLoop mode the note at sample 65 of block 2 sends the table back to its
                // start.
                if (block == 2 && j == 65)
                    position = 0;
                const float v = t[position];
                // Four blocks of 333 samples exceed the 700-sample table, so the wrap is
                // exercised.
                position = (position + 1) % 700;
                for (int c = 0; c < 2; ++c)
                {
                    s[c] = (v - s[c]) * 0.15f + s[c];
                    // For the right channel, 1 − s is formed in float before widening, because the
                    // exact comparison depends on that rounding.
                    const double balance = c == 0 ? (double) s[c] : (double) (1.0f - s[c]);
                    ASSERT_EQ (buffer.getSample (c, j), (float) (1.15 * std::tanh (2.5 * balance))) << block << " " << j << " " << c;
                }
            }
        }
    }

    TEST_F (EffectUnitTest, FilterWithoutBaseCutoffFollowsTheSquaredEnvelope)
    {
        parameters.set (ParamIndex::resonance, 0.5);
        auto unit = makeUnit (EffectType::filter);
        drawRamp (unit->getBandArray (0));
        render (*unit, 0, 512);
        const float* t = table (*unit, 0);
        // The ramp at the midpoint is 0.5, and 0.5² = 0.25.
        EXPECT_NEAR (t[256], 0.25f, 1e-3f);   // band 0 of the Filter slot holds the squared envelope

        juce::AudioBuffer<float> buffer (2, 512);
        juce::Random random (7);
        for (int c = 0; c < 2; ++c)
            for (int j = 0; j < 512; ++j)
                buffer.setSample (c, j, random.nextFloat() - 0.5f);
        // Kept as input for the reference filter.
        auto expected = buffer;

        process (*unit, buffer);

        for (int c = 0; c < 2; ++c)
        {
            ResonantFilter reference;
            // The block is as long as the table and starts at position 0, so sample j uses t[j].
            // The table values go in as cutoffs with no smoothing.
            reference.processBlock (expected.getWritePointer (c), 512, t, 0.5f, 0.0f);
            for (int j = 0; j < 512; ++j)
                ASSERT_EQ (buffer.getSample (c, j), expected.getSample (c, j)) << c << " " << j;
        }
    }

    TEST_F (EffectUnitTest, FilterBaseCutoffRampsOnFromWhereThePreviousPassEnded)
    {
        parameters.set (ParamIndex::baseCutoff, 1.0);
        auto unit = makeUnit (EffectType::filter);
        // A flat envelope of 0 isolates the base-cutoff ramp.
        drawFlat (unit->getBandArray (0), 0.0);
        render (*unit, 0, 4096);

        ResonantFilter reference[2];
        float smoothed = 0.0f;
        juce::Random random (3);

        for (int block = 0; block < 3; ++block)
        {
            juce::AudioBuffer<float> buffer (2, 256);
            for (int c = 0; c < 2; ++c)
                for (int j = 0; j < 256; ++j)
                    buffer.setSample (c, j, random.nextFloat() - 0.5f);
            auto expected = buffer;
            process (*unit, buffer);

            // Each channel's pass moves the smoothed base once and ramps linearly from the
            // old value to the new one: no jump back at the start of a pass.
            for (int c = 0; c < 2; ++c)
            {
                // The smoothed base moves a tenth of the way toward 1.0 per channel pass, and the
                // value carries from left to right. Block 0 goes from 0 to 0.1 on the left, then
                // from 0.1 to 0.19 on the right.
                const auto next = (float) (1.0 * 0.1 + smoothed * 0.9);
                std::vector<float> cutoffs (256);
                for (int j = 0; j < 256; ++j)
                    cutoffs[(size_t) j] = smoothed + (next - smoothed) * (float) j / 256.0f;
                smoothed = next;
                reference[c].processBlock (expected.getWritePointer (c), 256, cutoffs.data(), 0.0f, 0.0f);
                for (int j = 0; j < 256; ++j)
                    ASSERT_NEAR (buffer.getSample (c, j), expected.getSample (c, j), 1e-5f) << block << " " << c << " " << j;
            }
        }
    }

    TEST_F (EffectUnitTest, LoFiWithoutCrushOrReductionPassesUnchanged)
    {
        // bitCrush and rateReduction keep the values a fresh ParameterArray holds.
        auto unit = makeUnit (EffectType::loFi);
        drawRamp (unit->getBandArray (0));
        render (*unit, 0, 300);
        juce::AudioBuffer<float> buffer (2, 512);
        juce::Random random (5);
        for (int c = 0; c < 2; ++c)
            for (int j = 0; j < 512; ++j)
                buffer.setSample (c, j, random.nextFloat() * 2.0f - 1.0f);
        const auto input = buffer;
        process (*unit, buffer);
        for (int c = 0; c < 2; ++c)
            for (int j = 0; j < 512; ++j)
                ASSERT_EQ (buffer.getSample (c, j), input.getSample (c, j));
    }

    TEST_F (EffectUnitTest, LoFiCrushTruncatesToTheEnvelopesDepth)
    {
        parameters.set (ParamIndex::bitCrush, 1.0);
        // Only channel 0 is filled; channel 1 stays zero.
        const std::vector<float> input { 0.7f, 1.5f, -1.5f, -0.3f, 2.9f, 0.123456f, 1e30f, -1e30f };

        for (const double value : { 0.0, 1.0 })
        {
            auto unit = makeUnit (EffectType::loFi);
            drawFlat (unit->getBandArray (0), value);
            render (*unit, 0, 300);

            juce::AudioBuffer<float> buffer (2, (int) input.size());
            for (int j = 0; j < (int) input.size(); ++j)
                buffer.setSample (0, j, input[(size_t) j]);
            process (*unit, buffer);

            // An envelope of 0 truncates to whole numbers: 1.5 becomes 1 and -1.5 becomes -1,
            // toward zero. An envelope of 1 truncates to steps of 1/32768.
            const float q = value == 0.0 ? 1.0f : 32768.0f;
            for (int j = 0; j < 6; ++j)
                EXPECT_EQ (buffer.getSample (0, j), std::trunc (input[(size_t) j] * q) / q) << value << " " << j;
            // The ±1e30 entries are only required to stay finite.
            for (int j = 6; j < (int) input.size(); ++j)
                EXPECT_TRUE (std::isfinite (buffer.getSample (0, j)));
        }
    }

    TEST_F (EffectUnitTest, LoFiRateReductionHoldsForThePeriodOfTheRate)
    {
        parameters.set (ParamIndex::rateReduction, 1.0);
        parameters.set (ParamIndex::bitCrush, 1.0);   // at an envelope of 0: whole numbers
        // The hold period grows with the rate: 513 samples at 44.1 kHz and 1025 at 88.2 kHz.
        for (const auto& [rate, period] : { std::pair { 44100.0, 513 }, std::pair { 88200.0, 1025 } })
        {
            TransportGlobals::setSampleRate (rate);
            auto unit = makeUnit (EffectType::loFi);
            drawFlat (unit->getBandArray (0), 0.0);
            render (*unit, 0, 300);

            juce::AudioBuffer<float> buffer (2, 4096);
            for (int j = 0; j < 4096; ++j)
                buffer.setSample (0, j, (float) j + 0.5f);
            process (*unit, buffer);

            for (int j = 0; j < 4096; ++j)
                ASSERT_EQ (buffer.getSample (0, j), (float) (j / period * period)) << rate << " " << j;
        }
    }

    //==============================================================================
    class EffectUnitSplitTest : public EffectUnitTest, public ::testing::WithParamInterface<double>
    {
    protected:
        // A unit built at 44.1 kHz that then runs at the rate under test, with each band's
        // envelope at 1 (passed) or 0 (removed).
        std::unique_ptr<EffectUnit> makeSplitUnit (std::array<double, 3> bandValues)
        {
            auto unit = makeUnit (EffectType::multibandAmp);
            for (int b = 0; b < 3; ++b)
            {
                drawFlat (unit->getBandArray (b), bandValues[(size_t) b]);
                render (*unit, b, 1000);
            }
            TransportGlobals::setSampleRate (GetParam());
            return unit;
        }

        // Steady-state gain of a sine at `hz` through the unit.
        double sineGain (EffectUnit& unit, double hz)
        {
            const double rate = GetParam();
            // One second of audio. Only the second half is measured, so the filters and the band
            // gains have settled.
            const int total = (int) rate;
            const int measureFrom = total / 2;
            double sumIn = 0, sumOut = 0;
            juce::AudioBuffer<float> buffer (2, 512);

            for (int start = 0; start < total; start += 512)
            {
                for (int j = 0; j < 512; ++j)
                    for (int c = 0; c < 2; ++c)
                        buffer.setSample (c, j, (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * (start + j) / rate));
                std::vector<float> in (buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
                process (unit, buffer);
                if (start < measureFrom)
                    continue;
                for (int j = 0; j < 512; ++j)
                {
                    sumIn += (double) in[(size_t) j] * in[(size_t) j];
                    sumOut += (double) buffer.getSample (0, j) * buffer.getSample (0, j);
                }
            }
            // The RMS ratio of output to input on channel 0.
            return std::sqrt (sumOut / sumIn);
        }
    };

    TEST_P (EffectUnitSplitTest, BandsAddUpToTheInput)
    {
        auto unit = makeSplitUnit ({ 1.0, 1.0, 1.0 });
        unit->setBandSplitFrequencies (300.0f, 6000.0f);

        std::mt19937 generator (11);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
        juce::AudioBuffer<float> buffer (2, 512);
        for (int block = 0; block < 8; ++block)
        {
            for (int c = 0; c < 2; ++c)
                for (int j = 0; j < 512; ++j)
                    buffer.setSample (c, j, noise (generator));
            const auto input = buffer;
            process (*unit, buffer);
            // All three bands at 1 must add back to the noise input within 1e-5.
            if (block == 0)   // the gains settle at 1 during the first block
                continue;
            for (int c = 0; c < 2; ++c)
                for (int j = 0; j < 512; ++j)
                    ASSERT_NEAR (buffer.getSample (c, j), input.getSample (c, j), 1e-5f);
        }
    }

    TEST_P (EffectUnitSplitTest, CrossoversAreThreeDecibelsDownAtTheirFrequencies)
    {
        // sqrt (0.5), about 0.707: the −3 dB point.
        const double halfPower = std::sqrt (0.5);
        auto low = makeSplitUnit ({ 1.0, 0.0, 0.0 });
        // A low band alone at 400 Hz and a mid band alone at 4000 Hz are each 3 dB down, so the
        // splits start at 400 and 4000 Hz.
        EXPECT_NEAR (sineGain (*low, 400.0), halfPower, 0.02);

        auto mid = makeSplitUnit ({ 0.0, 1.0, 0.0 });
        EXPECT_NEAR (sineGain (*mid, 4000.0), halfPower, 0.02);

        // A moved crossover is reached after its glide.
        auto moved = makeSplitUnit ({ 1.0, 0.0, 0.0 });
        moved->setBandSplitFrequencies (1000.0f, 8000.0f);
        // Within the half second before measuring starts, the low band must reach −3 dB at the new
        // 1000 Hz split.
        EXPECT_NEAR (sineGain (*moved, 1000.0), halfPower, 0.02);
        EXPECT_EQ (moved->getLowerSplitHz(), 1000.0f);
    }


    TEST_P (EffectUnitSplitTest, StereoBandsAreEachChannelsMonoBands)
    {
        // Both channels go through the crossovers and the band gains side by side; each must
        // come out exactly as a unit given that channel alone, also while a crossover glides.
        auto stereo = makeSplitUnit ({ 0.9, 0.3, 0.6 });
        std::unique_ptr<EffectUnit> mono[2] = { makeSplitUnit ({ 0.9, 0.3, 0.6 }), makeSplitUnit ({ 0.9, 0.3, 0.6 }) };

        std::mt19937 generator (12);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
        for (int block = 0; block < 6; ++block)
        {
            // Moving the splits in block 2 and using a 100-sample block 3 cover a gliding
            // crossover and an uneven block size.
            if (block == 2)
                for (auto* unit : { stereo.get(), mono[0].get(), mono[1].get() })
                    unit->setBandSplitFrequencies (900.0f, 7000.0f);

            const int n = block == 3 ? 100 : 512;
            juce::AudioBuffer<float> buffer (2, n);
            for (int c = 0; c < 2; ++c)
                for (int j = 0; j < n; ++j)
                    buffer.setSample (c, j, noise (generator));

            juce::AudioBuffer<float> single[2] = { juce::AudioBuffer<float> (2, n), juce::AudioBuffer<float> (2, n) };
            for (int c = 0; c < 2; ++c)
            {
                single[c].clear();
                // Each mono unit gets its channel in channel 0 of a two-channel buffer, run with
                // one channel.
                single[c].copyFrom (0, 0, buffer, c, 0, n);
                juce::MidiBuffer midi;
                mono[c]->processBlock (single[c], midi, n, 1);
            }
            process (*stereo, buffer);

            for (int c = 0; c < 2; ++c)
                for (int j = 0; j < n; ++j)
                    ASSERT_EQ (buffer.getSample (c, j), single[c].getSample (0, j)) << block << " " << c << " " << j;
        }
    }

    // Each unit is built at 44.1 kHz and then run at one of these rates.
    INSTANTIATE_TEST_SUITE_P (Rates, EffectUnitSplitTest, ::testing::Values (44100.0, 48000.0, 96000.0));

    //==============================================================================
    TEST_F (EffectUnitTest, InvalidSettingsAreIgnored)
    {
        auto unit = makeUnit (EffectType::multibandPan);
        // A split of 0 and a split of -1 are each ignored, so the stored splits stay 400 and 4000.
        unit->setBandSplitFrequencies (0.0f, 4000.0f);
        unit->setBandSplitFrequencies (400.0f, -1.0f);
        EXPECT_EQ (unit->getLowerSplitHz(), 400.0f);
        EXPECT_EQ (unit->getUpperSplitHz(), 4000.0f);

        // Types 6 and -1 are refused, and the multiband pan type stays.
        unit->setType (6);
        unit->setType (-1);
        EXPECT_EQ (unit->getType(), (int) EffectType::multibandPan);
        EXPECT_TRUE (unit->isMultiband());
        EXPECT_TRUE (unit->isPanType());
        EXPECT_NE (unit->getBandArray (2), nullptr);
        // Multiband types have bands 0 to 2; band 3 has no array.
        EXPECT_EQ (unit->getBandArray (3), nullptr);

        unit->setType ((int) EffectType::amp);
        // Amp has band 0 only, and a negative band has no array.
        EXPECT_EQ (unit->getBandArray (1), nullptr);
        EXPECT_EQ (unit->getBandArray (-1), nullptr);

        // The filter type is stored without a range check.
        unit->setFilterType (42);
        EXPECT_EQ (unit->getFilterType(), 42);
    }

    TEST_F (EffectUnitTest, PlayPositionWithoutATableIsZero)
    {
        auto unit = makeUnit (EffectType::amp);
        auto buffer = constantBuffer (512, 0.25f);
        process (*unit, buffer);
        // Band 3 does not exist, and the position still reads 0.
        EXPECT_EQ (unit->getPlayPosition (0), 0.0f);
        EXPECT_EQ (unit->getPlayPosition (3), 0.0f);
        EXPECT_EQ (buffer.getSample (0, 100), 0.25f);   // a band without a table passes unprocessed

        render (*unit, 0, 1000);
        process (*unit, buffer);
        // The first block played nothing. After the table is rendered, 512 of 1000 samples give
        // 0.512.
        EXPECT_FLOAT_EQ (unit->getPlayPosition (0), 0.512f);
    }

    TEST_F (EffectUnitTest, OverlongBlockPassesUntouched)
    {
        auto unit = makeUnit (EffectType::amp);
        render (*unit, 0, 1000);
        // 8193 samples is one more than 8192. Such a block is left untouched and the position does
        // not move.
        auto buffer = constantBuffer (8193, 0.5f);
        process (*unit, buffer);
        EXPECT_EQ (buffer.getSample (0, 0), 0.5f);
        EXPECT_EQ (unit->getPosition (0), 0);
    }

    //==============================================================================
    struct HostileCase
    {
        const char* name;
        // Applied after the envelopes are drawn and before any block is processed.
        void (*setUp) (EffectUnit&, ParameterArray&);
        // Each offset gets a note-on in every block, including offsets outside the block.
        std::vector<int> midiOffsets;
        bool everyType = true;   // false: the Amp slot alone (for cases that render huge tables)
    };

    class EffectUnitHostileTest : public EffectUnitTest, public ::testing::WithParamInterface<HostileCase> {};

    TEST_P (EffectUnitHostileTest, EndsWithFiniteOutputInsideTheTables)
    {
        const auto& c = GetParam();
        for (int type = 0; type < (c.everyType ? numEffectSlots : 1); ++type)
        {
            // One unit per type runs through every cycle mode, so that a mode meets the
            // state another mode left behind.
            auto unit = makeUnit ((EffectType) type);
            // Every band of the type gets a ramp, rendered through updateEnvelopes.
            for (int b = 0; b < (isMultibandType (type) ? 3 : 1); ++b)
            {
                drawRamp (unit->getBandArray (b));
                unit->updateEnvelopes (b);
            }
            c.setUp (*unit, parameters);
            TransportGlobals::isPlaying.store (true);

            juce::MidiBuffer midi;
            const juce::uint8 noteOn[] = { 0x90, 60, 100 };
            for (int offset : c.midiOffsets)
                midi.addEvent (noteOn, 3, offset);

            std::mt19937 generator (1);
            std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
            juce::AudioBuffer<float> buffer (2, 512);

            for (int mode = 0; mode < 4; ++mode)
            {
                unit->setCycleMode (mode);
                for (int block = 0; block < 3; ++block)
                {
                    for (int ch = 0; ch < 2; ++ch)
                        for (int j = 0; j < 512; ++j)
                            buffer.setSample (ch, j, noise (generator));
                    unit->processBlock (buffer, midi, 512, 2);

                    for (int ch = 0; ch < 2; ++ch)
                        for (int j = 0; j < 512; ++j)
                            ASSERT_TRUE (std::isfinite (buffer.getSample (ch, j)))
                                << c.name << " type " << type << " mode " << mode << " sample " << j;
                    // Only bands with a table have a position range to check; every band's free
                    // phase must stay in [0, 1).
                    for (int b = 0; b < 3; ++b)
                    {
                        const int length = unit->getTableLength (b);
                        if (length > 0)
                        {
                            EXPECT_GE (unit->getPosition (b), 0);
                            EXPECT_LT (unit->getPosition (b), length);
                        }
                        EXPECT_GE (unit->getFreePhase (b), 0.0f);
                        EXPECT_LT (unit->getFreePhase (b), 1.0f);
                    }
                    const float play = unit->getPlayPosition (0);
                    EXPECT_TRUE (play >= 0.0f && play <= 1.0f) << c.name;
                }
            }
            // The free rate and the transport globals are reset before the next type. Other
            // parameters set by setUp stay as they are.
            parameters.set (ParamIndex::freeRate, 0.0);
            SetUp();
        }
    }

    // Each case runs its setup and note offsets through every mode and type. Tempo 1e-6 is limited
    // to the Amp slot.
    INSTANTIATE_TEST_SUITE_P (
        Hostile, EffectUnitHostileTest,
        ::testing::Values (
            HostileCase { "midi offsets out of range", [] (EffectUnit&, ParameterArray&) {}, { -100, -1, 300, 512, 513, 1000000 } },
            HostileCase { "free rate NaN", [] (EffectUnit&, ParameterArray& p) { p.set (ParamIndex::freeRate, std::nan ("")); }, {} },
            HostileCase { "free rate 1e6", [] (EffectUnit&, ParameterArray& p) { p.set (ParamIndex::freeRate, 1e6); }, {} },
            HostileCase { "free rate infinite", [] (EffectUnit&, ParameterArray& p) { p.set (ParamIndex::freeRate, HUGE_VAL); }, {} },
            HostileCase { "tempo 0", [] (EffectUnit& u, ParameterArray&) { TransportGlobals::setTempo (0.0); u.updateEnvelopes (-1); }, {} },
            HostileCase { "tempo 1e-6", [] (EffectUnit& u, ParameterArray&) { TransportGlobals::setTempo (1e-6); u.updateEnvelopes (-1); }, { 5 }, false },
            HostileCase { "song position NaN", [] (EffectUnit&, ParameterArray&) { TransportGlobals::ppqPosition.store (std::nan ("")); }, {} },
            HostileCase { "song position infinite", [] (EffectUnit&, ParameterArray&) { TransportGlobals::ppqPosition.store (-HUGE_VAL); }, {} },
            HostileCase { "split 1e9 and NaN", [] (EffectUnit& u, ParameterArray&) { u.setBandSplitFrequencies (1e9f, std::nanf ("")); }, {} },
            HostileCase { "split NaN and 1e9", [] (EffectUnit& u, ParameterArray&) { u.setBandSplitFrequencies (std::nanf (""), 1e9f); }, {} },
            HostileCase { "split 1e-30 at 8 kHz", [] (EffectUnit& u, ParameterArray&) { TransportGlobals::setSampleRate (8000.0); u.setBandSplitFrequencies (1e-30f, 7999.0f); }, {} },
            HostileCase { "lofi and filter extremes", [] (EffectUnit&, ParameterArray& p) {
                // Crush at full, rate reduction and base cutoff far beyond 1, and resonance near
                // 1, with a note at sample 0.
                p.set (ParamIndex::bitCrush, 1.0); p.set (ParamIndex::rateReduction, 1e20);
                p.set (ParamIndex::baseCutoff, 1e6); p.set (ParamIndex::resonance, 0.99); }, { 0 } }),
        [] (const ::testing::TestParamInfo<HostileCase>& testInfo) {
            std::string name = testInfo.param.name;
            // Test names may contain only letters, digits and underscores, so "free rate 1e6"
            // becomes "free_rate_1e6".
            std::replace_if (name.begin(), name.end(), [] (char ch) { return ! std::isalnum ((unsigned char) ch); }, '_');
            return name;
        });

    TEST_F (EffectUnitTest, SplitFrequenciesAreStoredAsGivenAndAppliedClamped)
    {
        auto unit = makeUnit (EffectType::multibandAmp);
        // Positive values are kept as given, even with the lower split above the upper one, and
        // the getters report them unclamped.
        unit->setBandSplitFrequencies (1e9f, 20.0f);
        EXPECT_EQ (unit->getLowerSplitHz(), 1e9f);
        EXPECT_EQ (unit->getUpperSplitHz(), 20.0f);
    }
}
