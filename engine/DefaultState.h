#pragma once

#include "engine/PluginState.h"

#include <string>

/** The state every new instance starts from, as a state document (the same text a host
    stores), built when the library is loaded. Afterwards only the "Amp" slot is on. */
extern const std::string defaultStateXml;

/** `defaultStateXml` read once per process; the processor's constructor applies it. */
const PluginState& defaultState();
