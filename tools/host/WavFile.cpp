/*
 * Moves audio between RIFF WAVE files and AudioData's per-channel float vectors. read loads the
 * whole file (up to 2 GiB) into memory and walks the chunk list for the format and data chunks. It
 * checks the format, then decodes each interleaved frame into floats through decodeSample. write
 * checks the audio and builds the 44-byte header and the interleaved samples in one string,
 * rounding PCM through quantise, then writes that string in a single call. parseFormat and
 * describe map between command-line text, WavFormat and a readable name.
 */
#include "host/WavFile.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>

namespace tidewarp::host
{

namespace
{
constexpr std::uint16_t formatPcm = 1;
constexpr std::uint16_t formatFloat = 3;
// With the extensible tag, the actual format tag sits at offset 24 of the format chunk body; read
// swaps it in when the chunk holds at least 40 bytes.
constexpr std::uint16_t formatExtensible = 0xfffe;
constexpr int maxChannels = 64;
// 2^31 bytes: the 2 GiB cap read puts on the file size.
constexpr std::uint64_t maxFileBytes = std::uint64_t (1) << 31;

// Little-endian readers, as all RIFF fields are stored.
std::uint16_t readU16 (const unsigned char* p) { return (std::uint16_t) (p[0] | (p[1] << 8)); }
std::uint32_t readU32 (const unsigned char* p)
{
    return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24);
}

// Appends low byte first; putU32 writes its low half, then its high half.
void putU16 (std::string& out, std::uint32_t v)
{
    out.push_back ((char) (v & 0xff));
    out.push_back ((char) ((v >> 8) & 0xff));
}
void putU32 (std::string& out, std::uint32_t v)
{
    putU16 (out, v & 0xffff);
    putU16 (out, v >> 16);
}

// Maps a sample to roughly [-1, 1). 8-bit PCM is unsigned around 128, so byte 0 gives -1.0 and 255
// gives 0.9921875; wider PCM is signed two's complement.
float decodeSample (const unsigned char* p, int bits, bool isFloat)
{
    if (isFloat)
    {
        float f;
        const std::uint32_t raw = readU32 (p);
        std::memcpy (&f, &raw, sizeof (f));
        return f;
    }
    switch (bits)
    {
        case 8: return ((float) p[0] - 128.0f) / 128.0f;
        case 16: return (float) (std::int16_t) readU16 (p) / 32768.0f;
        case 24:
        {
            std::int32_t v = (std::int32_t) ((std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16));
            // Sign-extends the 24-bit value: bytes 00 00 80 give 0x800000, which becomes -8388608
            // and decodes to -1.0.
            if ((v & 0x800000) != 0)
                v -= 0x1000000;
            return (float) v / 8388608.0f;
        }
        // Reached only for 32-bit PCM, since read rejects every other size before decoding.
        default: return (float) ((double) (std::int32_t) readU32 (p) / 2147483648.0);
    }
}

// Rounds to the nearest PCM step and clips at full scale; NaN becomes silence.
std::int32_t quantise (float sample, double fullScale)
{
    // Infinities clip to the positive or negative limit, like any other out-of-range sample.
    if (! std::isfinite (sample))
        return std::isnan (sample) ? 0 : (sample > 0 ? (std::int32_t) (fullScale - 1) : (std::int32_t) -fullScale);
    const double scaled = std::round ((double) sample * fullScale);
    // The positive side stops one step short: 1.0 at 16 bits scales to 32768 and is clipped to
    // 32767, while -1.0 keeps -32768.
    if (scaled >= fullScale - 1)
        return (std::int32_t) (fullScale - 1);
    if (scaled <= -fullScale)
        return (std::int32_t) -fullScale;
    return (std::int32_t) scaled;
}
} // namespace

