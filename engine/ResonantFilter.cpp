#include "engine/ResonantFilter.h"

#include "engine/SafeMath.h"
#include "engine/TransportGlobals.h"

#include <algorithm>
#include <cmath>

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

    /** Rational approximation of tanh (v) / v. */
    inline float tanhOverV (float v) noexcept
    {
        const float v2 = v * v;
        return ((v2 + 105.0f) * v2 + 945.0f) / ((15.0f * v2 + 420.0f) * v2 + 945.0f);
    }

    inline float diodeFactor (float s) noexcept
    {
        const float a = (s + 2.0f) * (s + 2.0f);
        return 1.0f - 0.2f * a / (a + 1.0f);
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

    /** Computes a tuning value only when the cutoff control changed since the last sample. */
    template <typename Tune>
    struct CachedTuning
    {
        Tune tune;
        float lastControl = -1.0f;
        float value = 0.0f;

        float operator() (float control) noexcept
        {
            if (control != lastControl)
            {
                lastControl = control;
                value = tune (control);
            }
            return value;
        }
    };

    template <typename Tune>
    CachedTuning<Tune> makeCachedTuning (Tune tune) { return { tune }; }
}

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
    if (cutoffs == nullptr)
        return;
    process (samples, n, cutoffs, 0.0f, CutoffMode::perSample, resonance, drive);
}

void ResonantFilter::processBlockFixedCutoff (float* samples, int n, float resonance, float drive, float cutoff) noexcept
{
    process (samples, n, nullptr, cutoff, CutoffMode::fixed, resonance, drive);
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
        case 0: ladder = {}; break;
        case 1: twoPole = {}; break;
        case 2: diode = {}; break;
        case 3: case 4: case 5: case 6: case 7: svf = {}; break;
        default: break;
    }
}

bool ResonantFilter::stateIsFinite (int forType) const noexcept
{
    switch (forType)
    {
        case 0: return allFinite ({ ladder.z, ladder.s0, ladder.s1, ladder.s2, ladder.s3 });
        case 1: return allFinite ({ twoPole.s0, twoPole.s1 });
        case 2: return allFinite ({ diode.s0, diode.s1, diode.s2, diode.s3 });
        case 3: case 4: case 5: case 6: case 7: return allFinite ({ svf.s1, svf.s2 });
        default: return true;
    }
}

void ResonantFilter::process (float* samples, int n, const float* cutoffs, float cutoff, CutoffMode mode,
                              float resonance, float drive) noexcept
{
    if (samples == nullptr || n <= 0)
        return;

    // One look at the flag per call: the whole call filters with the type whose state it reset.
    if (stateDirty.exchange (false, std::memory_order_acquire))
    {
        activeType = type.load (std::memory_order_relaxed);
        resetState (activeType);
    }
    const int forType = activeType;

    if (! std::isfinite (resonance))
        resonance = 0.0f;
    if (! std::isfinite (drive))
        drive = 0.0f;

    const float sr = hostRate();
    const bool perSample = mode == CutoffMode::perSample;

    if (sr > directPathAboveRate)
    {
        // The cutoff control is scaled so it sounds at the same frequency at any rate.
        const float scale = 44100.0f / sr;
        float scaled[chunkSize];

        for (int offset = 0; offset < n; offset += chunkSize)
        {
            const int k = std::min (chunkSize, n - offset);
            if (perSample)
                for (int i = 0; i < k; ++i)
                    scaled[i] = cutoffs[offset + i] * scale;

            filterDirect (samples + offset, k, scaled, cutoff * scale, mode, resonance, drive, forType);
        }
        return;
    }

    if (antiAliasRate != sr)
        designAntiAlias (sr);

    // At twice the rate the same control means half the normalised cutoff.
    const float scale = (44100.0f / sr) * 0.5f;
    float buffer[2 * chunkSize];
    float doubled[2 * chunkSize];
    float* channels[] = { buffer };

    for (int offset = 0; offset < n; offset += chunkSize)
    {
        const int k = std::min (chunkSize, n - offset);
        float* chunk = samples + offset;

        if (perSample)
        {
            for (int i = 0; i < k; ++i)
            {
                const float c = cutoffs[offset + i];
                doubled[2 * i] = (c + previousCutoff) * 0.5f;
                doubled[2 * i + 1] = c;
                previousCutoff = c;
            }
            for (int i = 0; i < 2 * k; ++i)
                doubled[i] *= scale;
        }

        for (int i = 0; i < k; ++i)
        {
            buffer[2 * i] = chunk[i];
            buffer[2 * i + 1] = 0.0f;
        }

        antiAlias.process (2 * k, channels);
        filterDirect (buffer, 2 * k, doubled, cutoff * (44100.0f / sr) * 0.5f, mode, resonance, drive, forType);

        for (int i = 0; i < k; ++i)
            chunk[i] = buffer[2 * i] + buffer[2 * i + 1];
    }
}

