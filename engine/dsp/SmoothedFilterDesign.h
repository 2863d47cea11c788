#pragma once

#include "engine/dsp/FloatLanes.h"

#include <array>
#include <cmath>

/** A small Butterworth filter layer: a low-pass of order 1..MaxOrder whose design
    parameters glide smoothly, processing float channels in place.

    Usage (one channel, order 2, 400 Hz, cutoff changes glide over 256 samples):

        Dsp::SmoothedFilterDesign<Dsp::Butterworth::Design::LowPass<16>, 1, Dsp::DirectFormII> lowPass { 256 };

        Dsp::Params params;
        params[Dsp::paramSampleRate] = 44100.0;   // index 0
        params[Dsp::paramOrder] = 2;              // index 1
        params[Dsp::paramCutoff] = 400.0;         // index 2, Hz
        lowPass.setParams (params);               // the first set takes effect at once

        lowPass.setParam (Dsp::paramCutoff, 800.0);   // glides 400 -> 800 Hz over 256 samples

        float* channels[] = { samples };
        lowPass.process (numSamples, channels);   // in place

    Rules:
    - Until the first valid parameter set the filter passes audio through unchanged.
    - A later sample-rate or order change takes effect at once (an order change clears the
      filter memory, a rate change keeps it); a later cutoff change glides linearly, one step
      per processed sample, over the transition length given at construction. The
      coefficients are recomputed for every sample of the glide and the filter memory is kept
      (rescaled with each new design so that the output does not swell while the cutoff moves).
    - Untrusted values are tamed: a non-positive or non-finite sample rate or a non-finite
      cutoff is ignored, the order is limited to 1..MaxOrder, and the cutoff actually designed
      lies between 1 Hz and 0.499 × the sample rate, so it never reaches Nyquist.
    - A filter memory that became non-finite (NaN or infinite input) is cleared after the call.
    - setParams / setParam / reset must not run at the same time as process (the owner
      serialises them, e.g. under its audio lock); none of them allocates, so all may run on
      the audio thread.
    - processPair runs two one-channel filters (the two channels of a stereo pair) side by
      side in one pass when they are designed alike; the result is exactly that of running
      each on its own.

    Structure: cascaded second-order sections (plus one first-order section for odd orders)
    from the analog Butterworth prototype through the bilinear transform with pre-warping,
    each section in Direct Form II with double-precision coefficients and memory.
*/
namespace Dsp
{
    /** Parameter slots of a design; the Butterworth low-pass uses the first three. */
    enum ParamIndex : int
    {
        paramSampleRate = 0,
        paramOrder = 1,
        paramCutoff = 2
    };

    constexpr int maxParameters = 8;

    /** The design parameters by slot; every slot starts at 0. */
    struct Params
    {
        std::array<double, maxParameters> value {};

        double& operator[] (int index) noexcept { return value[(size_t) index]; }
        double operator[] (int index) const noexcept { return value[(size_t) index]; }
    };

    /** Direct Form II sections (the only state form this layer offers). */
    struct DirectFormII {};

    namespace Butterworth
    {
        namespace Design
        {
            /** The Butterworth low-pass design, up to MaxOrder poles. */
            template <int MaxOrder>
            struct LowPass
            {
                static_assert (MaxOrder >= 1, "a low-pass needs at least one pole");
                static constexpr int maxOrder = MaxOrder;
            };
        }
    }

    /** The coefficients and memory shared by every instantiation; see SmoothedFilterDesign. */
    class ButterworthLowPassCascade
    {
    public:
        struct Section
        {
            double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        };

        /** Sets the order (clamped to 1..maxOrder) and precomputes the damping of each pole pair. */
        void setOrder (int newOrder, int maxOrder) noexcept;

        /** Computes the sections for a cutoff in Hz at a sample rate. No allocation. Audio thread. */
        void design (double cutoffHz, double sampleRate) noexcept;

