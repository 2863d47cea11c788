#pragma once

#include "host/AudioData.h"

#include <string>

namespace tidewarp::host
{

/** Sample formats the WAV writer produces. */
enum class WavFormat
{
    pcm16,
    pcm24,
    float32
};

/** Reads and writes RIFF WAVE files: 16- and 24-bit PCM and 32-bit float
    (the reader also takes 8- and 32-bit PCM and the extensible header).

    Files come from outside: every chunk size is checked against the file, and a
    file that does not add up is refused with a message instead of being half read. */
class WavFile
{
public:
    /** Reads `path` into `audio`; on failure returns false and says why in `error`. */
    static bool read (const std::string& path, AudioData& audio, std::string& error);

    /** Writes `audio` to `path`. PCM samples are rounded and clipped to full scale,
        non-finite ones written as 0; float samples are written as they are. */
    static bool write (const std::string& path, const AudioData& audio, WavFormat format, std::string& error);

    /** "pcm16", "pcm24" or "float" (also "16", "24", "32f"); false for anything else. */
    static bool parseFormat (const std::string& text, WavFormat& format);
    static const char* describe (WavFormat format);
};

} // namespace tidewarp::host