bool WavFile::read (const std::string& path, AudioData& audio, std::string& error)
{
    std::ifstream in (path, std::ios::binary);
    if (! in)
    {
        error = "cannot open " + path;
        return false;
    }
    // The size comes from seeking to the end; tellg gives -1 when that fails.
    in.seekg (0, std::ios::end);
    const auto endPosition = in.tellg();
    if (endPosition < 0 || (std::uint64_t) endPosition > maxFileBytes)
    {
        error = path + ": unreadable or larger than 2 GiB";
        return false;
    }
    std::string bytes ((std::size_t) endPosition, '\0');
    in.seekg (0);
    in.read (bytes.data(), (std::streamsize) bytes.size());
    if (! in)
    {
        error = "cannot read " + path;
        return false;
    }

    const auto* data = reinterpret_cast<const unsigned char*> (bytes.data());
    const std::size_t size = bytes.size();
    // Only the 12-byte RIFF header is checked; its size field is ignored in favour of the real
    // file size.
    if (size < 12 || std::memcmp (data, "RIFF", 4) != 0 || std::memcmp (data + 8, "WAVE", 4) != 0)
    {
        error = path + ": not a RIFF WAVE file";
        return false;
    }

    bool haveFormat = false;
    std::uint16_t formatTag = 0, channelCount = 0, blockAlign = 0, bits = 0;
    std::uint32_t rate = 0;
    const unsigned char* samples = nullptr;
    std::size_t sampleBytes = 0;

    std::size_t pos = 12;
    // Stops once fewer than 8 bytes remain for a chunk header. A later chunk with the same id
    // replaces the values of an earlier one.
    while (pos + 8 <= size)
    {
        const unsigned char* chunk = data + pos;
        const std::uint32_t chunkSize = readU32 (chunk + 4);
        const std::size_t bodyStart = pos + 8;
        // A data chunk that claims more than the file holds (streams written without
        // a final size) is read up to the end of the file; any other chunk must fit.
        std::size_t available = size - bodyStart;
        // Example: a 100-byte file whose data chunk starts at 36 claims 1000 bytes; bodyStart is
        // 44, so only 56 bytes are taken.
        std::size_t bodySize = chunkSize <= available ? chunkSize : available;

        if (std::memcmp (chunk, "fmt ", 4) == 0)
        {
            // The format chunk must lie wholly inside the file and hold at least the 16 bytes read
            // below.
            if (chunkSize > available || chunkSize < 16)
            {
                error = path + ": broken format chunk";
                return false;
            }
            const unsigned char* f = data + bodyStart;
            formatTag = readU16 (f);
            channelCount = readU16 (f + 2);
            rate = readU32 (f + 4);
            blockAlign = readU16 (f + 12);
            bits = readU16 (f + 14);
            if (formatTag == formatExtensible && chunkSize >= 40)
                formatTag = readU16 (f + 24);
            haveFormat = true;
        }
        else if (std::memcmp (chunk, "data", 4) == 0)
        {
            samples = data + bodyStart;
            sampleBytes = bodySize;
        }

        // Chunk bodies are padded to even length, so a 7-byte body advances 16 bytes. A pad byte
        // or body past the end of the file ends the walk.
        const std::size_t advance = 8 + (std::size_t) bodySize + (bodySize & 1);
        if (advance > size - pos)
            break;
        pos += advance;
    }

    if (! haveFormat || samples == nullptr)
    {
        error = path + ": no format or no data chunk";
        return false;
    }
    const bool isFloat = formatTag == formatFloat;
    if (! (formatTag == formatPcm || isFloat))
    {
        error = path + ": only PCM and float samples are read (format tag " + std::to_string (formatTag) + ")";
        return false;
    }
    if ((isFloat && bits != 32) || (! isFloat && bits != 8 && bits != 16 && bits != 24 && bits != 32))
    {
        error = path + ": unsupported sample size of " + std::to_string (bits) + " bits";
        return false;
    }
    if (channelCount < 1 || channelCount > maxChannels || rate == 0 || rate > 10000000)
    {
        error = path + ": implausible channel count or sample rate";
        return false;
    }
    const std::size_t bytesPerSample = bits / 8u;
    // Also keeps blockAlign nonzero, since bits and channelCount passed the checks above, so the
    // division below is defined.
    if (blockAlign != bytesPerSample * channelCount)
    {
        error = path + ": block alignment does not match the sample format";
        return false;
    }

    // A trailing partial frame is dropped: 1001 bytes of 16-bit stereo give 250 frames.
    const std::size_t frames = sampleBytes / blockAlign;
    audio.sampleRate = (double) rate;
    audio.resize (channelCount, frames);
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channelCount; ++c)
            audio.channels[(std::size_t) c][i] = decodeSample (samples + i * blockAlign + (std::size_t) c * bytesPerSample, bits, isFloat);
    return true;
}

