#pragma once

#include <array>
#include <string>
#include <vector>

/** The effect kind of a slot; slot i of the processor always holds type i. */
enum class EffectType : int
{
    amp = 0,
    multibandAmp = 1,
    filter = 2,
    pan = 3,
    multibandPan = 4,
    loFi = 5
};

/** The filter kinds of the "Filter" slot. */
enum class FilterType : int
{
    transistorLadder = 0,
    k2Pole = 1,
    diodeLadder = 2,
    svfLowPass = 3,
    svfHighPass = 4,
    svfBandPass = 5,
    svfNotch = 6,
    svfPeak = 7
};

/** How the envelopes of a unit run. */
enum CycleMode : int
{
    hostSynced = 0,
    noteLoop = 1,
    noteOneShot = 2,
    freeRate = 3
};

constexpr int numEffectSlots = 6;
constexpr int numFilterTypes = 8;
constexpr int numTempoMultipliers = 7;
constexpr int numParameters = 100;

/** Bands of the multiband slots; the others have one. */
constexpr int maxBandsPerSlot = 3;

/** The longest piece of audio the engine processes at once: the wet buffer and every
    unit's band buffers hold this many samples, and a longer host block is processed in
    pieces of at most this length. */
constexpr int maxBlockSize = 8192;

/** The `effect` argument of updateEnvelopeTables that asks every slot to recompute its
    cycle length and update all its bands. */
constexpr int allEffectSlots = 666;

extern const std::vector<std::string> effectTypeNames;   // 6 entries, by EffectType
extern const std::vector<std::string> filterTypeNames;   // 8 entries, by FilterType

/** Cycle length in beats by tempo index; shown as "1/1", "1/2", "1/3", "1/4", "2/1", "3/1", "4/1". */
extern const std::array<float, numTempoMultipliers> tempoMultipliers;

/** Parameter indices the engine reads. */
namespace ParamIndex
{
    constexpr int tempoChoice = 0;
    constexpr int mix = 1;
    constexpr int triggerChoice = 2;
    constexpr int resonance = 4;
    constexpr int filterTypeChoice = 5;
    constexpr int drive = 6;
    constexpr int makeUp = 9;
    constexpr int baseCutoff = 10;
    constexpr int bitCrush = 11;
    constexpr int rateReduction = 12;
    constexpr int freeRate = 13;
}

/** The item index a choice value stands for, as the editor's choices read their values back:
    the value times 100 in single precision, plus 0.5, truncated (a non-negative value rounds
    half up); -1 for NaN, and values far outside the int range saturate. */
int choiceIndexOfValue (double value) noexcept;

/** The value of a choice item: the index divided by 100 in single precision, widened. */
double choiceValueOfIndex (int index) noexcept;

/** The filter type that a value of the "filter type" parameter names: its item index, held
    to the eight types, so that every value a host can send (one between two types, or
    past the last) names the type that plays and that its text shows. */
int filterTypeOfValue (double value) noexcept;

constexpr bool isMultibandType (int type) noexcept { return type == 1 || type == 4; }
constexpr bool isPanEffectType (int type) noexcept { return type == 3 || type == 4; }
constexpr int bandCountOfType (int type) noexcept { return isMultibandType (type) ? maxBandsPerSlot : 1; }
