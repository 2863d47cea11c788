#include "engine/ResonantFilter.h"

#include "engine/SafeMath.h"
#include "engine/TransportGlobals.h"
#include "engine/dsp/FloatLanes.h"
#include "engine/dsp/LaneTangents.h"

#include <algorithm>
#include <cmath>

using Dsp::DoublePair;
using Dsp::FloatLanes;
using Dsp::FloatPair;
using Dsp::FloatQuad;

namespace
{
    constexpr double piD = 3.14159265358979323846;
    constexpr float piF = 3.14159265358979323846f;

    // Highest normalised cutoff each tuning stays stable at. The ladders keep the limits
    // they were voiced with; the two-pole tuning tan(c π / 2) turns huge and negative at
    // c = 1 (in float), so it takes the transistor ladder's limit; the state-variable
    // tuning tan(π × c × 20000 / 44100) needs c × 20000 below 22050 Hz.
    constexpr float transistorLimit = 0.999f;
    constexpr float twoPoleLimit = 0.999f;
    constexpr float diodeLimit = 0.99f;
    constexpr float svfLimit = 1.1f;

    // Smallest state-variable damping: resonance 1 (or more, from a stored state) would
    // leave the resonator undamped or growing. 0.005 is a Q of 100.
    constexpr float svfMinimumDamping = 0.005f;

    // The anti-alias low-pass at twice the host rate: 22000 Hz, but always below the host
    // Nyquist so the images of the zero-stuffing are removed and the design stays valid.
    constexpr double antiAliasCutoffHz = 22000.0;
    constexpr double antiAliasCutoffOfRate = 0.499;

    constexpr int chunk = ResonantFilter::chunkSize;

    /** Rational approximation of tanh (v) / v. */
    inline FloatPair tanhOverV (FloatPair v) noexcept
    {
        const FloatPair v2 = v * v;
        return ((v2 + 105.0f) * v2 + 945.0f) / ((15.0f * v2 + 420.0f) * v2 + 945.0f);
    }

    /** The same as its numerator and denominator. */
    struct Rational { FloatPair n, d; };

    inline Rational tanhOverVParts (FloatPair v) noexcept
    {
        const FloatPair v2 = v * v;
        return { (v2 + 105.0f) * v2 + 945.0f, (15.0f * v2 + 420.0f) * v2 + 945.0f };
    }

    /** A diode stage's factor d (s) = 1 - 0.2 (s + 2)² / ((s + 2)² + 1) as the fraction n / p,
        and q = p + f n, the denominator of every factor formed from it. */
    struct Stage { FloatPair n, p, q; };

    inline Stage diodeStage (FloatPair s, FloatPair f) noexcept
    {
        const FloatPair a = (s + 2.0f) * (s + 2.0f);
        const FloatPair p = a + 1.0f;
        const FloatPair n = p - 0.2f * a;
        return { n, p, p + f * n };
    }

    // Each type's tuning of a cutoff control (one per channel), in the arithmetic it was
    // voiced with: the transistor ladder in double, the others in float.
    inline FloatPair ladderTuning (FloatPair c) noexcept
    {
        c = Dsp::clampFiniteLanes (c, 0.0f, transistorLimit);
        return Dsp::LaneTangents::tanRoundedToFloat (DoublePair::widen (c) * piD / 2.0);
    }

    inline FloatPair twoPoleTuning (FloatPair c) noexcept
    {
        c = Dsp::clampFiniteLanes (c, 0.0f, twoPoleLimit);
        return Dsp::LaneTangents::tanOfFloat (c * 0.5f * piF);
    }

    inline FloatPair diodeTuning (FloatPair c) noexcept
    {
        c = Dsp::clampFiniteLanes (c, 0.0f, diodeLimit);
        return Dsp::LaneTangents::tanOfFloat (c * piF / 2.0f);
    }

    template <int N>
    inline FloatLanes<N> svfCutoffHz (FloatLanes<N> c) noexcept
    {
        return Dsp::clampFiniteLanes (c, 0.0f, svfLimit) * 20000.0f;
    }

