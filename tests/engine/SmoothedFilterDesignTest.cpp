/*
 * Checks a gliding Butterworth low-pass against JUCE's own Butterworth design, which serves as a
 * double-precision oracle, using seeded noise as input. The tests cover pass-through before the
 * first valid design, the linear cutoff glide that keeps the filter memory, instant rate and order
 * changes, clamping of out-of-range values, ignored non-finite cutoffs and recovery from
 * non-finite input. They also check that pair processing and the pair stepper give bit-identical
 * results to two single filters. Every test goes through run(), which processes one channel at an
 * offset in a shared buffer, so successive calls continue the same signal.
 */
#include "engine/dsp/SmoothedFilterDesign.h"

#include <juce_dsp/juce_dsp.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
    using LowPass = Dsp::SmoothedFilterDesign<Dsp::Butterworth::Design::LowPass<16>, 1, Dsp::DirectFormII>;

    // Only the rate, order and cutoff slots are set; every other slot keeps the default that
    // Dsp::Params gives it.
    Dsp::Params makeParams (double sampleRate, double order, double cutoff)
    {
        Dsp::Params p;
        p[Dsp::paramSampleRate] = sampleRate;
        p[Dsp::paramOrder] = order;
        p[Dsp::paramCutoff] = cutoff;
        return p;
    }

    // Seeded, so each test sees the same input every run; nextFloat() lies in [0, 1), so the
    // samples lie in [-1, 1).
    std::vector<float> noise (int n, int seed)
    {
        juce::Random random (seed);
        std::vector<float> v ((size_t) n);
        for (auto& x : v)
            x = random.nextFloat() * 2.0f - 1.0f;
        return v;
    }

    /** JUCE's own Butterworth design run as a cascade of IIR filters in double: the oracle. */
    std::vector<float> oracle (const std::vector<float>& input, double sampleRate, int order, double cutoff)
    {
        // The JUCE design comes back as a list of sections, and each sample is run through them in
        // series.
        auto coefficients = juce::dsp::FilterDesign<double>::designIIRLowpassHighOrderButterworthMethod (cutoff, sampleRate, order);
        std::vector<juce::dsp::IIR::Filter<double>> stages;
        for (auto* c : coefficients)
            stages.emplace_back (c);

        std::vector<float> out (input.size());
        for (size_t i = 0; i < input.size(); ++i)
        {
            // The whole cascade runs in double and rounds to float once per sample, which is why
            // comparisons allow 2e-4 for the float path under test.
            double y = input[i];
            for (auto& stage : stages)
                y = stage.processSample (y);
            out[i] = (float) y;
        }
        return out;
    }

    void run (LowPass& filter, std::vector<float>& samples, int offset, int n)
    {
        // A one-channel pointer array whose start is shifted by offset, so that calls over
        // consecutive ranges of one vector continue the same signal.
        float* channels[] = { samples.data() + offset };
        filter.process (n, channels);
    }

    // b must be at least as long as a; from lets a caller skip an initial stretch.
    float maxAbsDifference (const std::vector<float>& a, const std::vector<float>& b, size_t from = 0)
    {
        float worst = 0.0f;
        for (size_t i = from; i < a.size(); ++i)
            worst = std::max (worst, std::abs (a[i] - b[i]));
        return worst;
    }
}

struct DesignCase
{
    double sampleRate;
    int order;
    double cutoff;
};

class SmoothedFilterDesignOracle : public ::testing::TestWithParam<DesignCase> {};

TEST_P (SmoothedFilterDesignOracle, MatchesJuceButterworthFromTheFirstSample)
{
    const auto c = GetParam();
    // The seed varies with the case, for example order 2 at 400 Hz gives 2*7+400 = 414.
    const auto input = noise (4096, c.order * 7 + (int) c.cutoff);

    LowPass filter (256);
    filter.setParams (makeParams (c.sampleRate, c.order, c.cutoff));

    auto ours = input;
    // Uneven call lengths: the memory must carry over between calls.
    run (filter, ours, 0, 1);
    // The lengths 1 + 999 + 3096 cover all 4096 samples, so any state lost between calls shows up
    // against the oracle.
    run (filter, ours, 1, 999);
    run (filter, ours, 1000, 3096);

    EXPECT_LT (maxAbsDifference (ours, oracle (input, c.sampleRate, c.order, c.cutoff)), 2.0e-4f);
}

