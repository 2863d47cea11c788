#pragma once

#include "host/AudioData.h"

#include <cstddef>
#include <string>
#include <vector>

namespace tidewarp::host
{

/** Peak and RMS of each channel in dBFS (1.0 = 0 dBFS), over the finite samples;
    samples that are NaN or infinite are counted apart, since a plug-in must never
    produce them and a render that contains any is broken whatever its level. */
struct ChannelLevel
{
    double peakDb = 0.0;
    double rmsDb = 0.0;
    std::size_t nonFiniteSamples = 0;
};

class LevelMeter
{
public:
    static std::vector<ChannelLevel> measure (const AudioData& audio);

    /** dBFS of a linear level: "-inf" for silence, else two decimals. */
    static std::string formatDb (double db);
};

} // namespace tidewarp::host