    /** The state-variable tuning, for a pair (a fixed cutoff per channel) or a quad (four
        controls of one channel); its own rate stays 44100 whatever the processing rate. */
    template <int N>
    inline FloatLanes<N> svfTuning (FloatLanes<N> c, FloatLanes<N> sampleRate) noexcept
    {
        const FloatLanes<N> cutoffHz = svfCutoffHz (c);
        return Dsp::LaneTangents::tanOfFloat (cutoffHz * 2.0f * piF / sampleRate * 0.5f) * (2.0f / (1.0f / sampleRate))
             * (1.0f / sampleRate) * 0.5f;
    }

    /** The tunings of m cutoff controls of one channel, four at a time. Both arrays hold m
        rounded up to a multiple of 4 (the extra controls are tuned and ignored). */
    template <typename Tune>
    inline void tuneAll (const float* controls, float* tunings, int m, Tune tune) noexcept
    {
        for (int i = 0; i < m; i += 4)
            tune (FloatQuad::load (controls + i)).store (tunings + i);
    }

    inline float hostRate() noexcept
    {
        const float sr = TransportGlobals::sampleRate.load (std::memory_order_relaxed);
        return std::isfinite (sr) && sr > 0.0f ? sr : 44100.0f;
    }

    inline bool allFinite (std::initializer_list<float> values) noexcept
    {
        for (float v : values)
            if (! std::isfinite (v))
                return false;
        return true;
    }
}

//==============================================================================
/** The filtering of one call for one channel or a stereo pair of channels of the same type.

    Each kernel runs the type's filter over m values of two lanes (the two channels, or one
    channel and an idle lane of zeros) with the drive gain before and the make-up after, and
    a tuning per sample or one for the run; at twice the rate it zero-stuffs and anti-alias
    filters its input itself, step by step. The pipeline around it chunks the call, forms
    the doubled-rate cutoffs, checks each channel's state and decimates, in the order a
    single channel would.
*/
struct ResonantFilter::Lockstep
{
    /** What a kernel writes: m values per lane (its output, in place of its input or beside
        it), with the per-sample controls and their tunings, or the fixed cutoffs. */
    struct Lanes
    {
        float* values[2];
        const float* cutoffs[2];   // per-sample entry: the controls at the processing rate
        const float* tunings[2];   // and their tunings
        FloatPair fixedCutoff;     // fixed entry
        FloatPair gain, makeUp;    // 1 without drive
    };

    static FloatPair tuningAt (const Lanes& io, int j) noexcept
    {
        return FloatPair::loadLanes (io.tunings[0] + j, io.tunings[1] + j);
    }

    template <bool perSample, class Source>
    static void runLadder (LadderState& a, LadderState& b, const Lanes& io, Source& source, int m, float resonance) noexcept
    {
        const float kScalar = resonance * 3.6f;
        const FloatPair k = kScalar, outputGain = 1.0f + kScalar;
        FloatPair f;
        if constexpr (! perSample)
            f = ladderTuning (io.fixedCutoff);
        FloatPair z (a.z, b.z), s0 (a.s0, b.s0), s1 (a.s1, b.s1), s2 (a.s2, b.s2), s3 (a.s3, b.s3);
        float* const l = io.values[0];
        float* const r = io.values[1];

        for (int j = 0; j < m; ++j)
        {
            if constexpr (perSample)
                f = ladderTuning (FloatPair::loadLanes (io.cutoffs[0] + j, io.cutoffs[1] + j));

            const FloatPair x = source.next (j) * io.gain;
            const FloatPair ih = 0.5f * (x + z);
            z = x;

            // T (v) = n (v) / d (v); each g = 1 / (1 + f T) is formed as d / (d + f n), one
            // division after the state instead of two.
            const Rational r0 = tanhOverVParts (ih - k * s3);
            const Rational r1 = tanhOverVParts (s0);
            const Rational r2 = tanhOverVParts (s1);
            const Rational r3 = tanhOverVParts (s2);
            const Rational r4 = tanhOverVParts (s3);
            const FloatPair t0 = r0.n / r0.d, t1 = r1.n / r1.d, t2 = r2.n / r2.d, t3 = r3.n / r3.d, t4 = r4.n / r4.d;

            const FloatPair g0 = r1.d / (r1.d + f * r1.n);
            const FloatPair g1 = r2.d / (r2.d + f * r2.n);
            const FloatPair g2 = r3.d / (r3.d + f * r3.n);
            const FloatPair g3 = r4.d / (r4.d + f * r4.n);

            const FloatPair f3 = f * t3 * g3;
            const FloatPair f2 = f * t2 * g2 * f3;
            const FloatPair f1 = f * t1 * g1 * f2;
            const FloatPair f0 = f * t0 * g0 * f1;

            const FloatPair y3 = (g3 * s3 + f3 * g2 * s2 + f2 * g1 * s1 + f1 * g0 * s0 + f0 * x) / (1.0f + k * f0);

            // The stages as a y + b with a and b formed ahead, so that each stage waits for
            // one product and one sum only.
            const FloatPair c0 = t1 * g0, c1 = t2 * g1, c2 = t3 * g2;
            const FloatPair u = t0 * x - t0 * k * y3;
            const FloatPair y0 = c0 * f * u + c0 * s0;
            const FloatPair y1 = c1 * f * y0 + c1 * s1;
            const FloatPair y2 = c2 * f * y1 + c2 * s2;

            s0 += 2.0f * f * (u - y0);
            s1 += 2.0f * f * (y0 - y1);
            s2 += 2.0f * f * (y1 - y2);
            s3 += 2.0f * f * (y2 - t4 * y3);

            (y3 * outputGain * io.makeUp).storeLanes (l + j, r + j);
        }

        a = { z.lane (0), s0.lane (0), s1.lane (0), s2.lane (0), s3.lane (0) };
        b = { z.lane (1), s0.lane (1), s1.lane (1), s2.lane (1), s3.lane (1) };
    }

