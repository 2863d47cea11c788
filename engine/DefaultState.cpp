/*
 * Writes the starting state as the same XML text a host stores, then reads that text back through
 * readStateXml, so a new instance starts from exactly what loading it gives. Shapes are listed as
 * points, packed into band arrays by toBandArray, and written as data arrays in the form
 * writeDataArray uses. Each slot's band arrays are followed by one effect element for that slot,
 * and a params array comes last. The text is built during static initialisation and parsed on the
 * first call to defaultState.
 */
#include "engine/DefaultState.h"

#include "engine/DataArrayXml.h"
#include "engine/EnvelopeSegment.h"

#include <array>
#include <vector>

namespace
{
    // One point of a shape: its position, two handles, and its segment type as an integer, which
    // the band array stores divided by 100.
    struct Point
    {
        double x, y, h1x, h1y, h2x, h2y;
        int type;
    };

    using ShapePoints = std::vector<Point>;
    using BandArray = std::array<double, BandPoints::arraySize>;

    /** The point layout of a band array: the type stored / 100; every listed point carries
        the handle-1 speed, the points after it only the end marker. */
    BandArray toBandArray (const ShapePoints& points)
    {
        using namespace BandPoints;

        // Value-initialised to 0, so every entry not set below is left out of the written array.
        BandArray values {};
        // Slots past the end of `points` get only the end-marker type. Points beyond maxPoints in
        // `points` are never written.
        for (int i = 0; i < maxPoints; ++i)
        {
            if (i >= (int) points.size())
            {
                values[(size_t) indexOf (i, segmentType)] = (int) SegmentType::endMarker / 100.0;
                continue;
            }

            const auto& p = points[(size_t) i];
            values[(size_t) indexOf (i, pointX)] = p.x;
            values[(size_t) indexOf (i, pointY)] = p.y;
            values[(size_t) indexOf (i, handle1X)] = p.h1x;
            values[(size_t) indexOf (i, handle1Y)] = p.h1y;
            values[(size_t) indexOf (i, handle2X)] = p.h2x;
            values[(size_t) indexOf (i, handle2Y)] = p.h2y;
            // For example, type 3 is stored as 0.03.
            values[(size_t) indexOf (i, segmentType)] = p.type / 100.0;
            values[(size_t) indexOf (i, modulationGroupStart[1] + modulationSpeed)] = handle1ZeroSpeed;
        }
        return values;
    }

    // The shapes a new instance starts with, point by point.
    const ShapePoints ampShape {
        { 0, 0.6657142857142857, 0, 0, 0, 0, 0 },
        { 0.04411764705882354, 1, 0.01176470588235294, 1, 0, 0.9910373855340471, 2 },
        { 0.5411764705882353, 0.04, 0.29558823529411765, 1, 0.3382352941176471, 0.06571428571428571, 3 },
        { 0.9823529411764705, 0.002857142857142857, 0.825, 0.005714285714285714, 0, 0.6316347181013016, 2 },
        { 1, 0.6657142857142857, 0.9985294117647059, 0.02, 0.8, 0.95, 2 },
        { 1, 0.5057142857142857, 0.8735294117647059, 0.9857142857142858, 0.8, 0.95, 10 },
        { 1, 0.5057142857142857, 0.8735294117647059, 0.9857142857142858, 0.8, 0.95, 10 },
        { 1, 0.5057142857142857, 0.8735294117647059, 0.9857142857142858, 0.8, 0.95, 10 },
        { 1, 0.5057142857142857, 0.8735294117647059, 0.9857142857142858, 0.8, 0.95, 10 },
    };

    // The same four points each time, except the third, which is set from the arguments; slots 1
    // and 4 use this shape with different peaks.
    ShapePoints swellShape (double peakX, double peakY)
    {
        return {
            { 0, 0.375, 0, 0, 0, 0, 0 },
            { 0.3125, 0.875, 0.1875, 0.875, 0, 0.33455858674578304, 2 },
            { peakX, peakY, 0.5, 0.875, 0.625, 0.125, 3 },
            { 1, 0.375, 0.90625, 0.125, 0.8, 0.95, 2 },
        };
    }

    const ShapePoints dipShape {
        { 0, 0.375, 0, 0, 0, 0, 0 },
        { 0.1875, 0.125, 0.0625, 0.125, 0, 0, 2 },
        { 0.6875, 0.8125, 0.375, 0.125, 0.5, 0.8125, 3 },
        { 1, 0.375, 0.875, 0.8125, 0.8, 0.95, 2 },
    };

    const ShapePoints valleyShape {
        { 0, 0.875, 0, 0, 0, 0, 0 },
        { 0.5, 0.125, 0.1875, 0.875, 0.3125, 0.125, 3 },
        { 1, 0.875, 0.6875, 0.125, 0.8125, 0.875, 3 },
        { 1, 0.875, 0.875, 0.7683284457478007, 0.8, 0.95, 10 },
        { 1, 0.875, 0.875, 0.7683284457478007, 0.8, 0.95, 10 },
    };

