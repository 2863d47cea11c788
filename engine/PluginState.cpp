/*
 * Converts a PluginState to and from the state document, and one band's point array to and from a
 * shape text. The writer emits only the parts that are present. The reader fills a part only when
 * it finds that part's element, matching names without letter case. Both directions build element
 * names with the same helpers, so a written document reads back into the same parts. Band arrays
 * and parameters that are read have every non-finite value replaced by 0.
 */
#include "engine/PluginState.h"

#include "engine/DataArrayXml.h"

#include <cmath>

namespace
{
    using BandValues = PluginState::BandValues;

    juce::String bandElementName (int slot, int band)
    {
        // Slot 2, band 1 gives "EnvelopeSpline_2_Band_1"; the reader looks the same name up
        // without letter case.
        return "EnvelopeSpline_" + juce::String (slot) + "_Band_" + juce::String (band);
    }

    juce::String effectElementName (int slot)
    {
        return "effect_" + juce::String (slot);
    }

    /** A decimal attribute; absent or without digits it reads as 0, and a value that does
        not fit an int is left out (the part it would set keeps its value). */
    std::optional<int> intAttribute (const juce::XmlElement& element, juce::StringRef name)
    {
        const auto result = readLeadingInt (element.getStringAttribute (name));
        if (result.status == LeadingInt::Status::overflow)
            return std::nullopt;
        return result.status == LeadingInt::Status::ok ? result.value : 0;
    }

    std::optional<bool> flagAttribute (const juce::XmlElement& element, juce::StringRef name)
    {
        // Any non-zero integer reads as true, so "enabled=5" is on; an overflowing value leaves
        // the flag absent.
        if (const auto value = intAttribute (element, name))
            return *value != 0;
        return std::nullopt;
    }

    /** Values from outside that are not finite would reach the envelope's segment counts or
        the engine's arithmetic, so they read as 0, like missing ones. */
    void zeroNonFinite (double* values, int count) noexcept
    {
        for (int i = 0; i < count; ++i)
            if (! std::isfinite (values[i]))
                values[i] = 0.0;
    }

    BandValues readBandValues (const juce::XmlElement& element)
    {
        // Starts from 1024 zeros, so values the element does not hold stay 0.
        BandValues values ((size_t) BandPoints::arraySize, 0.0);
        readDataArray (element, values.data(), BandPoints::arraySize);
        zeroNonFinite (values.data(), BandPoints::arraySize);
        return values;
    }

    const double* pointsOf (const std::optional<BandValues>& band) noexcept
    {
        // An array that is absent, or whose size is not exactly 1024, yields null, and its band is
        // then skipped when writing.
        return band.has_value() && band->size() == (size_t) BandPoints::arraySize ? band->data() : nullptr;
    }

    std::string documentText (const juce::XmlElement& root)
    {
        return root.toString().toStdString();   // XML declaration, two-space indent, wrapped after column 60
    }

    juce::String numberText (float value)
    {
        // The float is widened to double before formatting, so the text gives back the stored
        // float exactly.
        return juce::String (toTwentyDigitText ((double) value));
    }
}