    template <bool perSample, class Source>
    static void runTwoPole (TwoPoleState& a, TwoPoleState& b, const Lanes& io, Source& source, int m, float resonance) noexcept
    {
        const FloatPair k = resonance * 2.2f;
        FloatPair f;
        if constexpr (! perSample)
            f = twoPoleTuning (io.fixedCutoff);
        FloatPair s0 (a.s0, b.s0), s1 (a.s1, b.s1);
        float* const l = io.values[0];
        float* const r = io.values[1];

        for (int j = 0; j < m; ++j)
        {
            if constexpr (perSample)
                f = twoPoleTuning (FloatPair::loadLanes (io.cutoffs[0] + j, io.cutoffs[1] + j));

            const FloatPair x = source.next (j) * io.gain;
            const FloatPair onePlusF = 1.0f + f;
            const FloatPair t = tanhOverV (k * s0);
            const FloatPair d = onePlusF * onePlusF + f * f * k * t;

            const FloatPair aa = (onePlusF * s1 - f * k * t * s0 + f * onePlusF * x) / d;
            const FloatPair y = (onePlusF * s0 + f * s1 + f * f * x) / d;

            s1 += 2.0f * f * (x - aa - k * t * y);
            s0 += 2.0f * f * (aa + k * t * y - y);

            (y * io.makeUp).storeLanes (l + j, r + j);
        }

        a = { s0.lane (0), s1.lane (0) };
        b = { s0.lane (1), s1.lane (1) };
    }

