#pragma once

#include <string>

/** The state every new instance starts from, as a state document (the same text a host
    stores), built when the library is loaded. The processor's constructor applies it
    through the same reader that restores a saved state; afterwards only the "Amp" slot
    is on. */
extern const std::string defaultStateXml;
