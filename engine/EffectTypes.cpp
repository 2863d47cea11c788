#include "engine/EffectTypes.h"

#include "engine/SafeMath.h"

const std::vector<std::string> effectTypeNames { "Amp", "M.Band amp", "Filter", "Pan", "M.Band pan", "LoFi" };

const std::vector<std::string> filterTypeNames { "Transistor ladder", "K 2pole",        "Diode ladder",
                                                 "SVF 2p low pass",   "SVF 2p high pass", "SVF 2p band pass",
                                                 "SVF notch",         "SVF Peak" };

const std::array<float, numTempoMultipliers> tempoMultipliers { 1.0f, 0.5f, 1.0f / 3.0f, 0.25f, 2.0f, 3.0f, 4.0f };

int choiceIndexOfValue (double value) noexcept
{
    // NaN names no item, and values far beyond the int range are cut down before they
    // become a float (and then saturate), so that no conversion overflows. Single precision
    // on purpose: the stored values were made that way (see choiceValueOfIndex).
    const double scaled = value * 100.0;
    if (scaled != scaled)
        return -1;
    const auto single = (float) clampFinite (scaled, -1.0e10, 1.0e10);
    return saturatingInt (single + 0.5f, -1);
}

double choiceValueOfIndex (int index) noexcept
{
    return (double) ((float) index / 100.0f);
}

int filterTypeOfValue (double value) noexcept
{
    const int index = choiceIndexOfValue (value);
    return index < 0 ? 0 : (index >= numFilterTypes ? numFilterTypes - 1 : index);
}