    template <bool perSample, class Source>
    static void runDiode (DiodeState& a, DiodeState& b, const Lanes& io, Source& source, int m, float resonance) noexcept
    {
        const float kScalar = resonance * 3.356f;
        const FloatPair k = kScalar;
        const FloatPair outputGain = (float) (std::clamp ((double) kScalar, 0.0, 4.0) + 1.0);
        FloatPair f;
        if constexpr (! perSample)
            f = diodeTuning (io.fixedCutoff);
        FloatPair s0 (a.s0, b.s0), s1 (a.s1, b.s1), s2 (a.s2, b.s2), s3 (a.s3, b.s3);
        float* const l = io.values[0];
        float* const r = io.values[1];

        for (int j = 0; j < m; ++j)
        {
            if constexpr (perSample)
                f = diodeTuning (FloatPair::loadLanes (io.cutoffs[0] + j, io.cutoffs[1] + j));

            const FloatPair x = source.next (j) * io.gain;

            // With a = (s + 2)², the stage factor d = 1 - 0.2 a / (a + 1) is n / p for
            // p = a + 1 and n = p - 0.2 a. Every factor the stages use then comes from one
            // division: e = 1 / (1 + f d) = p / (p + f n), m = d e = n / (p + f n), and for
            // stage 0, h = d0 / (1 + f d0) = n0 / (p0 + f n0).
            const Stage st0 = diodeStage (s0, f), st1 = diodeStage (s1, f), st2 = diodeStage (s2, f), st3 = diodeStage (s3, f);
            const FloatPair h0 = st0.n / st0.q;
            const FloatPair m1 = st1.n / st1.q, m2 = st2.n / st2.q, m3 = st3.n / st3.q;
            const FloatPair e3 = st3.p / st3.q;

            // B = 1 / (1 + (f d0 / q0) k (f d1 e1) (f d2 e2) (f d3 e3)) = 1 / (1 + f⁴ k h0 m1 m2 m3),
            // with m3 = n3 / q3 taken out of the division: q3 / (q3 + f⁴ k h0 m1 m2 n3).
            const FloatPair f2 = f * f;
            const FloatPair f3 = f2 * f;
            const FloatPair f4 = f3 * f;
            const FloatPair bb = st3.q / (st3.q + f4 * k * h0 * m1 * m2 * st3.n);

            // w = f d2 e3 e2 s2 + e3 s3 + f² d1 e2 d2 e3 e1 s1 + f³ d0 e1 d1 e2 d2 e3 (s0 + f x) / q0
            //   = e3 (f m2 s2 + s3 + f² m1 m2 s1 + f³ h0 m1 m2 (s0 + f x)): the latest factor,
            // e3, comes last; the terms stay in order.
            const FloatPair m12 = m1 * m2;
            FloatPair w = e3 * (f * m2 * s2 + s3 + f2 * m12 * s1 + f3 * h0 * m12 * (s0 + f * x));
            w = (w - 0.4f * w * (w * w)) * k;

            const FloatPair xd = x - Dsp::clampLanes (w, -1.0f, 1.0f) * (bb - 0.14f * bb * (bb * bb));

            // Each stage as a y + b with a and b formed ahead: y0 = h0 (f xd + s0),
            // yi = mi (f y(i-1) + si).
            const FloatPair y0 = h0 * f * xd + h0 * s0;
            s0 += 2.0f * f * (xd - y0);
            const FloatPair y1 = m1 * f * y0 + m1 * s1;
            s1 += 2.0f * f * (y0 - y1);
            const FloatPair y2 = m2 * f * y1 + m2 * s2;
            s2 += 2.0f * f * (y1 - y2);
            const FloatPair y3 = m3 * f * y2 + m3 * s3;
            s3 += 2.0f * f * (y2 - y3);

            (outputGain * y3 * io.makeUp).storeLanes (l + j, r + j);
        }

        a = { s0.lane (0), s1.lane (0), s2.lane (0), s3.lane (0) };
        b = { s0.lane (1), s1.lane (1), s2.lane (1), s3.lane (1) };
    }

    template <bool perSample, int svfType, class Source>
    static void runSvf (SvfState& a, SvfState& b, const Lanes& io, Source& source, int m, float resonance) noexcept
    {
        float q, damping;
        if constexpr (svfType == (int) FilterType::svfNotch)
        {
            q = 0.5f;
            damping = 1.0f;
        }
        else
        {
            q = 1.0f / (float) ((1.0 - (double) resonance) * 2.0);
            damping = 1.0f / (2.0f * q);
            if (! (damping >= svfMinimumDamping))
                damping = svfMinimumDamping;
        }
        a.Q = b.Q = q;
        a.R = b.R = damping;

        const FloatPair sampleRate (a.sampleRate, b.sampleRate);
        const FloatPair twoR = 2.0f * damping;
        FloatPair g;
        if constexpr (! perSample)
            g = svfTuning (io.fixedCutoff, sampleRate);
        FloatPair s1 (a.s1, b.s1), s2 (a.s2, b.s2);
        float* const l = io.values[0];
        float* const r = io.values[1];

        for (int j = 0; j < m; ++j)
        {
            if constexpr (perSample)
                g = tuningAt (io, j);

            const FloatPair x = source.next (j) * io.gain;
            const FloatPair hp = (x - (twoR + g) * s1 - s2) / (1.0f + twoR * g + g * g);
            const FloatPair bp = g * hp + s1;
            const FloatPair lp = g * bp + s2;
            s1 = g * hp + bp;
            s2 = g * bp + lp;

            FloatPair y;
            if constexpr (svfType == (int) FilterType::svfLowPass)       y = lp;
            else if constexpr (svfType == (int) FilterType::svfHighPass) y = hp;
            else if constexpr (svfType == (int) FilterType::svfBandPass) y = bp;
            else if constexpr (svfType == (int) FilterType::svfNotch)    y = x - 2.0f * bp;
            else                                                         y = lp - hp;

            (y * io.makeUp).storeLanes (l + j, r + j);
        }

        const FloatPair lastCutoffHz = svfCutoffHz (perSample && m > 0 ? FloatPair::loadLanes (io.cutoffs[0] + m - 1, io.cutoffs[1] + m - 1)
                                                                       : io.fixedCutoff);
        a.s1 = s1.lane (0);
        b.s1 = s1.lane (1);
        a.s2 = s2.lane (0);
        b.s2 = s2.lane (1);
        a.g = g.lane (0);
        b.g = g.lane (1);
        a.cutoffHz = lastCutoffHz.lane (0);
        b.cutoffHz = lastCutoffHz.lane (1);
    }