INSTANTIATE_TEST_SUITE_P (Designs, SmoothedFilterDesignOracle, ::testing::Values (
    DesignCase { 44100.0, 2, 400.0 },
    DesignCase { 44100.0, 2, 4000.0 },
    DesignCase { 88200.0, 2, 22000.0 },
    DesignCase { 48000.0, 1, 1000.0 },
    DesignCase { 48000.0, 3, 2500.0 },
    DesignCase { 96000.0, 4, 10000.0 },
    DesignCase { 44100.0, 8, 3000.0 },
    DesignCase { 44100.0, 16, 5000.0 }));

// Before any valid design, process must leave the samples untouched.
TEST (SmoothedFilterDesign, PassesAudioThroughUntilFirstDesigned)
{
    LowPass filter (16);
    auto samples = noise (64, 1);
    const auto original = samples;
    run (filter, samples, 0, 64);
    EXPECT_EQ (samples, original);

    // Invalid rates do not count as a first design.
    filter.setParams (makeParams (0.0, 2, 1000.0));
    // A NaN rate, like a zero rate, must be rejected rather than taken as the first design.
    filter.setParams (makeParams (std::nan (""), 2, 1000.0));
    run (filter, samples, 0, 64);
    EXPECT_EQ (samples, original);
}

TEST (SmoothedFilterDesign, CutoffGlidesLinearlyOverTheTransitionAndKeepsTheMemory)
{
    const double rate = 44100.0;
    LowPass filter (256);
    filter.setParams (makeParams (rate, 2, 400.0));

    // Settle on DC, then move the cutoff.
    std::vector<float> dc (4096, 1.0f);
    run (filter, dc, 0, 4096);
    // 4096 samples at 400 Hz are long enough for the DC gain of one to settle.
    ASSERT_NEAR (dc.back(), 1.0f, 1.0e-4f);

    filter.setParam (Dsp::paramCutoff, 4000.0);
    // setParam only sets the target; the current cutoff moves only as samples are processed.
    EXPECT_DOUBLE_EQ (filter.getCurrentCutoff(), 400.0);

    std::vector<float> block (512, 1.0f);
    run (filter, block, 0, 1);
    // The memory is kept (a cleared filter would answer DC with b0, about 0.0008 here), and
    // rescaled with each design so the settled DC level does not swell during the glide.
    EXPECT_NEAR (block[0], 1.0f, 1.0e-3f);
    // In this test the constructor's 256 acts as the glide length: one sample moves the cutoff by
    // (4000 - 400) / 256 = 14.0625 Hz.
    EXPECT_NEAR (filter.getCurrentCutoff(), 400.0 + 3600.0 / 256.0, 1.0e-9);

    run (filter, block, 1, 127);
    // After 128 samples the cutoff is 400 + 128 * 14.0625 = 2200, which is halfway.
    EXPECT_NEAR (filter.getCurrentCutoff(), 2200.0, 1.0e-9);
    run (filter, block, 128, 128);
    // After 256 samples the cutoff lands exactly on the target, with no leftover rounding error.
    EXPECT_DOUBLE_EQ (filter.getCurrentCutoff(), 4000.0);
    run (filter, block, 256, 256);
    for (float y : block)
        EXPECT_NEAR (y, 1.0f, 1.0e-3f);

    // Once there, the filter is the 4000 Hz design.
    const auto input = noise (2048, 3);
    auto ours = input;
    // Clears the memory so the output can be compared with the oracle, which also starts from
    // silence.
    filter.reset();
    run (filter, ours, 0, 2048);
    EXPECT_LT (maxAbsDifference (ours, oracle (input, rate, 2, 4000.0)), 2.0e-4f);
}

TEST (SmoothedFilterDesign, RateAndOrderChangesTakeEffectAtOnce)
{
    LowPass filter (256);
    filter.setParams (makeParams (44100.0, 2, 1000.0));
    // The rate and order change with no glide, so the output must match the 96 kHz fourth-order
    // design from the first sample.
    filter.setParams (makeParams (96000.0, 4, 1000.0));
    EXPECT_EQ (filter.getParams()[Dsp::paramOrder], 4.0);

    const auto input = noise (2048, 4);
    auto ours = input;
    run (filter, ours, 0, 2048);
    EXPECT_LT (maxAbsDifference (ours, oracle (input, 96000.0, 4, 1000.0)), 2.0e-4f);
}

