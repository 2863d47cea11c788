/*
 * Tests ResonantFilter against measured responses, against JUCE's state-variable filter and, bit
 * for bit, against a scalar ReferenceFilter written in this file. The filter reads its sample rate
 * from the process-wide TransportGlobals rate rather than taking it as an argument. So every
 * fixture sets that rate before a test body and puts 44100 back in TearDown; tests that change it
 * mid-run restore it themselves. Signals come from the sine and seeded noise helpers, and
 * amplitudeAt measures one frequency's level by correlation. Results are compared either as
 * measured gains in dB or as exact float vectors.
 */
#include "engine/ResonantFilter.h"
#include "engine/TransportGlobals.h"

#include <juce_dsp/juce_dsp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
    // 2π to double precision, shared by the signal generator and the amplitude measurement so
    // their phases agree exactly.
    constexpr double twoPi = 6.283185307179586;

    // Returns n samples of amplitude·sin(2π·hz·i/rate) starting at phase zero; at 1000 Hz and
    // 44100 Hz one period spans 44.1 samples.
    std::vector<float> sine (int n, double hz, double rate, float amplitude)
    {
        std::vector<float> v ((size_t) n);
        for (int i = 0; i < n; ++i)
            v[(size_t) i] = amplitude * (float) std::sin (twoPi * hz * i / rate);
        return v;
    }

    // Uniform values in [-amplitude, amplitude) from a juce::Random with a fixed seed, so the same
    // seed always rebuilds the same vector; several tests depend on that to feed two filters
    // identical input.
    std::vector<float> noise (int n, int seed, float amplitude = 0.5f)
    {
        juce::Random random (seed);
        std::vector<float> v ((size_t) n);
        for (auto& x : v)
            x = amplitude * (random.nextFloat() * 2.0f - 1.0f);
        return v;
    }

    /** Amplitude of the hz component of v from sample `from` on (least squares over a long window). */
    double amplitudeAt (const std::vector<float>& v, double hz, double rate, size_t from)
    {
        // s and c correlate v with a sine and a cosine at hz, using the absolute sample index so
        // the phase lines up with sine(). For A·sin(phase + φ) each sum is about A·n/2 times cos φ
        // or sin φ, so the root of their squares is A·n/2 whatever φ is.
        double s = 0, c = 0;
        // Counting only from `from` skips the filter's start-up transient, so the figure reflects
        // the settled response.
        const size_t n = v.size() - from;
        for (size_t i = from; i < v.size(); ++i)
        {
            const double phase = twoPi * hz * (double) i / rate;
            s += v[i] * std::sin (phase);
            c += v[i] * std::cos (phase);
        }
        // The factor 2/n turns A·n/2 back into A; a pure sine of amplitude 0.5 measures 0.5 up to
        // leakage, which a long window keeps small.
        return 2.0 * std::sqrt (s * s + c * c) / (double) n;
    }

    // Converts an amplitude ratio to decibels: 0.5 gives about -6.02 dB and 2 gives about +6.02
    // dB.
    double dB (double ratio) { return 20.0 * std::log10 (ratio); }

    /** The control value that puts a type's cutoff at hz. */
    float controlFor (int type, double hz) { return (float) (type >= 3 ? hz / 20000.0 : hz / 22050.0); }

    // Takes samples by value, runs a newly made filter over them and returns the result, so every
    // call starts from silent state and calls never affect one another.
    std::vector<float> filterFixed (int type, std::vector<float> samples, float cutoff, float resonance, float drive)
    {
        ResonantFilter filter;
        filter.setType (type);
        // The entry point takes resonance, drive, cutoff in that order, while this helper takes
        // cutoff first; callers follow the helper's order.
        filter.processBlockFixedCutoff (samples.data(), (int) samples.size(), resonance, drive, cutoff);
        return samples;
    }
}

/** Each test sets the process-wide rate it needs and puts 44100 back. */
class ResonantFilterTest : public ::testing::Test
{
protected:
    // The rate is process-wide, so without this a test's rate would carry into every later test.
    void TearDown() override { TransportGlobals::setSampleRate (44100.0); }
    static void useRate (double rate) { TransportGlobals::setSampleRate (rate); }
};

using ResonantFilterAtRate = ::testing::TestWithParam<double>;

// Parameterised on the sample rate, which SetUp installs before each test body runs.
struct RateFixture : public ResonantFilterAtRate
{
    void SetUp() override { TransportGlobals::setSampleRate (GetParam()); }
    void TearDown() override { TransportGlobals::setSampleRate (44100.0); }
};

//==============================================================================
// How a run is split into calls must not matter: the chunking carries every state across.
class ResonantFilterChunking : public RateFixture {};

// One filter gets 300 samples in one call, one gets 128 + 128 + 44, and one gets 300 single-sample
// calls; all three outputs must be exactly equal as floats.
TEST_P (ResonantFilterChunking, CallLengthsDoNotChangeTheOutput)
{
    const auto input = noise (300, 11);
    std::vector<float> cutoffs (300);
    // The cutoff ramps from 0.2 up to 0.798 at i = 299, so the per-sample tuning changes on every
    // call.
    for (size_t i = 0; i < cutoffs.size(); ++i)
        cutoffs[i] = 0.2f + 0.6f * (float) i / 300.0f;

    for (int type = 0; type < numFilterTypes; ++type)
    {
        SCOPED_TRACE (type);
        ResonantFilter whole, pieces, single;
        for (auto* f : { &whole, &pieces, &single })
            f->setType (type);

        // Separate copies, because each filter processes its buffer in place.
        auto a = input, b = input, c = input;
        whole.processBlock (a.data(), 300, cutoffs.data(), 0.7f, 0.3f);

        // 128 + 128 + 44 as the filter chunks internally, then odd splits.
        pieces.processBlock (b.data(), 128, cutoffs.data(), 0.7f, 0.3f);
        // The cutoff pointer advances with the sample pointer so each sample sees the same control
        // as in the whole-block run.
        pieces.processBlock (b.data() + 128, 128, cutoffs.data() + 128, 0.7f, 0.3f);
        pieces.processBlock (b.data() + 256, 44, cutoffs.data() + 256, 0.7f, 0.3f);
        for (int i = 0; i < 300; ++i)
            single.processBlock (c.data() + i, 1, cutoffs.data() + i, 0.7f, 0.3f);

        // EXPECT_EQ on float vectors compares each element with ==, so any difference in rounding
        // fails the test.
        EXPECT_EQ (a, b);
        EXPECT_EQ (a, c);

        // The fixed-cutoff entry is split at 129, which falls off the 128-sample chunk boundaries.
        ResonantFilter fixedWhole, fixedPieces;
        fixedWhole.setType (type);
        fixedPieces.setType (type);
        auto d = input, e = input;
        fixedWhole.processBlockFixedCutoff (d.data(), 300, 0.7f, 0.3f, 0.4f);
        fixedPieces.processBlockFixedCutoff (e.data(), 129, 0.7f, 0.3f, 0.4f);
        fixedPieces.processBlockFixedCutoff (e.data() + 129, 171, 0.7f, 0.3f, 0.4f);
        EXPECT_EQ (d, e);
    }
}