    template <bool perSample, class Source>
    static void runType (int type, TypeStates& a, TypeStates& b, const Lanes& io, Source& source, int m, float resonance) noexcept
    {
        switch (type)
        {
            case 0: runLadder<perSample> (a.ladder, b.ladder, io, source, m, resonance); break;
            case 1: runTwoPole<perSample> (a.twoPole, b.twoPole, io, source, m, resonance); break;
            case 2: runDiode<perSample> (a.diode, b.diode, io, source, m, resonance); break;
            case 3: runSvf<perSample, 3> (a.svf, b.svf, io, source, m, resonance); break;
            case 4: runSvf<perSample, 4> (a.svf, b.svf, io, source, m, resonance); break;
            case 5: runSvf<perSample, 5> (a.svf, b.svf, io, source, m, resonance); break;
            case 6: runSvf<perSample, 6> (a.svf, b.svf, io, source, m, resonance); break;
            case 7: runSvf<perSample, 7> (a.svf, b.svf, io, source, m, resonance); break;
            default: break;
        }
    }

    /** The kernels' input: the values they overwrite. */
    struct InPlace
    {
        const float* left;
        const float* right;
        FloatPair next (int j) const noexcept { return FloatPair::loadLanes (left + j, right + j); }
    };

    /** The kernels' input at twice the rate: the host samples zero-stuffed and run through
        the anti-alias filters step by step, inside the kernel's own loop. */
    struct ZeroStuffedAntiAliased
    {
        const float* left;
        const float* right;
        AntiAliasFilter::PairStepper& antiAlias;

        FloatPair next (int j) noexcept
        {
            const FloatPair x = (j & 1) == 0 ? FloatPair::loadLanes (left + (j >> 1), right + (j >> 1)) : FloatPair();
            return antiAlias.step (DoublePair::widen (x));
        }
    };

    /** The tunings of one channel's m controls (m rounded up to 4 in both arrays). */
    static void tune (int type, const ResonantFilter& filter, const float* controls, float* tunings, int m) noexcept
    {
        switch (type)
        {
            // The ladders and the two-pole filter tune inside their own loops, where the
            // tuning's arithmetic fills the gaps of their long chains of dependent operations;
            // the state-variable filter's chain is short, so its tunings are formed ahead.
            case 0: case 1: case 2: break;
            case 3: case 4: case 5: case 6: case 7:
            {
                const FloatQuad rate = filter.states.svf.sampleRate;
                tuneAll (controls, tunings, m, [rate] (FloatQuad c) { return svfTuning (c, rate); });
                break;
            }
            default: break;
        }
    }