        int getOrder() const noexcept { return order; }
        int getNumSections() const noexcept { return (order + 1) / 2; }
        const Section& getSection (int index) const noexcept { return sections[(size_t) index]; }

        static constexpr int maxSections = 8;   // 16 poles

    private:
        int order = 2;
        std::array<double, maxSections> damping {};   // 2 zeta per pair; 0 marks the first-order section
        std::array<Section, maxSections> sections {};
    };

    /** A Butterworth filter whose cutoff glides over a set number of samples; see the rules above. */
    template <class DesignClass, int Channels, class StateType = DirectFormII>
    class SmoothedFilterDesign
    {
        static_assert (Channels >= 1, "at least one channel");
        static_assert (DesignClass::maxOrder <= 2 * ButterworthLowPassCascade::maxSections, "order too high");

    public:
        /** transitionSamples: how many samples a later cutoff change takes (at least 1). */
        explicit SmoothedFilterDesign (int transitionSamples) noexcept
            : transition (transitionSamples < 1 ? 1 : transitionSamples)
        {
        }

        /** Applies a parameter set (see the rules above). No allocation. */
        void setParams (const Params& newParams) noexcept
        {
            const double rate = newParams[paramSampleRate];
            if (! std::isfinite (rate) || rate <= 0.0)
                return;

            double cutoff = newParams[paramCutoff];
            if (! std::isfinite (cutoff))
                cutoff = designed ? params[paramCutoff] : 1000.0;

            const double orderValue = newParams[paramOrder];
            const int newOrder = std::isfinite (orderValue) ? clampOrder (orderValue) : cascade.getOrder();

            params = newParams;
            params[paramSampleRate] = rate;
            params[paramOrder] = newOrder;
            params[paramCutoff] = cutoff;

            if (! designed || newOrder != cascade.getOrder())
            {
                if (designed)
                    reset();
                cascade.setOrder (newOrder, DesignClass::maxOrder);
            }

            if (! designed)
            {
                designed = true;
                currentCutoff = cutoff;
                remaining = 0;
            }
            else if (cutoff != targetCutoff)
            {
                step = (cutoff - currentCutoff) / (double) transition;
                remaining = transition;
            }

            targetCutoff = cutoff;
            sampleRate = rate;
            redesign();
        }

        /** Changes one parameter slot, as setParams with the other slots unchanged. */
        void setParam (int index, double value) noexcept
        {
            if (index < 0 || index >= maxParameters)
                return;
            Params p = params;
            p[index] = value;
            setParams (p);
        }

        /** The parameters last accepted (sample rate, order, cutoff as tamed). */
        const Params& getParams() const noexcept { return params; }

        /** The cutoff the coefficients are designed for right now (Hz, before the Nyquist limit). */
        double getCurrentCutoff() const noexcept { return currentCutoff; }

        /** Clears the filter memory. */
        void reset() noexcept
        {
            for (auto& channel : memory)
                for (auto& m : channel)
                    m = {};
        }

        /** Filters numSamples samples of each of the Channels channels in place. Audio thread. */
        void process (int numSamples, float* const* arrayOfChannels) noexcept
        {
            if (! designed || numSamples <= 0 || arrayOfChannels == nullptr)
                return;

            int done = 0;
            while (remaining > 0 && done < numSamples)
            {
                --remaining;
                currentCutoff = remaining == 0 ? targetCutoff : currentCutoff + step;
                redesign();

                for (int c = 0; c < Channels; ++c)
                    if (arrayOfChannels[c] != nullptr)
                        processRun (c, arrayOfChannels[c] + done, 1);
                ++done;
            }

            if (done < numSamples)
                for (int c = 0; c < Channels; ++c)
                    if (arrayOfChannels[c] != nullptr)
                        processRun (c, arrayOfChannels[c] + done, numSamples - done);

            clearMemoryIfNotFinite();
        }