// Run at 44.1 kHz, where the filter oversamples, and at 96 kHz, where it runs directly, so both
// paths are covered.
INSTANTIATE_TEST_SUITE_P (Rates, ResonantFilterChunking, ::testing::Values (44100.0, 96000.0));

// Runs at 96 kHz because on the oversampled path the per-sample cutoffs are interpolated from a
// previous value that starts at 0 (see ReferenceFilter::process), so the first samples there would
// differ from a fixed cutoff.
TEST_F (ResonantFilterTest, FixedAndPerSampleEntriesAgreeOnTheDirectPath)
{
    useRate (96000.0);
    const auto input = noise (500, 12);
    // A constant 0.5 for every sample must give exactly what a fixed cutoff of 0.5 gives.
    const std::vector<float> cutoffs (500, 0.5f);

    for (int type = 0; type < numFilterTypes; ++type)
    {
        SCOPED_TRACE (type);
        ResonantFilter perSample, fixed;
        perSample.setType (type);
        fixed.setType (type);
        auto a = input, b = input;
        perSample.processBlock (a.data(), 500, cutoffs.data(), 0.5f, 0.2f);
        fixed.processBlockFixedCutoff (b.data(), 500, 0.5f, 0.2f, 0.5f);
        EXPECT_EQ (a, b);
    }
}

//==============================================================================
TEST_F (ResonantFilterTest, DriveGainAndMakeUpWithoutAFilter)
{
    // A type outside 0..7 filters nothing, which leaves the gain stages alone in view.
    useRate (96000.0);
    const auto input = noise (256, 13);

    // Drive 0 skips the gain and make-up stages, so type 8 returns the input unchanged.
    EXPECT_EQ (filterFixed (8, input, 0.5f, 0.0f, 0.0f), input);   // drive 0: no gain stage

    // Drive 0.5 gives a gain of 0.5²·12 + 1 = 4 and a make-up of 1/((√4 + 4)·0.5) = 1/3; the
    // expectation multiplies in that same order, so the floats must match exactly.
    const auto driven = filterFixed (8, input, 0.5f, 0.0f, 0.5f);
    for (size_t i = 0; i < input.size(); ++i)
        EXPECT_EQ (driven[i], input[i] * 4.0f * (1.0f / 3.0f));
}

// One expected level ratio between drive 0.5 and drive 0 for a given type.
struct DriveCase
{
    int type;
    // Type 2 uses gain 0.5²·6 + 1 = 2.5 and make-up 1/2.5 = 0.4, so its ratio is 1; the other
    // types use 4 × 1/3 = 4/3.
    double expectedRatio;   // gain × make-up
};

// This test sets its own rates inside the loop, so only the restore is needed here.
class ResonantFilterDrive : public ::testing::TestWithParam<DriveCase>
{
    void TearDown() override { TransportGlobals::setSampleRate (44100.0); }
};

TEST_P (ResonantFilterDrive, QuietSignalsGetGainTimesMakeUp)
{
    // At a low level the nonlinear stages are all but linear, so drive 0.5 scales the
    // output by its gain (4, or 2.5 for the diode ladder) times the make-up (1/3, or 0.4).
    const auto c = GetParam();
    for (double rate : { 44100.0, 96000.0 })
    {
        TransportGlobals::setSampleRate (rate);
        // An amplitude of 1e-3 keeps the tanh-like stages close to linear, and 300 Hz lies well
        // inside a 2 kHz low-pass band.
        const auto input = sine (8192, 300.0, rate, 1.0e-3f);
        // controlFor maps 2 kHz onto each type's own control scale, which differs between the
        // ladders and the state-variable types.
        const float cutoff = controlFor (c.type, 2000.0);
        const auto plain = filterFixed (c.type, input, cutoff, 0.3f, 0.0f);
        const auto driven = filterFixed (c.type, input, cutoff, 0.3f, 0.5f);
        // Both outputs are measured from sample 2048 on, past the transient; the ratio must land
        // within 1e-3 of gain × make-up.
        EXPECT_NEAR (amplitudeAt (driven, 300.0, rate, 2048) / amplitudeAt (plain, 300.0, rate, 2048),
                     c.expectedRatio, 1.0e-3)
            << "rate " << rate;
    }
}

// Types 4 and 6 are not in this list.
INSTANTIATE_TEST_SUITE_P (Types, ResonantFilterDrive, ::testing::Values (
    DriveCase { 0, 4.0 / 3.0 }, DriveCase { 1, 4.0 / 3.0 }, DriveCase { 2, 1.0 },
    DriveCase { 3, 4.0 / 3.0 }, DriveCase { 5, 4.0 / 3.0 }, DriveCase { 7, 4.0 / 3.0 }));

//==============================================================================
TEST_F (ResonantFilterTest, TypeChangeStartsTheNewTypeFromSilence)
{
    useRate (96000.0);   // direct path: no anti-alias memory in the comparison
    // The history puts the filter into a non-silent state before each type change; the probe is
    // the signal that is compared.
    const auto history = noise (1000, 14);
    const auto probe = noise (400, 15);

    // The output a newly made filter of the given type gives for the probe, which is the result a
    // reset must reproduce.
    auto reference = [&] (int type)
    {
        auto out = probe;
        ResonantFilter fresh;
        fresh.setType (type);
        fresh.processBlockFixedCutoff (out.data(), 400, 0.8f, 0.4f, 0.3f);
        return out;
    };

    ResonantFilter filter;
    auto h = history;
    filter.processBlockFixedCutoff (h.data(), 1000, 0.8f, 0.4f, 0.3f);

    for (int type : { 3, 0, 0, 2, 7 })   // 0 twice: choosing the same type again resets it too
    {
        SCOPED_TRACE (type);
        // setType must clear every memory; otherwise the history would leak into the probe's
        // output.
        filter.setType (type);
        EXPECT_EQ (filter.getType(), type);
        auto out = probe;
        filter.processBlockFixedCutoff (out.data(), 400, 0.8f, 0.4f, 0.3f);
        EXPECT_EQ (out, reference (type));

        // The history is run again before the next change, so each reset is tested from a busy
        // state rather than from the previous probe's tail.
        h = history;
        filter.processBlockFixedCutoff (h.data(), 1000, 0.8f, 0.4f, 0.3f);
    }
}