// order and cutoff are what is requested; expectedOrder is what getParams must report, and
// designedCutoff is the cutoff the oracle needs to reproduce the clamped design.
struct TamedCase
{
    double order, cutoff;
    int expectedOrder;
    double designedCutoff;
};

class SmoothedFilterDesignTaming : public ::testing::TestWithParam<TamedCase> {};

TEST_P (SmoothedFilterDesignTaming, DesignsAStableFilterFromAnyValue)
{
    const auto c = GetParam();
    const double rate = 44100.0;
    LowPass filter (16);
    filter.setParams (makeParams (rate, c.order, c.cutoff));
    EXPECT_EQ (filter.getParams()[Dsp::paramOrder], (double) c.expectedOrder);

    const auto input = noise (2048, 5);
    auto ours = input;
    run (filter, ours, 0, 2048);
    for (float y : ours)
        ASSERT_TRUE (std::isfinite (y));
    // Every output must be finite and must match the oracle built from the clamped order and
    // cutoff.
    EXPECT_LT (maxAbsDifference (ours, oracle (input, rate, c.expectedOrder, c.designedCutoff)), 2.0e-4f);
}

INSTANTIATE_TEST_SUITE_P (Values, SmoothedFilterDesignTaming, ::testing::Values (
    TamedCase { 2, 22050.0, 2, 0.499 * 44100.0 },      // at Nyquist
    TamedCase { 2, 1.0e9, 2, 0.499 * 44100.0 },        // far above
    TamedCase { 0, 1000.0, 1, 1000.0 },                // order below 1
    TamedCase { 40, 1000.0, 16, 1000.0 },              // order above the design's maximum
    TamedCase { 2, -50.0, 2, 1.0 }));                  // negative cutoff

TEST (SmoothedFilterDesign, NonFiniteCutoffIsIgnored)
{
    LowPass filter (16);
    filter.setParams (makeParams (44100.0, 2, 1000.0));
    filter.setParam (Dsp::paramCutoff, std::numeric_limits<double>::infinity());
    filter.setParam (Dsp::paramCutoff, std::nan (""));
    // Both the stored target and the current cutoff keep the last finite value.
    EXPECT_EQ (filter.getParams()[Dsp::paramCutoff], 1000.0);
    EXPECT_EQ (filter.getCurrentCutoff(), 1000.0);
}

TEST (SmoothedFilterDesign, RecoversFromNonFiniteInput)
{
    LowPass filter (16);
    filter.setParams (makeParams (44100.0, 4, 1000.0));

    // The NaN at index 3 and the infinity at index 9 fall inside one call.
    std::vector<float> bad (32, 0.0f);
    bad[3] = std::numeric_limits<float>::quiet_NaN();
    bad[9] = std::numeric_limits<float>::infinity();
    run (filter, bad, 0, 32);

    const auto input = noise (512, 6);
    auto ours = input;
    run (filter, ours, 0, 512);
    // Matching an oracle that starts from zero state shows that the memory was cleared after the
    // bad call, with nothing non-finite carried over.
    EXPECT_LT (maxAbsDifference (ours, oracle (input, 44100.0, 4, 1000.0)), 2.0e-4f);
}

//==============================================================================
// The two channels of a stereo pair run side by side; every result must equal that of
// each filter run on its own, whatever state the two are in.
namespace
{
    // glideLeftTo is applied only to the left filters, so one channel glides while the other holds
    // still.
    struct PairCase
    {
        const char* name;
        Dsp::Params left, right;
        double glideLeftTo;   // 0: no cutoff change before the run
        int order;
    };