        /** Filters left's channel and right's channel, numSamples each, in place: exactly
            left.process (numSamples, { leftSamples }) then right.process (numSamples,
            { rightSamples }). When both filters hold the same sections and neither is
            gliding, both channels go through each section in one pass, one lane each.
            Audio thread. */
        static void processPair (SmoothedFilterDesign& left, float* leftSamples,
                                 SmoothedFilterDesign& right, float* rightSamples, int numSamples) noexcept
        {
            static_assert (Channels == 1, "a pair of one-channel filters");

            if (! sameDesign (left, right) || leftSamples == nullptr || rightSamples == nullptr
                || leftSamples == rightSamples || numSamples <= 0)
            {
                float* l[] = { leftSamples };
                float* r[] = { rightSamples };
                left.process (numSamples, l);
                right.process (numSamples, r);
                return;
            }

            const int numSections = left.cascade.getNumSections();
            for (int s = 0; s < numSections; ++s)
            {
                const auto& k = left.cascade.getSection (s);
                auto& ml = left.memory[0][(size_t) s];
                auto& mr = right.memory[0][(size_t) s];
                const DoublePair a1 (k.a1), a2 (k.a2), b0 (k.b0), b1 (k.b1), b2 (k.b2);
                DoublePair w1 (ml.w1, mr.w1), w2 (ml.w2, mr.w2);

                for (int i = 0; i < numSamples; ++i)
                {
                    const auto x = DoublePair::widen (FloatPair::loadLanes (leftSamples + i, rightSamples + i));
                    const DoublePair w = x - a1 * w1 - a2 * w2;
                    (b0 * w + b1 * w1 + b2 * w2).toFloat().storeLanes (leftSamples + i, rightSamples + i);
                    w2 = w1;
                    w1 = w;
                }

                ml.w1 = w1.lane (0);
                mr.w1 = w1.lane (1);
                ml.w2 = w2.lane (0);
                mr.w2 = w2.lane (1);
            }

            left.clearMemoryIfNotFinite();
            right.clearMemoryIfNotFinite();
        }

        /** Sample-by-sample lockstep access to a pair of one-channel filters of one steady
            second-order section (no glide under way), for a caller that filters inside a
            loop of its own: `step` is one sample of each channel, exactly as `process`
            computes it. The right filter may be absent (its lane then filters a scratch
            memory). `finish` hands the memory back and clears a memory that turned
            non-finite, as the end of a `process` call does. Audio thread. */
        class PairStepper
        {
        public:
            /** True when the filters can be stepped this way. */
            static bool canStep (const SmoothedFilterDesign& left, const SmoothedFilterDesign* right) noexcept
            {
                return left.designed && left.remaining == 0 && left.cascade.getNumSections() == 1
                    && (right == nullptr || sameDesign (left, *right));
            }

            PairStepper (SmoothedFilterDesign& leftFilter, SmoothedFilterDesign* rightFilter) noexcept
                : left (leftFilter), right (rightFilter)
            {
                static_assert (Channels == 1, "a pair of one-channel filters");
                const auto& k = left.cascade.getSection (0);
                a1 = k.a1; a2 = k.a2; b0 = k.b0; b1 = k.b1; b2 = k.b2;
                const auto& ml = left.memory[0][0];
                const auto mr = right != nullptr ? right->memory[0][0] : Memory {};
                w1 = DoublePair (ml.w1, mr.w1);
                w2 = DoublePair (ml.w2, mr.w2);
            }

            /** One sample of each lane (lanes 0 and 1 of x, widened exactly). */
            FloatPair step (DoublePair x) noexcept
            {
                const DoublePair w = x - a1 * w1 - a2 * w2;
                const DoublePair y = b0 * w + b1 * w1 + b2 * w2;
                w2 = w1;
                w1 = w;
                return y.toFloat();
            }

            void finish() noexcept
            {
                left.memory[0][0] = { w1.lane (0), w2.lane (0) };
                left.clearMemoryIfNotFinite();
                if (right != nullptr)
                {
                    right->memory[0][0] = { w1.lane (1), w2.lane (1) };
                    right->clearMemoryIfNotFinite();
                }
            }