// At 96 kHz there is no resampling, so type 12 with drive 0.5 must return the input bit for bit,
// unlike type 8, which gets the drive gain.
TEST_F (ResonantFilterTest, TypeIsStoredUncheckedAndAnUnknownTypeFiltersNothing)
{
    useRate (96000.0);
    ResonantFilter filter;
    filter.setType (12);
    EXPECT_EQ (filter.getType(), 12);
    const auto input = noise (300, 16);
    auto out = input;
    filter.processBlockFixedCutoff (out.data(), 300, 0.5f, 0.0f, 0.5f);
    EXPECT_EQ (out, input);
}

//==============================================================================
// Derived properties at the three common rates; the same control must sound the same.
class ResonantFilterResponse : public RateFixture {};

// 8192 samples of a constant 0.01 with a 1 kHz cutoff are long enough for each filter to settle on
// its DC level.
TEST_P (ResonantFilterResponse, LowPassTypesPassDcAtUnityGain)
{
    const double rate = GetParam();
    for (int type : { 0, 1, 2, 3, 6, 7 })
    {
        SCOPED_TRACE (type);
        const auto out = filterFixed (type, std::vector<float> (8192, 0.01f), controlFor (type, 1000.0), 0.0f, 0.0f);
        EXPECT_NEAR (out.back(), 0.01f, 1.0e-4f);
    }
    // The transistor ladder's (1 + k) output gain restores its DC level at any resonance.
    const auto ladder = filterFixed (0, std::vector<float> (8192, 0.01f), controlFor (0, 1000.0), 0.5f, 0.0f);
    // Resonance 0.5 feeds back k = 1.8 in the transistor ladder, and the (1 + k) = 2.8 output gain
    // must bring DC back to 0.01.
    EXPECT_NEAR (ladder.back(), 0.01f, 1.0e-4f);

    // Types 4 and 5 are the high-pass and band-pass outputs of the state-variable core, which
    // block DC, so they must settle to zero.
    for (int type : { 4, 5 })
    {
        SCOPED_TRACE (type);
        const auto out = filterFixed (type, std::vector<float> (8192, 0.01f), controlFor (type, 1000.0), 0.0f, 0.0f);
        EXPECT_NEAR (out.back(), 0.0f, 1.0e-5f);
    }
    (void) rate;
}

// With a 300 Hz cutoff, 3 kHz and 6 kHz are both well above it, so their ratio shows the
// asymptotic slope over one octave; -24 dB is an amplitude ratio of about 0.063.
TEST_P (ResonantFilterResponse, LaddersFallAtTheirPoleCountPerOctave)
{
    const double rate = GetParam();
    struct Slope { int type; double dBPerOctave; };
    for (auto s : { Slope { 0, -24.0 }, Slope { 1, -12.0 }, Slope { 2, -24.0 } })
    {
        SCOPED_TRACE (s.type);
        const float cutoff = controlFor (s.type, 300.0);
        const auto at3k = filterFixed (s.type, sine (16384, 3000.0, rate, 0.01f), cutoff, 0.0f, 0.0f);
        const auto at6k = filterFixed (s.type, sine (16384, 6000.0, rate, 0.01f), cutoff, 0.0f, 0.0f);
        const double slope = dB (amplitudeAt (at6k, 6000.0, rate, 4096) / amplitudeAt (at3k, 3000.0, rate, 4096));
        EXPECT_NEAR (slope, s.dBPerOctave, 1.5);
    }
}

// Each gain is measured twice, once at the fixture's rate and once at 44.1 kHz, and the two must
// agree within 0.5 dB.
TEST_P (ResonantFilterResponse, CutoffSoundsAtTheSameFrequencyAtEveryRate)
{
    // Gains measured at 44.1 kHz are the reference; the other rates must match them.
    const double rate = GetParam();
    for (int type = 0; type < numFilterTypes; ++type)
    {
        SCOPED_TRACE (type);
        const float cutoff = controlFor (type, 1000.0);
        // This lambda switches the global rate itself and leaves it at 44.1 kHz after its second
        // call.
        auto gainAt = [&] (double hz, double atRate)
        {
            TransportGlobals::setSampleRate (atRate);
            const auto out = filterFixed (type, sine (16384, hz, atRate, 0.01f), cutoff, 0.4f, 0.0f);
            // Below -60 dB (the notch's null) the figure is rounding noise, not the response.
            return std::max (-60.0, dB (amplitudeAt (out, hz, atRate, 4096) / 0.01));
        };
        // One octave below, at and above the 1 kHz cutoff, where the response changes most with
        // the tuning.
        for (double hz : { 500.0, 1000.0, 2000.0 })
            EXPECT_NEAR (gainAt (hz, rate), gainAt (hz, 44100.0), 0.5) << hz << " Hz";
        // Puts the fixture's rate back, since the last gainAt call left 44.1 kHz in place.
        TransportGlobals::setSampleRate (rate);
    }
}

TEST_P (ResonantFilterResponse, NotchIsDeepAtItsCutoffAndIgnoresResonance)
{
    const double rate = GetParam();
    const float cutoff = controlFor (6, 1000.0);
    const auto input = sine (16384, 1000.0, rate, 0.5f);
    const auto out = filterFixed (6, input, cutoff, 0.0f, 0.0f);
    // A sine exactly at the notch's cutoff must come out more than 30 dB down.
    EXPECT_LT (dB (amplitudeAt (out, 1000.0, rate, 4096) / 0.5), -30.0);

    // A sine at 100 Hz, far below the notch, must pass within 0.5 dB of unity.
    const auto pass = filterFixed (6, sine (16384, 100.0, rate, 0.5f), cutoff, 0.0f, 0.0f);
    EXPECT_NEAR (dB (amplitudeAt (pass, 100.0, rate, 4096) / 0.5), 0.0, 0.5);

    // Type 6 holds its damping at 1 regardless of resonance, so resonance 0.9 must give exactly
    // the output of resonance 0.
    EXPECT_EQ (filterFixed (6, input, cutoff, 0.9f, 0.0f), out);
}

INSTANTIATE_TEST_SUITE_P (Rates, ResonantFilterResponse, ::testing::Values (44100.0, 48000.0, 96000.0));