    void expectPairRunsAsSingles (const PairCase& c)
    {
        SCOPED_TRACE (c.name);
        LowPass a (16), b (16), singleA (16), singleB (16);
        for (auto* f : { &a, &singleA })
            f->setParams (c.left);
        for (auto* f : { &b, &singleB })
            f->setParams (c.right);

        auto l = noise (700, 1), r = noise (700, 2);
        auto expectedL = l, expectedR = r;
        // The NaN sits alone in the one-sample call at offset 300, so the memory clears in both
        // paths before the last call.
        l[300] = expectedL[300] = std::numeric_limits<float>::quiet_NaN();   // the memory clears after the call

        // The calls cover [0,5), [5,300), [300,301) and [301,700), 700 samples in all.
        for (int offset : { 0, 5, 300, 301 })
        {
            const int n = offset == 0 ? 5 : (offset == 5 ? 295 : (offset == 300 ? 1 : 399));
            if (offset == 5 && c.glideLeftTo > 0.0)
                for (auto* f : { &a, &singleA })
                    f->setParam (Dsp::paramCutoff, c.glideLeftTo);

            LowPass::processPair (a, l.data() + offset, b, r.data() + offset, n);
            run (singleA, expectedL, offset, n);
            run (singleB, expectedR, offset, n);
        }

        for (size_t i = 0; i < l.size(); ++i)
        {
            // memcmp compares bits, so NaN outputs count as equal and any single-bit difference
            // fails, which float == would not show.
            ASSERT_EQ (std::memcmp (&l[i], &expectedL[i], sizeof (float)), 0) << "left " << i;
            ASSERT_EQ (std::memcmp (&r[i], &expectedR[i], sizeof (float)), 0) << "right " << i;
        }
    }
}

TEST (SmoothedFilterDesignPair, RunsExactlyAsTwoSingleFilters)
{
    // The cases cover an identical pair, one channel gliding, two different designs, a
    // multi-section design and an odd order.
    const PairCase cases[] = {
        { "same design", makeParams (88200, 2, 22000), makeParams (88200, 2, 22000), 0.0, 2 },
        { "one gliding", makeParams (44100, 2, 400), makeParams (44100, 2, 400), 900.0, 2 },
        { "different cutoffs", makeParams (48000, 2, 400), makeParams (48000, 2, 4000), 0.0, 2 },
        { "four sections", makeParams (48000, 8, 1000), makeParams (48000, 8, 1000), 0.0, 8 },
        { "odd order", makeParams (48000, 3, 1000), makeParams (48000, 3, 1000), 0.0, 3 },
    };
    for (const auto& c : cases)
        expectPairRunsAsSingles (c);
}

TEST (SmoothedFilterDesignPair, StepperStepsExactlyAsProcess)
{
    LowPass a (16), b (16), singleA (16), singleB (16);
    for (auto* f : { &a, &singleA })
        f->setParams (makeParams (44100, 2, 400));
    for (auto* f : { &b, &singleB })
        f->setParams (makeParams (44100, 2, 400));

    // Per these checks, stepping is allowed for a matching pair or a lone channel, and refused for
    // a different design or more than one section.
    ASSERT_TRUE (LowPass::PairStepper::canStep (a, &b));
    ASSERT_TRUE (LowPass::PairStepper::canStep (a, nullptr));
    LowPass c (16);
    c.setParams (makeParams (44100, 2, 401));
    EXPECT_FALSE (LowPass::PairStepper::canStep (a, &c));   // another design
    LowPass d (16);
    d.setParams (makeParams (44100, 4, 400));
    EXPECT_FALSE (LowPass::PairStepper::canStep (d, nullptr));   // more than one section

    auto l = noise (512, 3), r = noise (512, 4);
    auto expectedL = l, expectedR = r;
    // Each 256-sample block uses a fresh stepper closed with finish(), which must leave the
    // filters exactly where process() would leave them.
    for (int block = 0; block < 2; ++block)
    {
        LowPass::PairStepper stepper (a, &b);
        for (int i = 256 * block; i < 256 * (block + 1); ++i)
            stepper.step (Dsp::DoublePair (l[(size_t) i], r[(size_t) i])).storeLanes (&l[(size_t) i], &r[(size_t) i]);
        stepper.finish();
        run (singleA, expectedL, 256 * block, 256);
        run (singleB, expectedR, 256 * block, 256);
    }
    EXPECT_EQ (l, expectedL);
    EXPECT_EQ (r, expectedR);

    // A lone channel steps its own memory and leaves nothing else behind.
    auto lone = noise (64, 5), expectedLone = lone;
    // With no partner, the right lane is fed 0.0 and ignored, and only lane 0 is read back.
    LowPass::PairStepper stepper (a, nullptr);
    for (auto& x : lone)
        x = stepper.step (Dsp::DoublePair ((double) x, 0.0)).lane (0);
    stepper.finish();
    run (singleA, expectedLone, 0, 64);
    // singleA carries on from its 512 samples, so this also checks that the lone stepper continued
    // a's memory correctly.
    EXPECT_EQ (lone, expectedLone);
}