    /** Filters m values of each channel at the processing rate: drive gain, the type's
        filter, make-up; then a channel whose state turned non-finite starts again from
        silence and drops what it produced. For the per-sample entry, `controls` holds each
        channel's m controls at the processing rate (m rounded up to 4, as `tunings`). The
        lane a single channel leaves idle filters silence (`idle`, m values) with a scratch
        state, reading the zeros of `silence` as its controls and tunings.
        With `hostSamples`, the kernel reads the m / 2 host samples of each channel and
        zero-stuffs and anti-alias filters them itself (the type must be valid and the
        anti-alias filters steppable); otherwise it filters `values` in place. */
    static void filterDirect (Channel* channels, int numChannels, float* const values[2], const float* const controls[2],
                              float* const tunings[2], FloatPair fixedCutoff, int m, int type,
                              float resonance, float drive, const float* silence, float* idle,
                              const float* const* hostSamples = nullptr) noexcept
    {
        const float gain = drive * drive * (type == 2 ? 6.0f : 12.0f) + 1.0f;
        const bool driven = drive > 0.0f;
        const float makeUp = type == 2 ? 1.0f / gain : 1.0f / ((std::sqrt (gain) + gain) * 0.5f);

        if (type >= 0 && type < numFilterTypes)
        {
            // A single channel runs in lane 0; lane 1 filters silence with a scratch state.
            TypeStates idleStates;
            TypeStates& a = channels[0].filter->states;
            TypeStates& b = numChannels > 1 ? channels[1].filter->states : idleStates;
            if (numChannels < 2)
                std::fill (idle, idle + m, 0.0f);

            // A gain or make-up of exactly 1 changes no value, so the kernels always apply them.
            Lanes io { { values[0], numChannels > 1 ? values[1] : idle }, { nullptr, nullptr }, { nullptr, nullptr },
                       fixedCutoff, driven ? gain : 1.0f, driven ? makeUp : 1.0f };

            if (controls[0] != nullptr)
            {
                for (int c = 0; c < 2; ++c)
                {
                    const bool inUse = c < numChannels;
                    io.cutoffs[c] = inUse ? controls[c] : silence;
                    io.tunings[c] = inUse ? tunings[c] : silence;   // the tuning of 0 is 0 for every type
                    if (inUse)
                        tune (type, *channels[c].filter, controls[c], tunings[c], m);
                }
            }

            if (hostSamples != nullptr)
            {
                AntiAliasFilter::PairStepper stepper (channels[0].filter->antiAlias,
                                                      numChannels > 1 ? &channels[1].filter->antiAlias : nullptr);
                ZeroStuffedAntiAliased source { hostSamples[0], numChannels > 1 ? hostSamples[1] : silence, stepper };
                if (controls[0] != nullptr)
                    runType<true> (type, a, b, io, source, m, resonance);
                else
                    runType<false> (type, a, b, io, source, m, resonance);
                stepper.finish();
            }
            else
            {
                InPlace source { io.values[0], io.values[1] };
                if (controls[0] != nullptr)
                    runType<true> (type, a, b, io, source, m, resonance);
                else
                    runType<false> (type, a, b, io, source, m, resonance);
            }
        }
        else if (driven)
        {
            for (int c = 0; c < numChannels; ++c)
            {
                for (int i = 0; i < m; ++i)
                    values[c][i] *= gain;
                for (int i = 0; i < m; ++i)
                    values[c][i] *= makeUp;
            }
        }

        // A state driven to NaN or infinity (by such input or an extreme drive) would stay
        // there for good: start again from silence and drop what it produced.
        for (int c = 0; c < numChannels; ++c)
        {
            auto& filter = *channels[c].filter;
            if (! filter.stateIsFinite (type))
            {
                filter.resetState (type);
                for (int i = 0; i < m; ++i)
                    if (! std::isfinite (values[c][i]))
                        values[c][i] = 0.0f;
            }
        }
    }