void ResonantFilter::filterDirect (float* values, int m, const float* cutoffs, float cutoff, CutoffMode mode,
                                   float resonance, float drive, int forType) noexcept
{
    const float gain = drive * drive * (forType == 2 ? 6.0f : 12.0f) + 1.0f;

    if (drive > 0.0f)
        for (int i = 0; i < m; ++i)
            values[i] *= gain;

    const bool perSample = mode == CutoffMode::perSample;

    switch (forType)
    {
        case 0: perSample ? runLadder<true> (values, m, cutoffs, cutoff, resonance)
                          : runLadder<false> (values, m, cutoffs, cutoff, resonance); break;
        case 1: perSample ? runTwoPole<true> (values, m, cutoffs, cutoff, resonance)
                          : runTwoPole<false> (values, m, cutoffs, cutoff, resonance); break;
        case 2: perSample ? runDiode<true> (values, m, cutoffs, cutoff, resonance)
                          : runDiode<false> (values, m, cutoffs, cutoff, resonance); break;
        case 3: case 4: case 5: case 6: case 7:
                perSample ? runSvf<true> (values, m, cutoffs, cutoff, resonance, forType)
                          : runSvf<false> (values, m, cutoffs, cutoff, resonance, forType); break;
        default: break;
    }

    if (drive > 0.0f)
    {
        const float makeUp = forType == 2 ? 1.0f / gain : 1.0f / ((std::sqrt (gain) + gain) * 0.5f);
        for (int i = 0; i < m; ++i)
            values[i] *= makeUp;
    }

    // A state driven to NaN or infinity (by such input or an extreme drive) would stay there
    // for good: start again from silence and drop what it produced.
    if (! stateIsFinite (forType))
    {
        resetState (forType);
        for (int i = 0; i < m; ++i)
            if (! std::isfinite (values[i]))
                values[i] = 0.0f;
    }
}

template <bool perSample>
void ResonantFilter::runLadder (float* values, int m, const float* cutoffs, float fixedC, float resonance) noexcept
{
    auto tune = makeCachedTuning ([] (float c)
    {
        c = clampFinite (c, 0.0f, transistorLimit);
        return (float) std::tan ((double) c * piD / 2.0);
    });

    const float k = resonance * 3.6f;
    float f = tune (fixedC);
    auto& st = ladder;

    for (int i = 0; i < m; ++i)
    {
        if constexpr (perSample)
            f = tune (cutoffs[i]);

        const float x = values[i];
        const float ih = 0.5f * (x + st.z);
        st.z = x;

        const float t0 = tanhOverV (ih - k * st.s3);
        const float t1 = tanhOverV (st.s0);
        const float t2 = tanhOverV (st.s1);
        const float t3 = tanhOverV (st.s2);
        const float t4 = tanhOverV (st.s3);

        const float g0 = 1.0f / (1.0f + f * t1);
        const float g1 = 1.0f / (1.0f + f * t2);
        const float g2 = 1.0f / (1.0f + f * t3);
        const float g3 = 1.0f / (1.0f + f * t4);

        const float f3 = f * t3 * g3;
        const float f2 = f * t2 * g2 * f3;
        const float f1 = f * t1 * g1 * f2;
        const float f0 = f * t0 * g0 * f1;

        const float y3 = (g3 * st.s3 + f3 * g2 * st.s2 + f2 * g1 * st.s1 + f1 * g0 * st.s0 + f0 * x) / (1.0f + k * f0);

        const float u = t0 * (x - k * y3);
        const float y0 = t1 * g0 * (st.s0 + f * u);
        const float y1 = t2 * g1 * (st.s1 + f * y0);
        const float y2 = t3 * g2 * (st.s2 + f * y1);

        st.s0 += 2.0f * f * (u - y0);
        st.s1 += 2.0f * f * (y0 - y1);
        st.s2 += 2.0f * f * (y1 - y2);
        st.s3 += 2.0f * f * (y2 - t4 * y3);

        values[i] = y3 * (1.0f + k);
    }
}

template <bool perSample>
void ResonantFilter::runTwoPole (float* values, int m, const float* cutoffs, float fixedC, float resonance) noexcept
{
    auto tune = makeCachedTuning ([] (float c)
    {
        c = clampFinite (c, 0.0f, twoPoleLimit);
        return std::tan (c * 0.5f * piF);
    });

    const float k = resonance * 2.2f;
    float f = tune (fixedC);
    auto& st = twoPole;

    for (int i = 0; i < m; ++i)
    {
        if constexpr (perSample)
            f = tune (cutoffs[i]);

        const float x = values[i];
        const float onePlusF = 1.0f + f;
        const float t = tanhOverV (k * st.s0);
        const float d = onePlusF * onePlusF + f * f * k * t;

        const float a = (onePlusF * st.s1 - f * k * t * st.s0 + f * onePlusF * x) / d;
        const float y = (onePlusF * st.s0 + f * st.s1 + f * f * x) / d;

        st.s1 += 2.0f * f * (x - a - k * t * y);
        st.s0 += 2.0f * f * (a + k * t * y - y);

        values[i] = y;
    }
}

