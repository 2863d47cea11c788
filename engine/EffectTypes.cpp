#include "engine/EffectTypes.h"

const std::vector<std::string> effectTypeNames { "Amp", "M.Band amp", "Filter", "Pan", "M.Band pan", "LoFi" };

const std::vector<std::string> filterTypeNames { "Transistor ladder", "K 2pole",        "Diode ladder",
                                                 "SVF 2p low pass",   "SVF 2p high pass", "SVF 2p band pass",
                                                 "SVF notch",         "SVF Peak" };

const std::array<float, numTempoMultipliers> tempoMultipliers { 1.0f, 0.5f, 1.0f / 3.0f, 0.25f, 2.0f, 3.0f, 4.0f };
