/*
 * Sizes AudioData's channels, zero-filled; a negative count leaves none.
 */
#include "host/AudioData.h"

namespace tidewarp::host
{

void AudioData::resize (int count, std::size_t frames)
{
    channels.assign ((std::size_t) (count > 0 ? count : 0), std::vector<float> (frames, 0.0f));
}

} // namespace tidewarp::host