    const ShapePoints sweepShape {
        { 0, 0.9135135135135134, 0, 0, 0, 0, 0 },
        { 0.041176470588235294, 0.7371428571428571, 0.0029411764705882353, 0.964864864864865, 0.17205882352941176, 0.9702702702702702, 1 },
        { 0.4705882352941176, 0.8771428571428571, 0.07941176470588235, 0.8393939393939392, 0.08970588235294119, 0.672972972972973, 2 },
        { 1, 0.9135135135135134, 0.8279411764705882, 0.9108108108108107, 0.8441176470588235, 0.9405405405405406, 1 },
        { 1, 0.9027027027027027, 0.8279411764705882, 0.9108108108108108, 0.8441176470588235, 0.9405405405405406, 10 },
        { 1, 0.7972972972972973, 0.5794117647058824, 0.7594594594594595, 0.8441176470588235, 0.9405405405405406, 10 },
    };

    const ShapePoints panShape {
        { 0, 0.125, 0, 0, 0, 0, 0 },
        { 0.5, 0.875, 0.1875, 0.125, 0.3125, 0.875, 3 },
        { 1, 0.125, 0.6875, 0.875, 0.8125, 0.125, 3 },
    };

    // One effect slot: one shape per band, plus the values written as the attributes of its effect
    // element.
    struct Slot
    {
        std::vector<ShapePoints> bands;
        int tempo, cycleMode, enabled;
        float lowerHz, upperHz;
    };

    // Produces the text writeDataArray would: one "data_" + index child for each non-zero entry,
    // and a self-closed element when every entry is 0.
    void appendDataArray (std::string& text, const std::string& name, const double* values, int count)
    {
        std::string children;
        for (int i = 0; i < count; ++i)
            if (values[i] != 0.0)
                children += " <data_" + std::to_string (i) + " value=\"" + toTwentyDigitText (values[i]) + "\"/>";

        if (children.empty())
            text += " <" + name + "/>";
        else
            text += " <" + name + ">" + children + " </" + name + ">";
    }

    std::string buildDefaultState()
    {
        // Slot s holds effect type s, so slots 1 and 4, the multiband types, list three band
        // shapes and the other slots list one.
        const std::array<Slot, 6> slots { {
            { { ampShape }, 0, 0, 1, 400.0f, 4000.0f },
            { { swellShape (0.8102941176470588, 0.11838006230529598), dipShape, valleyShape }, 0, 0, 0, 460.101470947265625f, 4782.05126953125f },
            { { sweepShape }, 0, 2, 0, 400.0f, 4000.0f },
            { { panShape }, 4, 0, 0, 400.0f, 4000.0f },
            { { dipShape, valleyShape, swellShape (0.8125, 0.125) }, 5, 0, 0, 386.920806884765625f, 5814.97705078125f },
            { { sweepShape }, 0, 2, 0, 400.0f, 4000.0f },
        } };

        // No "filterType": reading the default sets filter type 0, "Transistor ladder".
        std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Tidewarp data_version=\"1\" tempoIsGlobal=\"0\" cycleModeIsGlobal=\"0\">";

        for (size_t s = 0; s < slots.size(); ++s)
        {
            const auto& slot = slots[s];
            for (size_t b = 0; b < slot.bands.size(); ++b)
            {
                const auto values = toBandArray (slot.bands[b]);
                // Band arrays are named by slot and band; for example, "EnvelopeSpline_1_Band_2"
                // is the third band of slot 1.
                appendDataArray (text, "EnvelopeSpline_" + std::to_string (s) + "_Band_" + std::to_string (b), values.data(), BandPoints::arraySize);
            }

            text += " <effect_" + std::to_string (s)
                  + " tempo=\"" + std::to_string (slot.tempo)
                  + "\" cycleMode=\"" + std::to_string (slot.cycleMode)
                  + "\" enabled=\"" + std::to_string (slot.enabled)
                  + "\" lowerBandSplitHz=\"" + toTwentyDigitText ((double) slot.lowerHz)
                  + "\" upperBandSplitHz=\"" + toTwentyDigitText ((double) slot.upperHz) + "\"/>";
        }

        // Zeroed first, so only the six entries set below appear, as data_0, data_1, data_3,
        // data_4, data_6 and data_9.
        std::array<double, numParameters> parameters {};
        // Floats are widened as a float parameter would hold them: (double) 0.04f equals
        // choiceValueOfIndex (4), which choiceIndexOfValue reads back as index 4.
        parameters[0] = (double) 0.04f;    // tempo choice
        parameters[1] = 1.0;               // mix
        parameters[3] = (double) 0.01f;
        parameters[4] = 0.36199998855590814761;   // resonance, close to the float 0.362 but not it
        parameters[6] = (double) 0.096f;   // drive
        parameters[9] = (double) 0.5f;     // make-up, unity
        appendDataArray (text, "params", parameters.data(), (int) parameters.size());

        text += " </Tidewarp>";
        return text;
    }
}

// Built when the library loads, together with this file's other globals; defaultState reads it.
const std::string defaultStateXml = buildDefaultState();

// If the text does not read, the state is a default-constructed PluginState.
const PluginState& defaultState()
{
    // Parsed once per process: every new instance applies the same value.
    static const PluginState state = readStateXml (defaultStateXml.data(), (int) defaultStateXml.size()).value_or (PluginState {});
    return state;
}
