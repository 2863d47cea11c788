#include "engine/ResonantFilter.h"
#include "engine/TransportGlobals.h"

#include <juce_dsp/juce_dsp.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
    constexpr double twoPi = 6.283185307179586;

    std::vector<float> sine (int n, double hz, double rate, float amplitude)
    {
        std::vector<float> v ((size_t) n);
        for (int i = 0; i < n; ++i)
            v[(size_t) i] = amplitude * (float) std::sin (twoPi * hz * i / rate);
        return v;
    }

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
        double s = 0, c = 0;
        const size_t n = v.size() - from;
        for (size_t i = from; i < v.size(); ++i)
        {
            const double phase = twoPi * hz * (double) i / rate;
            s += v[i] * std::sin (phase);
            c += v[i] * std::cos (phase);
        }
        return 2.0 * std::sqrt (s * s + c * c) / (double) n;
    }

    double dB (double ratio) { return 20.0 * std::log10 (ratio); }

    /** The control value that puts a type's cutoff at hz. */
    float controlFor (int type, double hz) { return (float) (type >= 3 ? hz / 20000.0 : hz / 22050.0); }

    std::vector<float> filterFixed (int type, std::vector<float> samples, float cutoff, float resonance, float drive)
    {
        ResonantFilter filter;
        filter.setType (type);
        filter.processBlockFixedCutoff (samples.data(), (int) samples.size(), resonance, drive, cutoff);
        return samples;
    }
}

/** Each test sets the process-wide rate it needs and puts 44100 back. */
class ResonantFilterTest : public ::testing::Test
{
protected:
    void TearDown() override { TransportGlobals::setSampleRate (44100.0); }
    static void useRate (double rate) { TransportGlobals::setSampleRate (rate); }
};

using ResonantFilterAtRate = ::testing::TestWithParam<double>;

struct RateFixture : public ResonantFilterAtRate
{
    void SetUp() override { TransportGlobals::setSampleRate (GetParam()); }
    void TearDown() override { TransportGlobals::setSampleRate (44100.0); }
};

//==============================================================================
// How a run is split into calls must not matter: the chunking carries every state across.
class ResonantFilterChunking : public RateFixture {};

TEST_P (ResonantFilterChunking, CallLengthsDoNotChangeTheOutput)
{
    const auto input = noise (300, 11);
    std::vector<float> cutoffs (300);
    for (size_t i = 0; i < cutoffs.size(); ++i)
        cutoffs[i] = 0.2f + 0.6f * (float) i / 300.0f;

    for (int type = 0; type < numFilterTypes; ++type)
    {
        SCOPED_TRACE (type);
        ResonantFilter whole, pieces, single;
        for (auto* f : { &whole, &pieces, &single })
            f->setType (type);

        auto a = input, b = input, c = input;
        whole.processBlock (a.data(), 300, cutoffs.data(), 0.7f, 0.3f);

        // 128 + 128 + 44 as the filter chunks internally, then odd splits.
        pieces.processBlock (b.data(), 128, cutoffs.data(), 0.7f, 0.3f);
        pieces.processBlock (b.data() + 128, 128, cutoffs.data() + 128, 0.7f, 0.3f);
        pieces.processBlock (b.data() + 256, 44, cutoffs.data() + 256, 0.7f, 0.3f);
        for (int i = 0; i < 300; ++i)
            single.processBlock (c.data() + i, 1, cutoffs.data() + i, 0.7f, 0.3f);

        EXPECT_EQ (a, b);
        EXPECT_EQ (a, c);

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

INSTANTIATE_TEST_SUITE_P (Rates, ResonantFilterChunking, ::testing::Values (44100.0, 96000.0));

TEST_F (ResonantFilterTest, FixedAndPerSampleEntriesAgreeOnTheDirectPath)
{
    useRate (96000.0);
    const auto input = noise (500, 12);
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

    EXPECT_EQ (filterFixed (8, input, 0.5f, 0.0f, 0.0f), input);   // drive 0: no gain stage

    const auto driven = filterFixed (8, input, 0.5f, 0.0f, 0.5f);
    for (size_t i = 0; i < input.size(); ++i)
        EXPECT_EQ (driven[i], input[i] * 4.0f * (1.0f / 3.0f));
}

struct DriveCase
{
    int type;
    double expectedRatio;   // gain × make-up
};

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
        const auto input = sine (8192, 300.0, rate, 1.0e-3f);
        const float cutoff = controlFor (c.type, 2000.0);
        const auto plain = filterFixed (c.type, input, cutoff, 0.3f, 0.0f);
        const auto driven = filterFixed (c.type, input, cutoff, 0.3f, 0.5f);
        EXPECT_NEAR (amplitudeAt (driven, 300.0, rate, 2048) / amplitudeAt (plain, 300.0, rate, 2048),
                     c.expectedRatio, 1.0e-3)
            << "rate " << rate;
    }
}