//==============================================================================
// The state-variable modes against JUCE's TPT state-variable filter.
TEST_F (ResonantFilterTest, SvfModesMatchJuceStateVariableFilter)
{
    using JuceType = juce::dsp::StateVariableTPTFilterType;
    // Pairs one of this filter's state-variable types with the matching JUCE filter mode.
    struct Mode { int type; JuceType juceType; };
    const double hz = 1500.0;
    const float resonance = 0.6f;
    // Resonance 0.6 gives q = 1/(0.4·2) = 1.25, the same mapping the filter uses, where the
    // damping 1/(2q) comes out as 1 - resonance = 0.4.
    const double q = 1.0 / ((1.0 - (double) resonance) * 2.0);
    const auto input = noise (4096, 17);

    for (double rate : { 96000.0, 44100.0 })
    {
        useRate (rate);
        // Up to 80 kHz the filter runs at twice the rate: build the same chain from JUCE's
        // parts (zero-stuffing, JUCE's Butterworth design, the JUCE filter, pair sums).
        const bool oversampled = rate <= 80000.0;
        const double processRate = oversampled ? 2.0 * rate : rate;

        for (auto m : { Mode { 3, JuceType::lowpass }, Mode { 4, JuceType::highpass }, Mode { 5, JuceType::bandpass } })
        {
            SCOPED_TRACE (m.type);
            juce::dsp::StateVariableTPTFilter<double> peer;
            // ProcessSpec is sample rate, maximum block size and channel count; the peer runs in
            // double precision.
            peer.prepare ({ processRate, 512, 1 });
            peer.setType (m.juceType);
            peer.setCutoffFrequency (hz);
            peer.setResonance (q);

            // A second-order Butterworth low-pass at 22 kHz for the doubled rate; order 2 yields a
            // single biquad, taken as element 0.
            auto aaCoefficients = juce::dsp::FilterDesign<double>::designIIRLowpassHighOrderButterworthMethod (22000.0, processRate, 2);
            juce::dsp::IIR::Filter<double> antiAlias (aaCoefficients[0]);

            std::vector<float> expected (input.size());
            for (size_t i = 0; i < input.size(); ++i)
            {
                // Each input sample is followed by a zero, both pass through the anti-alias filter
                // and the peer, and the two outputs are summed back into one sample.
                if (oversampled)
                {
                    const double a = peer.processSample (0, antiAlias.processSample (input[i]));
                    const double b = peer.processSample (0, antiAlias.processSample (0.0));
                    expected[i] = (float) (a + b);
                }
                else
                {
                    expected[i] = (float) peer.processSample (0, input[i]);
                }
            }

            // hz / 20000 is the state-variable types' control scale, the same as controlFor for
            // types 3 and above.
            const auto ours = filterFixed (m.type, input, (float) (hz / 20000.0), resonance, 0.0f);
            float worst = 0.0f;
            for (size_t i = 0; i < input.size(); ++i)
                worst = std::max (worst, std::abs (ours[i] - expected[i]));
            // The bound allows for the filter working in float while the peer chain works in
            // double.
            EXPECT_LT (worst, 2.0e-4f) << "rate " << rate;
        }
    }
}

//==============================================================================
// Ten seconds of a sine at the cutoff at full resonance (and beyond, as a stored state
// may carry): the output stays finite and bounded.
class ResonantFilterStability : public ::testing::TestWithParam<int>
{
    void TearDown() override { TransportGlobals::setSampleRate (44100.0); }
};

// 441000 samples is ten seconds at 44.1 kHz, with a full-scale sine at the cutoff.
TEST_P (ResonantFilterStability, FullResonanceWithASineAtTheCutoffStaysBounded)
{
    const int type = GetParam();
    const double rate = 44100.0;
    TransportGlobals::setSampleRate (rate);
    const double hz = 1000.0;
    const auto input = sine (441000, hz, rate, 1.0f);

    // In ReferenceFilter, resonance 1 gives q = ∞ and resonance 1.5 gives q = -1; both push the
    // damping below its floor of 0.005, which is where the Q of 100 comes from.
    for (float resonance : { 1.0f, 1.5f })
        for (float drive : { 0.0f, 1.0f })
        {
            SCOPED_TRACE (testing::Message() << "resonance " << resonance << " drive " << drive);
            auto out = input;
            ResonantFilter filter;
            filter.setType (type);
            // Blocks of 4096 span many internal chunks; the last block holds 441000 - 107·4096 =
            // 2728 samples.
            for (size_t offset = 0; offset < out.size(); offset += 4096)
                filter.processBlockFixedCutoff (out.data() + offset, (int) std::min<size_t> (4096, out.size() - offset),
                                                resonance, drive, controlFor (type, hz));
            float peak = 0.0f;
            for (float y : out)
            {
                // ASSERT stops at the first non-finite sample instead of reporting thousands of
                // them.
                ASSERT_TRUE (std::isfinite (y));
                peak = std::max (peak, std::abs (y));
            }
            // The largest peak is the state-variable peak mode: twice its Q of 100 at the
            // cutoff, times the drive's net gain of about 1.56.
            EXPECT_LT (peak, 400.0f);
        }
}

// Range excludes its end, so this covers types 0 to numFilterTypes - 1.
INSTANTIATE_TEST_SUITE_P (Types, ResonantFilterStability, ::testing::Range (0, numFilterTypes));

//==============================================================================
TEST_F (ResonantFilterTest, UntrustedCutoffsAreClampedToStableValues)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const auto input = noise (2048, 18);

    // 22.05 kHz and 44.1 kHz take the oversampled path and 96 kHz takes the direct one.
    for (double rate : { 22050.0, 44100.0, 96000.0 })
    {
        useRate (rate);
        for (int type = 0; type < numFilterTypes; ++type)
            for (float cutoff : { -1.0f, nan, inf, -inf, 1.0f, 5.0f })
            {
                SCOPED_TRACE (testing::Message() << "rate " << rate << " type " << type << " cutoff " << cutoff);
                // Both entry points are checked, because the per-sample path interpolates cutoffs
                // on the oversampled path and so mixes NaN into neighbouring values.
                const auto fixedOut = filterFixed (type, input, cutoff, 0.5f, 0.2f);

                auto perSampleOut = input;
                const std::vector<float> cutoffs (input.size(), cutoff);
                ResonantFilter filter;
                filter.setType (type);
                filter.processBlock (perSampleOut.data(), (int) input.size(), cutoffs.data(), 0.5f, 0.2f);

                for (size_t i = 0; i < input.size(); ++i)
                {
                    ASSERT_TRUE (std::isfinite (fixedOut[i]) && std::isfinite (perSampleOut[i]));
                    ASSERT_LT (std::abs (fixedOut[i]), 50.0f);
                    ASSERT_LT (std::abs (perSampleOut[i]), 50.0f);
                }
            }
    }
}