bool WavFile::write (const std::string& path, const AudioData& audio, WavFormat format, std::string& error)
{
    const int channelCount = audio.numChannels();
    const std::size_t frames = audio.numFrames();
    if (channelCount < 1 || channelCount > maxChannels)
    {
        error = "nothing to write: " + std::to_string (channelCount) + " channels";
        return false;
    }
    for (const auto& channel : audio.channels)
        if (channel.size() != frames)
        {
            error = "channels of different lengths";
            return false;
        }
    const double rate = audio.sampleRate;
    if (! (rate >= 1.0 && rate <= 10000000.0))
    {
        error = "implausible sample rate";
        return false;
    }

    // 2, 3 or 4 bytes per sample; float32 takes the 4-byte case.
    const std::uint32_t bytesPerSample = format == WavFormat::pcm16 ? 2 : (format == WavFormat::pcm24 ? 3 : 4);
    const std::uint32_t blockAlign = bytesPerSample * (std::uint32_t) channelCount;
    const std::uint64_t dataBytes = (std::uint64_t) frames * blockAlign;
    // Keeps dataBytes, and 36 + dataBytes in the RIFF size field, within 32 bits.
    if (dataBytes > std::numeric_limits<std::uint32_t>::max() - 64)
    {
        error = "too long for a WAV file";
        return false;
    }

    std::string out;
    out.reserve ((std::size_t) dataBytes + 44);
    out += "RIFF";
    // The RIFF size counts everything after its own field: 4 bytes of "WAVE", 24 of format chunk,
    // 8 of data header, then the samples.
    putU32 (out, (std::uint32_t) (36 + dataBytes));
    out += "WAVEfmt ";
    putU32 (out, 16);
    putU16 (out, format == WavFormat::float32 ? formatFloat : formatPcm);
    putU16 (out, (std::uint32_t) channelCount);
    // The rate is rounded to whole hertz; the next field is the byte rate, rate × blockAlign.
    putU32 (out, (std::uint32_t) std::lround (rate));
    putU32 (out, (std::uint32_t) std::lround (rate) * blockAlign);
    putU16 (out, blockAlign);
    putU16 (out, bytesPerSample * 8);
    out += "data";
    putU32 (out, (std::uint32_t) dataBytes);

    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channelCount; ++c)
        {
            const float sample = audio.channels[(std::size_t) c][i];
            if (format == WavFormat::float32)
            {
                std::uint32_t raw;
                std::memcpy (&raw, &sample, sizeof (raw));
                putU32 (out, raw);
            }
            else if (format == WavFormat::pcm16)
            {
                // The mask keeps the low 16 bits of the two's-complement value, so -1 is written
                // as ff ff.
                putU16 (out, (std::uint32_t) quantise (sample, 32768.0) & 0xffff);
            }
            else
            {
                // The low three bytes of the two's-complement value form the 24-bit sample.
                const auto v = (std::uint32_t) quantise (sample, 8388608.0);
                out.push_back ((char) (v & 0xff));
                out.push_back ((char) ((v >> 8) & 0xff));
                out.push_back ((char) ((v >> 16) & 0xff));
            }
        }

    std::ofstream file (path, std::ios::binary | std::ios::trunc);
    if (! file)
    {
        error = "cannot create " + path;
        return false;
    }
    file.write (out.data(), (std::streamsize) out.size());
    // Checking the stream after close also catches a failure when the buffered bytes are flushed.
    file.close();
    if (! file)
    {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

bool WavFile::parseFormat (const std::string& text, WavFormat& format)
{
    // Accepts both the names and the bare bit counts; on false, format is left unchanged.
    if (text == "pcm16" || text == "16")
        format = WavFormat::pcm16;
    else if (text == "pcm24" || text == "24")
        format = WavFormat::pcm24;
    else if (text == "float" || text == "32f" || text == "float32")
        format = WavFormat::float32;
    else
        return false;
    return true;
}

const char* WavFile::describe (WavFormat format)
{
    switch (format)
    {
        case WavFormat::pcm16: return "16-bit PCM";
        case WavFormat::pcm24: return "24-bit PCM";
        case WavFormat::float32: return "32-bit float";
    }
    // Returned only for a value outside the three enumerators.
    return "";
}

} // namespace tidewarp::host