    /** The whole call for channels that share their type (already picked up). */
    static void run (Channel* channels, int numChannels, int n, float resonance, float drive) noexcept
    {
        const int type = channels[0].filter->activeType;
        const bool perSample = channels[0].cutoffs != nullptr;
        const float sr = hostRate();

        // Working arrays of one chunk at the processing rate, with room to round up to 4.
        constexpr int capacity = 2 * chunk + 4;
        alignas (16) float buffer[2][capacity];
        alignas (16) float controls[2][capacity];
        alignas (16) float tunings[2][capacity];
        alignas (16) float silence[capacity];   // a single channel's idle lane reads it
        alignas (16) float idle[capacity];
        if (numChannels < 2)
            std::fill (silence, silence + capacity, 0.0f);

        float* values[2] = { nullptr, nullptr };
        const float* controlArrays[2] = { nullptr, nullptr };
        float* tuningArrays[2] = { tunings[0], tunings[1] };

        if (sr > directPathAboveRate)
        {
            // The cutoff control is scaled so it sounds at the same frequency at any rate.
            const float scale = 44100.0f / sr;

            for (int offset = 0; offset < n; offset += chunk)
            {
                const int k = std::min (chunk, n - offset);
                float fixed[2] = { 0.0f, 0.0f };

                for (int c = 0; c < numChannels; ++c)
                {
                    values[c] = channels[c].samples + offset;
                    if (perSample)
                    {
                        float* scaled = controls[c];
                        for (int i = 0; i < k; ++i)
                            scaled[i] = channels[c].cutoffs[offset + i] * scale;
                        for (int i = k; i < k + 4; ++i)
                            scaled[i] = 0.0f;
                        controlArrays[c] = scaled;
                    }
                    fixed[c] = channels[c].cutoff * scale;
                }

                filterDirect (channels, numChannels, values, controlArrays, tuningArrays, FloatPair (fixed[0], fixed[1]),
                              k, type, resonance, drive, silence, idle);
            }
            return;
        }

        for (int c = 0; c < numChannels; ++c)
            if (channels[c].filter->antiAliasRate != sr)
                channels[c].filter->designAntiAlias (sr);

        // At twice the rate the same control means half the normalised cutoff.
        const float scale = (44100.0f / sr) * 0.5f;

        for (int offset = 0; offset < n; offset += chunk)
        {
            const int k = std::min (chunk, n - offset);
            float fixed[2] = { 0.0f, 0.0f };
            const float* hostSamples[2] = { nullptr, nullptr };

            for (int c = 0; c < numChannels; ++c)
            {
                auto& filter = *channels[c].filter;
                values[c] = buffer[c];
                hostSamples[c] = channels[c].samples + offset;

                if (perSample)
                {
                    const float* control = channels[c].cutoffs + offset;
                    float* d = controls[c];
                    float previous = filter.previousCutoff;
                    for (int i = 0; i < k; ++i)
                    {
                        const float cv = control[i];
                        d[2 * i] = (cv + previous) * 0.5f;
                        d[2 * i + 1] = cv;
                        previous = cv;
                    }
                    filter.previousCutoff = previous;
                    for (int i = 0; i < 2 * k; ++i)
                        d[i] *= scale;
                    for (int i = 2 * k; i < 2 * k + 4; ++i)
                        d[i] = 0.0f;
                    controlArrays[c] = d;
                }
                fixed[c] = channels[c].cutoff * (44100.0f / sr) * 0.5f;
            }

            const bool fused = type >= 0 && type < numFilterTypes
                            && AntiAliasFilter::PairStepper::canStep (channels[0].filter->antiAlias,
                                                                      numChannels > 1 ? &channels[1].filter->antiAlias : nullptr);
            if (! fused)
            {
                // Zero-stuff and anti-alias filter the chunk ahead of the filter.
                for (int c = 0; c < numChannels; ++c)
                {
                    const float* in = hostSamples[c];
                    float* v = buffer[c];
                    for (int i = 0; i < k; ++i)
                    {
                        v[2 * i] = in[i];
                        v[2 * i + 1] = 0.0f;
                    }
                }

                if (numChannels == 2)
                {
                    AntiAliasFilter::processPair (channels[0].filter->antiAlias, buffer[0],
                                                  channels[1].filter->antiAlias, buffer[1], 2 * k);
                }
                else
                {
                    float* one[] = { buffer[0] };
                    channels[0].filter->antiAlias.process (2 * k, one);
                }
            }

            filterDirect (channels, numChannels, values, controlArrays, tuningArrays, FloatPair (fixed[0], fixed[1]),
                          2 * k, type, resonance, drive, silence, idle, fused ? hostSamples : nullptr);

            for (int c = 0; c < numChannels; ++c)
            {
                float* out = channels[c].samples + offset;
                const float* v = buffer[c];
                for (int i = 0; i < k; ++i)
                    out[i] = v[2 * i] + v[2 * i + 1];
            }
        }
    }
};

//==============================================================================
ResonantFilter::ResonantFilter()
{
    designAntiAlias (hostRate());
}

void ResonantFilter::setType (int newType) noexcept
{
    type.store (newType, std::memory_order_relaxed);
    stateDirty.store (true, std::memory_order_release);
}

void ResonantFilter::processBlock (float* samples, int n, const float* cutoffs, float resonance, float drive) noexcept
{
    if (cutoffs == nullptr || samples == nullptr || n <= 0)
        return;
    Channel channel { this, samples, cutoffs, 0.0f };
    process (&channel, 1, n, resonance, drive);
}