// At 96 kHz a control is first scaled by 44100/96000 ≈ 0.459, so 5 becomes about 2.30 and 10 about
// 4.59, both above every type's upper limit, and both must give identical output.
TEST_F (ResonantFilterTest, CutoffsBeyondEachTypesLimitAreHeldAtIt)
{
    useRate (96000.0);
    const auto input = noise (1024, 19);
    for (int type = 0; type < numFilterTypes; ++type)
    {
        SCOPED_TRACE (type);
        EXPECT_EQ (filterFixed (type, input, 5.0f, 0.5f, 0.0f), filterFixed (type, input, 10.0f, 0.5f, 0.0f));
        // A negative control must behave exactly like 0, the lower limit.
        EXPECT_EQ (filterFixed (type, input, -1.0f, 0.5f, 0.0f), filterFixed (type, input, 0.0f, 0.5f, 0.0f));
    }
}

TEST_F (ResonantFilterTest, NonFiniteInputResetsTheStateAndOutputsStayFinite)
{
    for (int type = 0; type < numFilterTypes; ++type)
    {
        SCOPED_TRACE (type);
        ResonantFilter filter;
        filter.setType (type);

        auto bad = noise (256, 20);
        // A NaN early and an infinity late in the block poison the state twice within the same
        // call.
        bad[10] = std::numeric_limits<float>::quiet_NaN();
        bad[200] = std::numeric_limits<float>::infinity();
        filter.processBlockFixedCutoff (bad.data(), 256, 0.5f, 0.0f, 0.4f);
        for (float y : bad)
            ASSERT_TRUE (std::isfinite (y));

        // Every memory started again from silence: the filter now sounds like a new one.
        auto after = noise (1024, 21);
        filter.processBlockFixedCutoff (after.data(), 1024, 0.5f, 0.0f, 0.4f);
        // The NaN handling must leave no trace at all: the output must equal a newly made
        // filter's, bit for bit.
        EXPECT_EQ (after, filterFixed (type, noise (1024, 21), 0.4f, 0.5f, 0.0f));
    }
}

TEST_F (ResonantFilterTest, AntiAliasFilterFollowsTheSampleRate)
{
    // A filter made at 44.1 kHz that then meets 22.05 kHz must sound like one made there.
    useRate (44100.0);
    // Made while the rate is 44.1 kHz, so its anti-alias filter is first designed for that rate.
    ResonantFilter moved;
    moved.setType (12);   // resampling only
    useRate (22050.0);
    ResonantFilter fresh;
    fresh.setType (12);

    const auto input = noise (4096, 22);
    auto a = input, b = input;
    moved.processBlockFixedCutoff (a.data(), 4096, 0.0f, 0.0f, 0.5f);
    fresh.processBlockFixedCutoff (b.data(), 4096, 0.0f, 0.0f, 0.5f);
    float worst = 0.0f;
    // The first 1024 samples are skipped before comparing, and the rest must agree within 1e-5.
    for (size_t i = 1024; i < input.size(); ++i)
        worst = std::max (worst, std::abs (a[i] - b[i]));
    EXPECT_LT (worst, 1.0e-5f);

    // At 8 kHz the 22 kHz design would pass Nyquist; the resampling still passes the band.
    useRate (8000.0);
    ResonantFilter low;
    low.setType (12);
    // At 8 kHz the anti-alias design rate is 16 kHz, where 22 kHz is above Nyquist, so its cutoff
    // must follow the rate.
    auto c = sine (8192, 300.0, 8000.0, 0.5f);
    low.processBlockFixedCutoff (c.data(), 8192, 0.0f, 0.0f, 0.5f);
    // 300 Hz is far inside the band, so the level after resampling must stay within 1 dB of the
    // input's.
    EXPECT_NEAR (dB (amplitudeAt (c, 300.0, 8000.0, 1024) / 0.5), 0.0, 1.0);
}

//==============================================================================
// The filter laws as plain scalar code, one sample at a time with the C library's
// tangents: the filter must give exactly these bits, whatever it does to go fast (two
// channels in lockstep, tunings in batches, the anti-alias filter inside its loop). The
// two ladders are written in the order of operations their loops use, which keeps their
// chains of dependent operations short (see runLadder and runDiode).
namespace
{
    // A single-channel scalar model of the filter, with one state array, a chunk loop matching the
    // filter's and an anti-alias filter redesigned whenever the global rate changes.
    class ReferenceFilter
    {
    public:
        // Designs the anti-alias filter for the rate current at construction, as the filter does.
        explicit ReferenceFilter (int filterType) : type (filterType) { design (rate()); }