INSTANTIATE_TEST_SUITE_P (Types, ResonantFilterDrive, ::testing::Values (
    DriveCase { 0, 4.0 / 3.0 }, DriveCase { 1, 4.0 / 3.0 }, DriveCase { 2, 1.0 },
    DriveCase { 3, 4.0 / 3.0 }, DriveCase { 5, 4.0 / 3.0 }, DriveCase { 7, 4.0 / 3.0 }));

//==============================================================================
TEST_F (ResonantFilterTest, TypeChangeStartsTheNewTypeFromSilence)
{
    useRate (96000.0);   // direct path: no anti-alias memory in the comparison
    const auto history = noise (1000, 14);
    const auto probe = noise (400, 15);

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
        filter.setType (type);
        EXPECT_EQ (filter.getType(), type);
        auto out = probe;
        filter.processBlockFixedCutoff (out.data(), 400, 0.8f, 0.4f, 0.3f);
        EXPECT_EQ (out, reference (type));

        h = history;
        filter.processBlockFixedCutoff (h.data(), 1000, 0.8f, 0.4f, 0.3f);
    }
}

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
    EXPECT_NEAR (ladder.back(), 0.01f, 1.0e-4f);

    for (int type : { 4, 5 })
    {
        SCOPED_TRACE (type);
        const auto out = filterFixed (type, std::vector<float> (8192, 0.01f), controlFor (type, 1000.0), 0.0f, 0.0f);
        EXPECT_NEAR (out.back(), 0.0f, 1.0e-5f);
    }
    (void) rate;
}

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

TEST_P (ResonantFilterResponse, CutoffSoundsAtTheSameFrequencyAtEveryRate)
{
    // Gains measured at 44.1 kHz are the reference; the other rates must match them.
    const double rate = GetParam();
    for (int type = 0; type < numFilterTypes; ++type)
    {
        SCOPED_TRACE (type);
        const float cutoff = controlFor (type, 1000.0);
        auto gainAt = [&] (double hz, double atRate)
        {
            TransportGlobals::setSampleRate (atRate);
            const auto out = filterFixed (type, sine (16384, hz, atRate, 0.01f), cutoff, 0.4f, 0.0f);
            // Below -60 dB (the notch's null) the figure is rounding noise, not the response.
            return std::max (-60.0, dB (amplitudeAt (out, hz, atRate, 4096) / 0.01));
        };
        for (double hz : { 500.0, 1000.0, 2000.0 })
            EXPECT_NEAR (gainAt (hz, rate), gainAt (hz, 44100.0), 0.5) << hz << " Hz";
        TransportGlobals::setSampleRate (rate);
    }
}

TEST_P (ResonantFilterResponse, NotchIsDeepAtItsCutoffAndIgnoresResonance)
{
    const double rate = GetParam();
    const float cutoff = controlFor (6, 1000.0);
    const auto input = sine (16384, 1000.0, rate, 0.5f);
    const auto out = filterFixed (6, input, cutoff, 0.0f, 0.0f);
    EXPECT_LT (dB (amplitudeAt (out, 1000.0, rate, 4096) / 0.5), -30.0);

    const auto pass = filterFixed (6, sine (16384, 100.0, rate, 0.5f), cutoff, 0.0f, 0.0f);
    EXPECT_NEAR (dB (amplitudeAt (pass, 100.0, rate, 4096) / 0.5), 0.0, 0.5);

    EXPECT_EQ (filterFixed (6, input, cutoff, 0.9f, 0.0f), out);
}

INSTANTIATE_TEST_SUITE_P (Rates, ResonantFilterResponse, ::testing::Values (44100.0, 48000.0, 96000.0));