void ResonantFilter::processBlockFixedCutoff (float* samples, int n, float resonance, float drive, float cutoff) noexcept
{
    if (samples == nullptr || n <= 0)
        return;
    Channel channel { this, samples, nullptr, cutoff };
    process (&channel, 1, n, resonance, drive);
}

void ResonantFilter::processStereo (ResonantFilter& left, ResonantFilter& right, float* leftSamples, float* rightSamples,
                                    int n, const float* leftCutoffs, const float* rightCutoffs,
                                    float resonance, float drive) noexcept
{
    if (&left == &right || leftSamples == rightSamples || leftCutoffs == nullptr || rightCutoffs == nullptr)
    {
        left.processBlock (leftSamples, n, leftCutoffs, resonance, drive);
        right.processBlock (rightSamples, n, rightCutoffs, resonance, drive);
        return;
    }
    if (leftSamples == nullptr || rightSamples == nullptr || n <= 0)
        return;

    Channel channels[] = { { &left, leftSamples, leftCutoffs, 0.0f }, { &right, rightSamples, rightCutoffs, 0.0f } };
    process (channels, 2, n, resonance, drive);
}

void ResonantFilter::processStereoFixedCutoff (ResonantFilter& left, ResonantFilter& right, float* leftSamples,
                                               float* rightSamples, int n, float resonance, float drive,
                                               float leftCutoff, float rightCutoff) noexcept
{
    if (&left == &right || leftSamples == rightSamples || leftSamples == nullptr || rightSamples == nullptr)
    {
        left.processBlockFixedCutoff (leftSamples, n, resonance, drive, leftCutoff);
        right.processBlockFixedCutoff (rightSamples, n, resonance, drive, rightCutoff);
        return;
    }
    if (n <= 0)
        return;

    Channel channels[] = { { &left, leftSamples, nullptr, leftCutoff }, { &right, rightSamples, nullptr, rightCutoff } };
    process (channels, 2, n, resonance, drive);
}

void ResonantFilter::takeTypeChange() noexcept
{
    // One look at the flag per call: the whole call filters with the type whose state it reset.
    if (stateDirty.exchange (false, std::memory_order_acquire))
    {
        activeType = type.load (std::memory_order_relaxed);
        resetState (activeType);
    }
}

void ResonantFilter::process (Channel* channels, int numChannels, int n, float resonance, float drive) noexcept
{
    for (int c = 0; c < numChannels; ++c)
        channels[c].filter->takeTypeChange();

    if (! std::isfinite (resonance))
        resonance = 0.0f;
    if (! std::isfinite (drive))
        drive = 0.0f;

    // Channels on different types (a type change reaching one filter before the other)
    // filter one after the other.
    if (numChannels == 2 && channels[0].filter->activeType != channels[1].filter->activeType)
    {
        Lockstep::run (channels, 1, n, resonance, drive);
        Lockstep::run (channels + 1, 1, n, resonance, drive);
        return;
    }

    Lockstep::run (channels, numChannels, n, resonance, drive);
}

void ResonantFilter::designAntiAlias (float rate) noexcept
{
    antiAliasRate = rate;

    Dsp::Params params;
    params[Dsp::paramSampleRate] = 2.0 * (double) rate;
    params[Dsp::paramOrder] = 2;
    params[Dsp::paramCutoff] = std::min (antiAliasCutoffHz, antiAliasCutoffOfRate * (double) rate);
    antiAlias.setParams (params);
}

void ResonantFilter::resetState (int forType) noexcept
{
    switch (forType)
    {
        case 0: states.ladder = {}; break;
        case 1: states.twoPole = {}; break;
        case 2: states.diode = {}; break;
        case 3: case 4: case 5: case 6: case 7: states.svf = {}; break;
        default: break;
    }
}

bool ResonantFilter::stateIsFinite (int forType) const noexcept
{
    const auto& st = states;
    switch (forType)
    {
        case 0: return allFinite ({ st.ladder.z, st.ladder.s0, st.ladder.s1, st.ladder.s2, st.ladder.s3 });
        case 1: return allFinite ({ st.twoPole.s0, st.twoPole.s1 });
        case 2: return allFinite ({ st.diode.s0, st.diode.s1, st.diode.s2, st.diode.s3 });
        case 3: case 4: case 5: case 6: case 7: return allFinite ({ st.svf.s1, st.svf.s2 });
        default: return true;
    }
}
