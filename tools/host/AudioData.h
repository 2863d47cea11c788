#pragma once

#include <cstddef>
#include <vector>

namespace tidewarp::host
{

/** A de-interleaved block of float audio with its sample rate: what the WAV reader
    gives, what the renderer consumes and produces, and what the level meter reads. */
struct AudioData
{
    double sampleRate = 44100.0;
    std::vector<std::vector<float>> channels;

    int numChannels() const noexcept { return (int) channels.size(); }
    std::size_t numFrames() const noexcept { return channels.empty() ? 0 : channels.front().size(); }

    /** Makes `count` channels of `frames` zeroed samples. */
    void resize (int count, std::size_t frames);
};

} // namespace tidewarp::host
