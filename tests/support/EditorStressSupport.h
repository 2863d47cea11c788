#pragma once

// What the editor's stress tests (threads, fuzzed input) share: the stress scale, an
// editor opened on the desktop the way a host shows it, and the checks of what every
// run must leave behind: band point arrays the engine can render, and a parameter array
// without a non-number in it.

#include "editor/TheGui.h"
#include "editor/TidewarpAudioProcessorEditor.h"
#include "engine/EnvelopeSegment.h"
#include "engine/SplineEnvelope.h"
#include "engine/TidewarpAudioProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

namespace editorstress
{
    /** TIDEWARP_STRESS_SCALE multiplies seeds, rounds and events for longer runs on demand. */
    inline int stressScale()
    {
        const char* text = std::getenv ("TIDEWARP_STRESS_SCALE");
        const int scale = text != nullptr ? std::atoi (text) : 1;
        return std::clamp (scale, 1, 1000);
    }

    /** The processor's editor, shown on the desktop at 0,0 as a host shows it, with the
        delayed version check called off: nothing in these tests reaches the network. */
    inline std::unique_ptr<TidewarpAudioProcessorEditor> openEditorOnDesktop (TidewarpAudioProcessor& processor)
    {
        std::unique_ptr<TidewarpAudioProcessorEditor> editor (
            dynamic_cast<TidewarpAudioProcessorEditor*> (processor.createEditor()));
        if (editor == nullptr)
            return editor;
        if (auto* page = editor->getMainPage())
            page->cancel (TheGui::versionCheckKey);
        editor->setTopLeftPosition (0, 0);
        editor->addToDesktop (0);
        editor->setVisible (true);
        return editor;
    }

    /** Bands that hold points: three in the multiband slots, one elsewhere. */
    inline int bandsOf (int slot) { return isMultibandType (slot) ? 3 : 1; }

    /** Every band point array is one the editor and the engine agree on: every value finite,
        every point value within 0..1, and a table rendered from it (at once, as a preview
        is) finite and within 0..1. `what` names the run in failures. */
    inline void expectBandArraysRender (TidewarpAudioProcessor& processor, const std::string& what)
    {
        constexpr int tableLength = 4096;
        constexpr int pointValues = BandPoints::maxPoints * BandPoints::valuesPerPoint;

        for (int slot = 0; slot < numEffectSlots; ++slot)
            for (int band = 0; band < bandsOf (slot); ++band)
            {
                SCOPED_TRACE (what + ": slot " + std::to_string (slot) + ", band " + std::to_string (band));
                std::array<double, BandPoints::arraySize> points {};
                ASSERT_TRUE (processor.copyBandArray (band, slot, points.data()));

                int badValues = 0;
                for (int i = 0; i < BandPoints::arraySize; ++i)
                    if (! std::isfinite (points[(size_t) i])
                        || (i < pointValues && (points[(size_t) i] < 0.0 || points[(size_t) i] > 1.0)))
                        ++badValues;
                EXPECT_EQ (badValues, 0);

                SplineEnvelope envelope;
                envelope.update (points.data(), tableLength, false);
                ASSERT_EQ (envelope.getCurrentLength(), tableLength);
                const float* table = envelope.getTable();
                ASSERT_NE (table, nullptr);
                int badSamples = 0;
                for (int i = 0; i < tableLength; ++i)
                    if (! std::isfinite (table[i]) || table[i] < -1.0e-6f || table[i] > 1.0f + 1.0e-6f)
                        ++badSamples;
                EXPECT_EQ (badSamples, 0);
            }
    }

    /** No parameter holds a non-number or infinity. */
    inline void expectParametersFinite (TidewarpAudioProcessor& processor, const std::string& what)
    {
        for (int index = 0; index < numParameters; ++index)
            EXPECT_TRUE (std::isfinite (processor.getParameters().get (index))) << what << ": parameter " << index;
    }
}