//==============================================================================
std::string writeStateXml (const PluginState& state)
{
    juce::XmlElement root ("Tidewarp");
    root.setAttribute ("data_version", "1");
    if (state.filterType)
        root.setAttribute ("filterType", *state.filterType);
    if (state.tempoIsGlobal)
        root.setAttribute ("tempoIsGlobal", *state.tempoIsGlobal ? 1 : 0);
    if (state.cycleModeIsGlobal)
        root.setAttribute ("cycleModeIsGlobal", *state.cycleModeIsGlobal ? 1 : 0);

    for (int slot = 0; slot < numEffectSlots; ++slot)
    {
        const auto& stored = state.slots[(size_t) slot];

        // Within a slot, the band elements come before its effect element; this child order is
        // part of the document's bytes.
        for (int band = 0; band < bandCountOfType (slot); ++band)
            if (const auto* points = pointsOf (stored.bands[(size_t) band]))
                writeDataArray (points, bandElementName (slot, band).toStdString(), root, BandPoints::arraySize);

        // An effect element is written only when at least one of its five attributes is present,
        // so a slot with none leaves no empty element.
        if (! (stored.tempoIndex || stored.cycleMode || stored.enabled || stored.lowerSplitHz || stored.upperSplitHz))
            continue;

        auto* effect = root.createNewChildElement (effectElementName (slot));
        if (stored.tempoIndex)
            effect->setAttribute ("tempo", *stored.tempoIndex);
        if (stored.cycleMode)
            effect->setAttribute ("cycleMode", *stored.cycleMode);
        if (stored.enabled)
            effect->setAttribute ("enabled", *stored.enabled ? 1 : 0);
        if (stored.lowerSplitHz)
            effect->setAttribute ("lowerBandSplitHz", numberText (*stored.lowerSplitHz));
        if (stored.upperSplitHz)
            effect->setAttribute ("upperBandSplitHz", numberText (*stored.upperSplitHz));
    }

    if (state.parameters)
        writeDataArray (state.parameters->data(), "params", root, numParameters);

    return documentText (root);
}

std::optional<PluginState> readStateXml (const void* data, int sizeInBytes)
{
    // A null pointer or a size of 0 or less is refused before any parsing.
    if (data == nullptr || sizeInBytes <= 0)
        return std::nullopt;

    const auto root = parseXmlText (static_cast<const char*> (data), (size_t) sizeInBytes);
    if (root == nullptr)
        return std::nullopt;

    PluginState state;

    for (int slot = 0; slot < numEffectSlots; ++slot)
    {
        auto& stored = state.slots[(size_t) slot];

        for (int band = 0; band < bandCountOfType (slot); ++band)
            if (const auto* element = findChildIgnoringCase (*root, bandElementName (slot, band)))
                stored.bands[(size_t) band] = readBandValues (*element);

        const auto* effect = findChildIgnoringCase (*root, effectElementName (slot));
        // Without an effect element, the slot's tempo, cycle mode, flag and splits all stay
        // absent.
        if (effect == nullptr)
            continue;

        stored.tempoIndex = intAttribute (*effect, "tempo");
        stored.cycleMode = intAttribute (*effect, "cycleMode");
        stored.enabled = flagAttribute (*effect, "enabled");
        // Unlike the integer attributes, the two split frequencies are always set once the effect
        // element exists.
        stored.lowerSplitHz = (float) readNumberText (effect->getStringAttribute ("lowerBandSplitHz"));
        stored.upperSplitHz = (float) readNumberText (effect->getStringAttribute ("upperBandSplitHz"));
    }

    state.filterType = intAttribute (*root, "filterType");
    state.tempoIsGlobal = flagAttribute (*root, "tempoIsGlobal");
    state.cycleModeIsGlobal = flagAttribute (*root, "cycleModeIsGlobal");

    if (const auto* params = findChildIgnoringCase (*root, "params"))
    {
        // emplace() value-initialises the array, so parameters the element does not hold read as
        // 0.
        auto& values = state.parameters.emplace();
        readDataArray (*params, values.data(), numParameters);
        zeroNonFinite (values.data(), numParameters);
    }

    return state;
}

std::string writeShapeXml (const PluginState::BandValues* points)
{
    juce::XmlElement root ("Spline");
    // A null or wrongly sized array gives a "Spline" root without a child.
    if (points != nullptr && points->size() == (size_t) BandPoints::arraySize)
        writeDataArray (points->data(), "spline", root, BandPoints::arraySize);
    return documentText (root);
}

std::optional<PluginState::BandValues> readShapeXml (const std::string& shapeText)
{
    const auto root = parseXmlText (shapeText.data(), shapeText.size());
    if (root == nullptr)
        return std::nullopt;

    // The child's name matches without letter case; the root's own name is never checked.
    const auto* spline = findChildIgnoringCase (*root, "spline");
    if (spline == nullptr)
        return std::nullopt;

    return readBandValues (*spline);
}