//==============================================================================
// The state-variable modes against JUCE's TPT state-variable filter.
TEST_F (ResonantFilterTest, SvfModesMatchJuceStateVariableFilter)
{
    using JuceType = juce::dsp::StateVariableTPTFilterType;
    struct Mode { int type; JuceType juceType; };
    const double hz = 1500.0;
    const float resonance = 0.6f;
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
            peer.prepare ({ processRate, 512, 1 });
            peer.setType (m.juceType);
            peer.setCutoffFrequency (hz);
            peer.setResonance (q);

            auto aaCoefficients = juce::dsp::FilterDesign<double>::designIIRLowpassHighOrderButterworthMethod (22000.0, processRate, 2);
            juce::dsp::IIR::Filter<double> antiAlias (aaCoefficients[0]);

            std::vector<float> expected (input.size());
            for (size_t i = 0; i < input.size(); ++i)
            {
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

            const auto ours = filterFixed (m.type, input, (float) (hz / 20000.0), resonance, 0.0f);
            float worst = 0.0f;
            for (size_t i = 0; i < input.size(); ++i)
                worst = std::max (worst, std::abs (ours[i] - expected[i]));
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

TEST_P (ResonantFilterStability, FullResonanceWithASineAtTheCutoffStaysBounded)
{
    const int type = GetParam();
    const double rate = 44100.0;
    TransportGlobals::setSampleRate (rate);
    const double hz = 1000.0;
    const auto input = sine (441000, hz, rate, 1.0f);

    for (float resonance : { 1.0f, 1.5f })
        for (float drive : { 0.0f, 1.0f })
        {
            SCOPED_TRACE (testing::Message() << "resonance " << resonance << " drive " << drive);
            auto out = input;
            ResonantFilter filter;
            filter.setType (type);
            for (size_t offset = 0; offset < out.size(); offset += 4096)
                filter.processBlockFixedCutoff (out.data() + offset, (int) std::min<size_t> (4096, out.size() - offset),
                                                resonance, drive, controlFor (type, hz));
            float peak = 0.0f;
            for (float y : out)
            {
                ASSERT_TRUE (std::isfinite (y));
                peak = std::max (peak, std::abs (y));
            }
            // The largest peak is the state-variable peak mode: twice its Q of 100 at the
            // cutoff, times the drive's net gain of about 1.56.
            EXPECT_LT (peak, 400.0f);
        }
}

INSTANTIATE_TEST_SUITE_P (Types, ResonantFilterStability, ::testing::Range (0, numFilterTypes));

//==============================================================================
TEST_F (ResonantFilterTest, UntrustedCutoffsAreClampedToStableValues)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const auto input = noise (2048, 18);

    for (double rate : { 22050.0, 44100.0, 96000.0 })
    {
        useRate (rate);
        for (int type = 0; type < numFilterTypes; ++type)
            for (float cutoff : { -1.0f, nan, inf, -inf, 1.0f, 5.0f })
            {
                SCOPED_TRACE (testing::Message() << "rate " << rate << " type " << type << " cutoff " << cutoff);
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

TEST_F (ResonantFilterTest, CutoffsBeyondEachTypesLimitAreHeldAtIt)
{
    useRate (96000.0);
    const auto input = noise (1024, 19);
    for (int type = 0; type < numFilterTypes; ++type)
    {
        SCOPED_TRACE (type);
        EXPECT_EQ (filterFixed (type, input, 5.0f, 0.5f, 0.0f), filterFixed (type, input, 10.0f, 0.5f, 0.0f));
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
        bad[10] = std::numeric_limits<float>::quiet_NaN();
        bad[200] = std::numeric_limits<float>::infinity();
        filter.processBlockFixedCutoff (bad.data(), 256, 0.5f, 0.0f, 0.4f);
        for (float y : bad)
            ASSERT_TRUE (std::isfinite (y));

        // Every memory started again from silence: the filter now sounds like a new one.
        auto after = noise (1024, 21);
        filter.processBlockFixedCutoff (after.data(), 1024, 0.5f, 0.0f, 0.4f);
        EXPECT_EQ (after, filterFixed (type, noise (1024, 21), 0.4f, 0.5f, 0.0f));
    }
}

TEST_F (ResonantFilterTest, AntiAliasFilterFollowsTheSampleRate)
{
    // A filter made at 44.1 kHz that then meets 22.05 kHz must sound like one made there.
    useRate (44100.0);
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
    for (size_t i = 1024; i < input.size(); ++i)
        worst = std::max (worst, std::abs (a[i] - b[i]));
    EXPECT_LT (worst, 1.0e-5f);

    // At 8 kHz the 22 kHz design would pass Nyquist; the resampling still passes the band.
    useRate (8000.0);
    ResonantFilter low;
    low.setType (12);
    auto c = sine (8192, 300.0, 8000.0, 0.5f);
    low.processBlockFixedCutoff (c.data(), 8192, 0.0f, 0.0f, 0.5f);
    EXPECT_NEAR (dB (amplitudeAt (c, 300.0, 8000.0, 1024) / 0.5), 0.0, 1.0);
}