        // A null cutoffs pointer selects the fixed-cutoff entry; the output overwrites samples in
        // place.
        void process (float* samples, int n, const float* cutoffs, float cutoff, float resonance, float drive)
        {
            const float sr = rate();
            if (sr > ResonantFilter::directPathAboveRate)
            {
                // Controls are rescaled to 44.1 kHz terms so the same control sounds at the same
                // frequency; at 96 kHz the factor is about 0.459.
                const float scale = 44100.0f / sr;
                // Drive stages and the state check run once per chunk, so chunk boundaries must
                // match the filter's exactly for the bits to agree.
                for (int offset = 0; offset < n; offset += chunk)
                {
                    const int k = std::min (chunk, n - offset);
                    std::vector<float> scaled ((size_t) k);
                    if (cutoffs != nullptr)
                        for (int i = 0; i < k; ++i)
                            scaled[(size_t) i] = cutoffs[offset + i] * scale;
                    filterDirect (samples + offset, k, cutoffs != nullptr ? scaled.data() : nullptr, cutoff * scale,
                                  resonance, drive);
                }
                return;
            }

            // The global rate can change between calls, which the stereo test does on purpose, so
            // the design is checked on every call.
            if (designedRate != sr)
                design (sr);
            // The factor is halved because the filter runs at twice the rate: 0.5 at 44.1 kHz and
            // 0.459375 at 48 kHz.
            const float scale = (44100.0f / sr) * 0.5f;
            for (int offset = 0; offset < n; offset += chunk)
            {
                const int k = std::min (chunk, n - offset);
                std::vector<float> buffer ((size_t) (2 * k)), doubled ((size_t) (2 * k));
                if (cutoffs != nullptr)
                {
                    // Each control becomes two: the midpoint from the previous control, then the
                    // control itself. For example, 0.4 followed by 0.6 gives 0.5 and 0.6;
                    // previousCutoff carries across chunks and calls.
                    for (int i = 0; i < k; ++i)
                    {
                        const float c = cutoffs[offset + i];
                        doubled[(size_t) (2 * i)] = (c + previousCutoff) * 0.5f;
                        doubled[(size_t) (2 * i + 1)] = c;
                        previousCutoff = c;
                    }
                    // Scaling happens after the interpolation, so the midpoints are computed on
                    // the unscaled controls.
                    for (auto& d : doubled)
                        d *= scale;
                }
                // Zero-stuffing: odd slots stay at the zero the vector was filled with.
                for (int i = 0; i < k; ++i)
                    buffer[(size_t) (2 * i)] = samples[offset + i];

                float* channels[] = { buffer.data() };
                // The anti-alias filter runs on the whole doubled chunk before the filter laws see
                // it.
                antiAlias.process (2 * k, channels);
                // The fixed cutoff takes the same scale but is not interpolated.
                filterDirect (buffer.data(), 2 * k, cutoffs != nullptr ? doubled.data() : nullptr,
                              cutoff * (44100.0f / sr) * 0.5f, resonance, drive);
                // Zero-stuffing halves the level (a constant 1 becomes 1, 0, 1, 0, which the
                // low-pass smooths toward 0.5), and summing each pair brings it back to 1.
                for (int i = 0; i < k; ++i)
                    samples[offset + i] = buffer[(size_t) (2 * i)] + buffer[(size_t) (2 * i + 1)];
            }
        }

    private:
        static constexpr int chunk = ResonantFilter::chunkSize;
        static constexpr double piD = 3.14159265358979323846;
        static constexpr float piF = 3.14159265358979323846f;

        // Reads the global rate fresh on every call, narrowed to float as the filter uses it.
        static float rate() { return TransportGlobals::sampleRate.load(); }
        // v != v is true only for NaN, which maps to lo; infinities clamp like any other
        // out-of-range value.
        static float clampFinite (float v, float lo, float hi) { return v != v ? lo : (v < lo ? lo : (v > hi ? hi : v)); }
        // A rational approximation of tanh(v)/v, equal to 1 at v = 0 (945/945), which is the
        // small-signal gain of each stage.
        static float tanhOverV (float v)
        {
            const float v2 = v * v;
            return ((v2 + 105.0f) * v2 + 945.0f) / ((15.0f * v2 + 420.0f) * v2 + 945.0f);
        }

        // Maps a control to the per-sample integrator coefficient. For the ladders this is
        // tan(π·control/2), so control 0.5 gives tan(π/4) = 1. Each type is written in its own
        // precision and operation order because the bits must match.
        float tuning (float c) const
        {
            switch (type)
            {
                case 0: return (float) std::tan ((double) clampFinite (c, 0.0f, 0.999f) * piD / 2.0);
                case 1: return std::tan (clampFinite (c, 0.0f, 0.999f) * 0.5f * piF);
                case 2: return std::tan (clampFinite (c, 0.0f, 0.99f) * piF / 2.0f);
                default:
                {
                    const float sampleRate = 44100.0f;
                    // The control is read as hz / 20000, clamped so at most 22000 Hz.
                    const float hz = clampFinite (c, 0.0f, 1.1f) * 20000.0f;
                    // Algebraically this is tan(π·hz/44100), about 0.0714 for 1 kHz; it is spelled
                    // out in these float steps so the rounding matches.
                    return std::tan (hz * 2.0f * piF / sampleRate * 0.5f) * (2.0f / (1.0f / sampleRate)) * (1.0f / sampleRate) * 0.5f;
                }
            }
        }

        // A second-order Butterworth low-pass at twice the rate, with its cutoff at 22 kHz or
        // 0.499 of the rate, whichever is lower: 22000 Hz at 44.1 kHz and about 11003 Hz at 22.05
        // kHz.
        void design (float sr)
        {
            designedRate = sr;
            Dsp::Params params;
            params[Dsp::paramSampleRate] = 2.0 * (double) sr;
            params[Dsp::paramOrder] = 2;
            params[Dsp::paramCutoff] = std::min (22000.0, 0.499 * (double) sr);
            antiAlias.setParams (params);
        }

        bool stateIsFinite() const
        {
            for (float v : s)
                if (! std::isfinite (v))
                    return false;
            return true;
        }

        // Applies drive gain, the per-sample law and make-up over one chunk. With drive 0.4 the
        // gain is 0.16·12 + 1 = 2.92, and with drive 0 both multiplies are skipped so they cannot
        // change any bits.
        void filterDirect (float* values, int m, const float* cutoffs, float cutoff, float resonance, float drive)
        {
            const float gain = drive * drive * (type == 2 ? 6.0f : 12.0f) + 1.0f;
            if (drive > 0.0f)
                for (int i = 0; i < m; ++i)
                    values[i] *= gain;

            // The tuning is recomputed for every sample even when the cutoff is fixed.
            for (int i = 0; i < m; ++i)
                values[i] = step (values[i], tuning (cutoffs != nullptr ? cutoffs[i] : cutoff), resonance);

            if (drive > 0.0f)
            {
                // Type 2 divides the gain out completely; the other types divide by the mean of
                // √gain and gain.
                const float makeUp = type == 2 ? 1.0f / gain : 1.0f / ((std::sqrt (gain) + gain) * 0.5f);
                for (int i = 0; i < m; ++i)
                    values[i] *= makeUp;
            }

            // The check runs once per chunk: a non-finite state zeroes every state value and turns
            // every non-finite output of this chunk into 0.
            if (! stateIsFinite())
            {
                std::fill (std::begin (s), std::end (s), 0.0f);
                for (int i = 0; i < m; ++i)
                    if (! std::isfinite (values[i]))
                        values[i] = 0.0f;
            }
        }