template <bool perSample>
void ResonantFilter::runDiode (float* values, int m, const float* cutoffs, float fixedC, float resonance) noexcept
{
    auto tune = makeCachedTuning ([] (float c)
    {
        c = clampFinite (c, 0.0f, diodeLimit);
        return std::tan (c * piF / 2.0f);
    });

    const float k = resonance * 3.356f;
    const float outputGain = (float) (std::clamp ((double) k, 0.0, 4.0) + 1.0);
    float f = tune (fixedC);
    auto& st = diode;

    for (int i = 0; i < m; ++i)
    {
        if constexpr (perSample)
            f = tune (cutoffs[i]);

        const float x = values[i];
        const float d0 = diodeFactor (st.s0);
        const float d1 = diodeFactor (st.s1);
        const float d2 = diodeFactor (st.s2);
        const float d3 = diodeFactor (st.s3);

        const float q0 = 1.0f + f * d0;
        const float e1 = 1.0f / (1.0f + f * d1);
        const float e2 = 1.0f / (1.0f + f * d2);
        const float e3 = 1.0f / (1.0f + f * d3);

        const float b = 1.0f / (1.0f + (f * d0 / q0) * k * (f * d1 * e1) * (f * d2 * e2) * (f * d3 * e3));

        const float f2 = f * f;
        const float f3 = f2 * f;
        const float f4 = f3 * f;
        float w = f * d2 * e3 * e2 * st.s2 + e3 * st.s3 + f2 * d1 * e2 * d2 * e3 * e1 * st.s1
                + f3 * d0 * e1 * d1 * e2 * d2 * e3 * st.s0 / q0 + f4 * d0 * e1 * d1 * e2 * d2 * e3 * x / q0;
        w = (w - 0.4f * w * w * w) * k;

        const float xd = x - std::clamp (w, -1.0f, 1.0f) * (b - 0.14f * b * b * b);

        const float y0 = d0 * (f * xd + st.s0) / q0;
        st.s0 += 2.0f * f * (xd - y0);
        const float y1 = e1 * d1 * (f * y0 + st.s1);
        st.s1 += 2.0f * f * (y0 - y1);
        const float y2 = e2 * d2 * (f * y1 + st.s2);
        st.s2 += 2.0f * f * (y1 - y2);
        const float y3 = e3 * d3 * (f * y2 + st.s3);
        st.s3 += 2.0f * f * (y2 - y3);

        values[i] = outputGain * y3;
    }
}

template <bool perSample>
void ResonantFilter::runSvf (float* values, int m, const float* cutoffs, float fixedC, float resonance, int forType) noexcept
{
    auto& st = svf;

    if (forType == (int) FilterType::svfNotch)
    {
        st.Q = 0.5f;
        st.R = 1.0f;
    }
    else
    {
        st.Q = 1.0f / (float) ((1.0 - (double) resonance) * 2.0);
        st.R = 1.0f / (2.0f * st.Q);
        if (! (st.R >= svfMinimumDamping))
            st.R = svfMinimumDamping;
    }

    const float sampleRate = st.sampleRate;
    auto tune = makeCachedTuning ([sampleRate] (float c)
    {
        const float cutoffHz = clampFinite (c, 0.0f, svfLimit) * 20000.0f;
        return std::tan (cutoffHz * 2.0f * piF / sampleRate * 0.5f) * (2.0f / (1.0f / sampleRate))
             * (1.0f / sampleRate) * 0.5f;
    });

    const float twoR = 2.0f * st.R;
    float g = tune (fixedC);

    for (int i = 0; i < m; ++i)
    {
        if constexpr (perSample)
            g = tune (cutoffs[i]);

        const float x = values[i];
        const float hp = (x - (twoR + g) * st.s1 - st.s2) / (1.0f + twoR * g + g * g);
        const float bp = g * hp + st.s1;
        const float lp = g * bp + st.s2;
        st.s1 = g * hp + bp;
        st.s2 = g * bp + lp;

        switch (forType)
        {
            case 3: values[i] = lp; break;
            case 4: values[i] = hp; break;
            case 5: values[i] = bp; break;
            case 6: values[i] = x - 2.0f * bp; break;
            default: values[i] = lp - hp; break;
        }
    }

    st.g = g;
    st.cutoffHz = clampFinite (perSample && m > 0 ? cutoffs[m - 1] : fixedC, 0.0f, svfLimit) * 20000.0f;
}