        private:
            SmoothedFilterDesign& left;
            SmoothedFilterDesign* right;
            DoublePair a1, a2, b0, b1, b2, w1, w2;
        };

    private:
        static bool sameDesign (const SmoothedFilterDesign& a, const SmoothedFilterDesign& b) noexcept
        {
            if (&a == &b || ! a.designed || ! b.designed || a.remaining > 0 || b.remaining > 0
                || a.cascade.getNumSections() != b.cascade.getNumSections())
                return false;

            for (int s = 0; s < a.cascade.getNumSections(); ++s)
            {
                const auto& x = a.cascade.getSection (s);
                const auto& y = b.cascade.getSection (s);
                if (! (x.b0 == y.b0 && x.b1 == y.b1 && x.b2 == y.b2 && x.a1 == y.a1 && x.a2 == y.a2))
                    return false;
            }
            return true;
        }

        struct Memory
        {
            double w1 = 0, w2 = 0;
        };

        static int clampOrder (double value) noexcept
        {
            const double rounded = std::floor (value + 0.5);
            if (! (rounded >= 1.0))
                return 1;
            return rounded > (double) DesignClass::maxOrder ? DesignClass::maxOrder : (int) rounded;
        }

        /** Designs for currentCutoff and sampleRate, keeping the output continuous.

            In Direct Form II the memory of a low-pass section holds the signal divided by its
            DC gain factor b0 + b1 + b2 = 1 + a1 + a2 (both 4 b0 for a second-order and 2 b0
            for a first-order Butterworth section), which moves with the square of the cutoff.
            Left alone, a cutoff glide would therefore swell or shrink the output many times
            over; rescaling the memory by old b0 / new b0 keeps what the section passes at DC
            where it was. */
        void redesign() noexcept
        {
            std::array<double, ButterworthLowPassCascade::maxSections> oldB0 {};
            const int numSections = cascade.getNumSections();
            for (int s = 0; s < numSections; ++s)
                oldB0[(size_t) s] = cascade.getSection (s).b0;

            cascade.design (currentCutoff, sampleRate);

            for (int s = 0; s < numSections; ++s)
            {
                const double ratio = oldB0[(size_t) s] / cascade.getSection (s).b0;
                for (auto& channel : memory)
                {
                    channel[(size_t) s].w1 *= ratio;
                    channel[(size_t) s].w2 *= ratio;
                }
            }
        }

        void processRun (int channel, float* samples, int n) noexcept
        {
            const int numSections = cascade.getNumSections();
            auto& mem = memory[(size_t) channel];

            for (int s = 0; s < numSections; ++s)
            {
                const auto& k = cascade.getSection (s);
                double w1 = mem[(size_t) s].w1, w2 = mem[(size_t) s].w2;

                for (int i = 0; i < n; ++i)
                {
                    const double w = (double) samples[i] - k.a1 * w1 - k.a2 * w2;
                    samples[i] = (float) (k.b0 * w + k.b1 * w1 + k.b2 * w2);
                    w2 = w1;
                    w1 = w;
                }

                mem[(size_t) s].w1 = w1;
                mem[(size_t) s].w2 = w2;
            }
        }

        void clearMemoryIfNotFinite() noexcept
        {
            double sum = 0;
            for (const auto& channel : memory)
                for (const auto& m : channel)
                    sum += m.w1 * 0.0 + m.w2 * 0.0;   // NaN or infinity makes the sum NaN

            if (sum != 0.0)
                reset();
        }

        const int transition;
        bool designed = false;
        Params params;
        double sampleRate = 44100.0;
        double currentCutoff = 0, targetCutoff = 0, step = 0;
        int remaining = 0;
        ButterworthLowPassCascade cascade;
        std::array<std::array<Memory, ButterworthLowPassCascade::maxSections>, (size_t) Channels> memory {};
    };
}