        // Advances one sample of the selected law with integrator coefficient f and returns its
        // output; s holds all the state.
        float step (float x, float f, float resonance)
        {
            switch (type)
            {
                // k = 3.6·resonance; s[4] holds the previous input, so ih is the average of the
                // current and previous inputs.
                case 0:
                {
                    // T = n / d; g = d / (d + f n); stages as a y + b.
                    const float k = resonance * 3.6f;
                    float& z = s[4];
                    const float ih = 0.5f * (x + z);
                    z = x;
                    float n[5], d[5], t[5];
                    // The value each stage's nonlinearity sees: the fed-back first-stage input,
                    // then each stage's state.
                    const float v[5] = { ih - k * s[3], s[0], s[1], s[2], s[3] };
                    for (int i = 0; i < 5; ++i)
                    {
                        // t = n/d is the tanh(v)/v approximation; n and d are kept separately
                        // because the g terms reuse them.
                        const float v2 = v[i] * v[i];
                        n[i] = (v2 + 105.0f) * v2 + 945.0f;
                        d[i] = (15.0f * v2 + 420.0f) * v2 + 945.0f;
                        t[i] = n[i] / d[i];
                    }
                    const float g0 = d[1] / (d[1] + f * n[1]), g1 = d[2] / (d[2] + f * n[2]), g2 = d[3] / (d[3] + f * n[3]),
                                g3 = d[4] / (d[4] + f * n[4]);
                    const float f3 = f * t[3] * g3, f2 = f * t[2] * g2 * f3, f1 = f * t[1] * g1 * f2, f0 = f * t[0] * g0 * f1;
                    // Solves the last stage's output in closed form including the feedback through
                    // k, hence the division by 1 + k·f0.
                    const float y3 = (g3 * s[3] + f3 * g2 * s[2] + f2 * g1 * s[1] + f1 * g0 * s[0] + f0 * x) / (1.0f + k * f0);
                    const float c0 = t[1] * g0, c1 = t[2] * g1, c2 = t[3] * g2;
                    const float u = t[0] * x - t[0] * k * y3;
                    const float y0 = c0 * f * u + c0 * s[0], y1 = c1 * f * y0 + c1 * s[1], y2 = c2 * f * y1 + c2 * s[2];
                    // Trapezoidal updates: each state moves by 2f times its stage's input minus
                    // its output.
                    s[0] += 2.0f * f * (u - y0);
                    s[1] += 2.0f * f * (y0 - y1);
                    s[2] += 2.0f * f * (y1 - y2);
                    s[3] += 2.0f * f * (y2 - t[4] * y3);
                    // The (1 + k) gain restores DC; resonance 0.5 gives k = 1.8 and a gain of 2.8.
                    return y3 * (1.0f + k);
                }
                case 1:
                {
                    // k = 2.2·resonance, and tanhOverV bends the feedback taken from s[0]; a and y
                    // are solved together through the shared determinant d.
                    const float k = resonance * 2.2f, onePlusF = 1.0f + f;
                    const float t = tanhOverV (k * s[0]);
                    const float d = onePlusF * onePlusF + f * f * k * t;
                    const float a = (onePlusF * s[1] - f * k * t * s[0] + f * onePlusF * x) / d;
                    const float y = (onePlusF * s[0] + f * s[1] + f * f * x) / d;
                    s[1] += 2.0f * f * (x - a - k * t * y);
                    s[0] += 2.0f * f * (a + k * t * y - y);
                    return y;
                }
                case 2:
                {
                    // d = n / p with a = (s + 2)², p = a + 1, n = p - 0.2 a; q = p + f n;
                    // h0 = n0 / q0, m = n / q, e3 = p3 / q3; B = q3 / (q3 + f⁴ k h0 m1 m2 n3);
                    // w = e3 (f m2 s2 + s3 + f² m1 m2 s1 + f³ h0 m1 m2 (s0 + f x)); stages as a y + b.
                    const float k = resonance * 3.356f;
                    float n[4], p[4], q[4];
                    for (int i = 0; i < 4; ++i)
                    {
                        const float a = (s[i] + 2.0f) * (s[i] + 2.0f);
                        p[i] = a + 1.0f;
                        n[i] = p[i] - 0.2f * a;
                        q[i] = p[i] + f * n[i];
                    }
                    const float h0 = n[0] / q[0], m1 = n[1] / q[1], m2 = n[2] / q[2], m3 = n[3] / q[3], e3 = p[3] / q[3];
                    const float f2 = f * f, f3 = f2 * f, f4 = f3 * f;
                    const float b = q[3] / (q[3] + f4 * k * h0 * m1 * m2 * n[3]);
                    const float m12 = m1 * m2;
                    float w = e3 * (f * m2 * s[2] + s[3] + f2 * m12 * s[1] + f3 * h0 * m12 * (s[0] + f * x));
                    // The feedback is soft-clipped as w - 0.4·w³, scaled by k and then
                    // hard-clipped to ±1 before it is subtracted.
                    w = (w - 0.4f * w * (w * w)) * k;
                    const float xd = x - std::clamp (w, -1.0f, 1.0f) * (b - 0.14f * b * (b * b));
                    const float y0 = h0 * f * xd + h0 * s[0];
                    s[0] += 2.0f * f * (xd - y0);
                    const float y1 = m1 * f * y0 + m1 * s[1];
                    s[1] += 2.0f * f * (y0 - y1);
                    const float y2 = m2 * f * y1 + m2 * s[2];
                    s[2] += 2.0f * f * (y1 - y2);
                    const float y3 = m3 * f * y2 + m3 * s[3];
                    s[3] += 2.0f * f * (y2 - y3);
                    return (float) (std::clamp ((double) k, 0.0, 4.0) + 1.0) * y3;
                }
                // For every state-variable type except 6, the damping r = 1/(2q) works out to 1 -
                // resonance: 0.6 gives 0.4.
                case 3: case 4: case 5: case 6: case 7:
                {
                    float r = 1.0f;
                    if (type != 6)
                    {
                        const float q = 1.0f / (float) ((1.0 - (double) resonance) * 2.0);
                        r = 1.0f / (2.0f * q);
                        // Written as a negated >= so that NaN is caught too; resonance 1 gives r =
                        // 0 and resonance 1.5 gives r = -0.5, and both are floored at 0.005.
                        if (! (r >= 0.005f))
                            r = 0.005f;
                    }
                    const float twoR = 2.0f * r;
                    // The zero-delay state-variable step solves the high-pass first; the band-pass
                    // and low-pass follow from it and then update both states.
                    const float hp = (x - (twoR + f) * s[0] - s[1]) / (1.0f + twoR * f + f * f);
                    const float bp = f * hp + s[0];
                    const float lp = f * bp + s[1];
                    s[0] = f * hp + bp;
                    s[1] = f * bp + lp;
                    // 3 is low-pass, 4 high-pass, 5 band-pass, 6 subtracts 2·bp from the input
                    // with r held at 1, and 7 is lp minus hp.
                    return type == 3 ? lp : type == 4 ? hp : type == 5 ? bp : type == 6 ? x - 2.0f * bp : lp - hp;
                }
                // Any other type passes the sample through, so only the drive stages and
                // resampling act on it.
                default:
                    return x;
            }
        }

