#include "engine/PluginState.h"

#include "engine/DataArrayXml.h"
#include "engine/DefaultState.h"
#include "engine/TidewarpAudioProcessor.h"

#include <array>
#include <cmath>
#include <cstring>

namespace
{
    constexpr int bandArraySize = 1024;
    constexpr int allEffectsAndBands = 666;

    using BandValues = std::array<double, bandArraySize>;

    juce::String bandElementName (int slot, int band)
    {
        return "EnvelopeSpline_" + juce::String (slot) + "_Band_" + juce::String (band);
    }

    juce::String effectElementName (int slot)
    {
        return "effect_" + juce::String (slot);
    }

    /** A decimal attribute; absent or without digits it reads as 0, and a value that does
        not fit an int is refused (the setting it would change keeps its value). */
    LeadingInt intAttribute (const juce::XmlElement& element, juce::StringRef name)
    {
        auto result = readLeadingInt (element.getStringAttribute (name));
        if (result.status == LeadingInt::Status::noDigits)
            result = { 0, LeadingInt::Status::ok };
        return result;
    }

    /** Band points from outside: a value that is not finite would reach the envelope's
        segment counts, so it reads as 0 like a missing one. */
    void readBandValues (const juce::XmlElement& element, BandValues& values)
    {
        readDataArray (element, values.data(), bandArraySize);
        for (auto& value : values)
            if (! std::isfinite (value))
                value = 0.0;
    }

    juce::String documentText (const juce::XmlElement& root)
    {
        return root.toString();   // XML declaration, two-space indent, wrapped after column 60
    }
}

//==============================================================================
void PluginState::write (TidewarpAudioProcessor& processor, juce::MemoryBlock& destData)
{
    juce::XmlElement root ("Tidewarp");
    root.setAttribute ("data_version", "1");

    for (int slot = 0; slot < numEffectSlots; ++slot)
    {
        const auto& unit = processor.getEffectUnit (slot);

        for (int band = 0; band < bandCountOfType (slot); ++band)
        {
            BandValues points {};
            if (processor.copyBandArray (band, slot, points.data()))
                writeDataArray (points.data(), bandElementName (slot, band).toStdString(), root, bandArraySize);
        }

        auto* effect = root.createNewChildElement (effectElementName (slot));
        effect->setAttribute ("tempo", processor.getTempoIndex (slot));
        effect->setAttribute ("cycleMode", processor.getCycleMode (slot));
        effect->setAttribute ("enabled", processor.isEffectEnabled (slot) ? 1 : 0);
        effect->setAttribute ("lowerBandSplitHz", juce::String (toTwentyDigitText ((double) unit.getLowerSplitHz())));
        effect->setAttribute ("upperBandSplitHz", juce::String (toTwentyDigitText ((double) unit.getUpperSplitHz())));
    }

    std::array<double, numParameters> parameters {};
    for (int i = 0; i < numParameters; ++i)
        parameters[(size_t) i] = processor.getParameters().get (i);
    writeDataArray (parameters.data(), "params", root, numParameters);

    root.setAttribute ("filterType", processor.getFilterType());
    root.setAttribute ("tempoIsGlobal", processor.isTempoGlobal() ? 1 : 0);
    root.setAttribute ("cycleModeIsGlobal", processor.isCycleModeGlobal() ? 1 : 0);

    const auto text = documentText (root);
    destData.replaceAll (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

void PluginState::read (TidewarpAudioProcessor& processor, const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    const auto root = parseXmlText (static_cast<const char*> (data), (size_t) sizeInBytes);
    if (root == nullptr)
        return;

    BandValues staged {};

    for (int slot = 0; slot < numEffectSlots; ++slot)
    {
        auto& unit = processor.getEffectUnit (slot);

        // Points go in whole: the envelopes render from a copy taken when they are updated
        // at the end, so the audio thread never plays a half-written array.
        for (int band = 0; band < bandCountOfType (slot); ++band)
        {
            const auto* element = findChildIgnoringCase (*root, bandElementName (slot, band));
            if (element == nullptr || processor.getBandArray (band, slot) == nullptr)
                continue;

            readBandValues (*element, staged);
            processor.setBandArray (band, slot, staged.data());
        }

        const auto* effect = findChildIgnoringCase (*root, effectElementName (slot));
        if (effect == nullptr)
            continue;

        // Each slot gets its own stored tempo and cycle mode whatever the global flags were:
        // the document holds every slot's own settings, and its flags are applied after them.
        const auto tempo = intAttribute (*effect, "tempo");
        if (tempo.fits() && tempo.value >= 0 && tempo.value < numTempoMultipliers)
            unit.setTempoMultiplier (tempoMultipliers[(size_t) tempo.value]);

        const auto cycleMode = intAttribute (*effect, "cycleMode");
        if (cycleMode.fits())
            unit.setCycleMode (cycleMode.value);

        const auto enabled = intAttribute (*effect, "enabled");
        if (enabled.fits())
            processor.setEffectEnabled (slot, enabled.value != 0);

        if (isMultibandType (slot))
        {
            const auto lower = (float) readNumberText (effect->getStringAttribute ("lowerBandSplitHz"));
            const auto upper = (float) readNumberText (effect->getStringAttribute ("upperBandSplitHz"));
            if (std::isfinite (lower) && std::isfinite (upper))
                unit.setBandSplitFrequencies (lower, upper);
        }
    }

    const auto filterType = intAttribute (*root, "filterType");
    if (filterType.fits())
        processor.setFilterType (filterType.value);

    const auto tempoIsGlobal = intAttribute (*root, "tempoIsGlobal");
    if (tempoIsGlobal.fits())
        processor.setTempoGlobal (tempoIsGlobal.value != 0);

    const auto cycleModeIsGlobal = intAttribute (*root, "cycleModeIsGlobal");
    if (cycleModeIsGlobal.fits())
        processor.setCycleModeGlobal (cycleModeIsGlobal.value != 0);

    if (const auto* params = findChildIgnoringCase (*root, "params"))
    {
        std::array<double, numParameters> values {};
        readDataArray (*params, values.data(), numParameters);

        // Stored as read, so that whatever the processor holds comes back exactly; the
        // engine clamps each value to 0..1 where it uses it. A value that is not a number
        // (which no host call can store) reads as 0.
        for (int i = 0; i < numParameters; ++i)
        {
            processor.getParameters().set (i, std::isfinite (values[(size_t) i]) ? values[(size_t) i] : 0.0);
            processor.getParameters().markChanged (i);
        }
    }

    processor.updateEnvelopeTables (allEffectsAndBands, -1);
}

void PluginState::applyDefaultState (TidewarpAudioProcessor& processor)
{
    read (processor, defaultStateXml.data(), (int) defaultStateXml.size());
}

std::string PluginState::getShapeXml (TidewarpAudioProcessor& processor, int effect, int band)
{
    juce::XmlElement root ("Spline");
    BandValues points {};
    if (processor.copyBandArray (band, effect, points.data()))
        writeDataArray (points.data(), "spline", root, bandArraySize);
    return documentText (root).toStdString();
}

bool PluginState::loadShapeXml (TidewarpAudioProcessor& processor, const std::string& shapeText, int effect, int band)
{
    if (processor.getBandArray (band, effect) == nullptr)
        return false;

    const auto root = parseXmlText (shapeText.data(), shapeText.size());
    if (root == nullptr)
        return false;

    const auto* spline = findChildIgnoringCase (*root, "spline");
    if (spline == nullptr)
        return false;

    BandValues staged {};
    readBandValues (*spline, staged);
    return processor.setBandArray (band, effect, staged.data());
}
