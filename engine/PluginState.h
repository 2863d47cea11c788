#pragma once

#include "engine/EffectTypes.h"
#include "engine/EnvelopeSegment.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

/** Everything the host stores of an instance, as a plain value.

    Per slot: the tempo index, the cycle mode, the on/off flag, the two band-split
    frequencies and the band point arrays of the bands the slot has; then the Filter
    slot's filter type, the two global flags and the 100 parameters. The processor
    captures one (every part present) and applies one; the state document and the shape
    text are written and read by the functions below, which know nothing of the
    processor.

    A part may be absent: a document that leaves out an element, or holds an integer
    that does not fit an int, carries nothing for that part, and applying the state then
    leaves that part of the processor as it was. What is present is kept as read (a
    cycle mode of 17, a tempo index of 9, a filter type of -5); the engine clamps or
    ignores such values where it uses them, and writing the state gives them back.
*/
struct PluginState
{
    /** One band point array: BandPoints::arraySize doubles. */
    using BandValues = std::vector<double>;

    struct Slot
    {
        std::optional<int> tempoIndex;           // into tempoMultipliers; applied only when inside the table
        std::optional<int> cycleMode;            // CycleMode, unchecked
        std::optional<bool> enabled;
        std::optional<float> lowerSplitHz;       // applied on the multiband slots only, as a pair
        std::optional<float> upperSplitHz;
        std::array<std::optional<BandValues>, maxBandsPerSlot> bands;   // bands the slot's type has
    };

    std::array<Slot, numEffectSlots> slots;
    std::optional<int> filterType;
    std::optional<bool> tempoIsGlobal;
    std::optional<bool> cycleModeIsGlobal;
    std::optional<std::array<double, numParameters>> parameters;
};

/** The state document (root "Tidewarp") of every part that is present, as the chunk holds
    it: JUCE's XML document text, pure ASCII, without a terminating zero. A state the
    processor captured gives the same bytes it always gave. */
std::string writeStateXml (const PluginState& state);

/** Reads a state document from outside: the bytes up to the first zero byte (at most
    size). Nothing when the text is refused or does not parse. Element names match without
    letter case and the root's own name plays no part. A missing element leaves its part
    absent; inside a present element a missing integer reads as 0 and missing split
    frequencies as 0 (a pair that is then not applied). Band values and parameters that
    are not finite read as 0. */
std::optional<PluginState> readStateXml (const void* data, int sizeInBytes);

/** The shape text of one band (root "Spline", child "spline"); a root without a child when
    there are no points (a band the slot does not have). */
std::string writeShapeXml (const PluginState::BandValues* points);

/** The band points of a shape text: all 0, then what its "spline" child holds (values that
    are not finite read as 0). Nothing when the text does not parse or has no "spline". */
std::optional<PluginState::BandValues> readShapeXml (const std::string& shapeText);