        int type;
        // Five states: four stages plus the previous input used by type 0.
        float s[5] {};
        // previousCutoff starts at 0, so the first interpolated midpoint is half the first
        // control.
        float previousCutoff = 0.0f, designedRate = 0.0f;
        // The template parameter is the largest order allowed; design sets the order actually used
        // to 2.
        Dsp::SmoothedFilterDesign<Dsp::Butterworth::Design::LowPass<16>, 1, Dsp::DirectFormII> antiAlias { 16 };
    };

    // memcmp compares raw bits, so unlike float == it tells +0 from -0 and treats identical NaN
    // patterns as equal.
    bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
    {
        return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
    }

    /** Cutoffs that move every sample, hold still for a while, and stray outside 0..1. */
    std::vector<float> movingCutoffs (int n, int seed)
    {
        // Even 200-sample regions sweep the control from 0.05 to 0.85 along a sine, while odd
        // regions hold a random value in [-0.1, 1.1) that changes every 97 samples.
        juce::Random random (seed);
        std::vector<float> c ((size_t) n);
        float held = 0.3f;
        for (int i = 0; i < n; ++i)
        {
            if (i % 97 == 0)
                held = random.nextFloat() * 1.2f - 0.1f;
            c[(size_t) i] = (i / 200) % 2 == 0 ? 0.45f + 0.4f * std::sin (0.01f * (float) i) : held;
        }
        // For n = 2000 the NaN lands at index 666, inside a held region.
        c[(size_t) (n / 3)] = std::numeric_limits<float>::quiet_NaN();
        return c;
    }

    /** Call lengths that cross the 128-sample chunks in every way. */
    const int callLengths[] = { 1, 127, 128, 129, 300, 5, 512, 77 };
}

class ResonantFilterLaws : public RateFixture {};

// Types -1 and numFilterTypes are included so that out-of-range types are checked too; each
// combination of drive and entry point is run separately.
TEST_P (ResonantFilterLaws, MonoCallsGiveTheReferenceBits)
{
    for (int type = -1; type <= numFilterTypes; ++type)
        for (float drive : { 0.0f, 0.4f })
            for (bool perSample : { true, false })
            {
                SCOPED_TRACE (testing::Message() << "type " << type << " drive " << drive << (perSample ? " per-sample" : " fixed"));
                ResonantFilter filter;
                filter.setType (type);
                ReferenceFilter reference (type);

                auto ours = noise (2000, 30 + type);
                // The infinity at 700 triggers the per-chunk reset partway through the run.
                ours[700] = std::numeric_limits<float>::infinity();
                auto expected = ours;
                const auto cutoffs = movingCutoffs (2000, 40 + type);

                int offset = 0;
                // Call lengths cycle through callLengths, whose eight values total 1279 samples,
                // until the 2000 samples are used up.
                for (int i = 0; offset < 2000; ++i)
                {
                    const int n = std::min (callLengths[i % 8], 2000 - offset);
                    if (perSample)
                        filter.processBlock (ours.data() + offset, n, cutoffs.data() + offset, 0.8f, drive);
                    else
                        filter.processBlockFixedCutoff (ours.data() + offset, n, 0.8f, drive, cutoffs[(size_t) offset]);
                    reference.process (expected.data() + offset, n, perSample ? cutoffs.data() + offset : nullptr,
                                       cutoffs[(size_t) offset], 0.8f, drive);
                    offset += n;
                }
                ASSERT_TRUE (sameBits (ours, expected));
            }
}

// processStereo and processStereoFixedCutoff must leave each channel exactly as separate mono
// calls would.
TEST_P (ResonantFilterLaws, StereoRunsEachChannelExactlyAsMono)
{
    for (int type = -1; type <= numFilterTypes; ++type)
        for (bool perSample : { true, false })
        {
            SCOPED_TRACE (testing::Message() << "type " << type << (perSample ? " per-sample" : " fixed"));
            ResonantFilter left, right, monoLeft, monoRight;
            for (auto* f : { &left, &right, &monoLeft, &monoRight })
                f->setType (type);

            auto l = noise (2000, 50), r = noise (2000, 51);
            r[900] = std::numeric_limits<float>::quiet_NaN();
            auto expectedL = l, expectedR = r;
            const auto cl = movingCutoffs (2000, 52), cr = movingCutoffs (2000, 53);

            int offset = 0;
            for (int i = 0; offset < 2000; ++i)
            {
                const int n = std::min (callLengths[i % 8], 2000 - offset);
                // At call 4, which starts at sample 385, only the right channel's filters change
                // type.
                if (i == 4)
                {
                    // A type change that has reached one channel's filter but not yet the other.
                    right.setType ((type + 3) % numFilterTypes);
                    monoRight.setType ((type + 3) % numFilterTypes);
                }
                if (i == 9)
                    TransportGlobals::setSampleRate (GetParam() == 44100.0 ? 48000.0 : 44100.0);   // anti-alias redesign

                const float fl = cl[(size_t) offset], fr = cr[(size_t) offset];
                if (perSample)
                {
                    ResonantFilter::processStereo (left, right, l.data() + offset, r.data() + offset, n,
                                                   cl.data() + offset, cr.data() + offset, 0.6f, 0.3f);
                    monoLeft.processBlock (expectedL.data() + offset, n, cl.data() + offset, 0.6f, 0.3f);
                    monoRight.processBlock (expectedR.data() + offset, n, cr.data() + offset, 0.6f, 0.3f);
                }
                else
                {
                    ResonantFilter::processStereoFixedCutoff (left, right, l.data() + offset, r.data() + offset, n,
                                                              0.6f, 0.3f, fl, fr);
                    monoLeft.processBlockFixedCutoff (expectedL.data() + offset, n, 0.6f, 0.3f, fl);
                    monoRight.processBlockFixedCutoff (expectedR.data() + offset, n, 0.6f, 0.3f, fr);
                }
                offset += n;
            }
            // Restores the fixture's rate, which the switch above replaced.
            TransportGlobals::setSampleRate (GetParam());
            ASSERT_TRUE (sameBits (l, expectedL));
            ASSERT_TRUE (sameBits (r, expectedR));
        }
}

// Three rates: two oversampled and one direct.
INSTANTIATE_TEST_SUITE_P (Rates, ResonantFilterLaws, ::testing::Values (44100.0, 48000.0, 96000.0));
