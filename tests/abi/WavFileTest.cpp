// The host's WAV files, test signals and level figures: what every render reads and reports.

#include "host/LevelMeter.h"
#include "host/TestSignal.h"
#include "host/WavFile.h"

#include "AbiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

using namespace tidewarp::host;

namespace
{

// A fixture that writes its files into the folder it inherits from FolderTest, so every test gets
// paths under `folder`.
class WavFileTest : public tidewarp::abitest::FolderTest
{
protected:
    WavFileTest() : FolderTest ("tidewarp-wav") {}

    // Writes the bytes unchanged in binary mode and returns the path for WavFile::read. The
    // callers build the strings with explicit lengths, so embedded zero bytes are written too.
    std::string writeBytes (const std::string& name, const std::string& bytes) const
    {
        const auto path = folder + "/" + name;
        std::ofstream (path, std::ios::binary) << bytes;
        return path;
    }

    // Both channels have six frames at 48 kHz. Channel 1 holds ±2, a NaN and 1e-3, so one round
    // trip checks clipping, NaN handling and small-value precision.
    static AudioData sample()
    {
        AudioData audio;
        audio.sampleRate = 48000.0;
        audio.resize (2, 6);
        audio.channels[0] = { 0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 0.25f };
        audio.channels[1] = { 2.0f, -2.0f, std::numeric_limits<float>::quiet_NaN(), 1.0e-3f, -0.75f, 0.125f };
        return audio;
    }
};

struct FormatCase
{
    WavFormat format;
    // This is the largest error allowed per sample. It is zero for float32, which is compared bit
    // for bit instead.
    float tolerance;
};

class WavRoundTripTest : public WavFileTest, public ::testing::WithParamInterface<FormatCase>
{
};

TEST_P (WavRoundTripTest, ReadsBackWhatWasWrittenWithinOneStep)
{
    const auto [format, tolerance] = GetParam();
    const auto path = folder + "/round.wav";
    const auto original = sample();
    std::string error;
    ASSERT_TRUE (WavFile::write (path, original, format, error)) << error;

    AudioData back;
    ASSERT_TRUE (WavFile::read (path, back, error)) << error;
    EXPECT_EQ (back.sampleRate, 48000.0);
    ASSERT_EQ (back.numChannels(), 2);
    ASSERT_EQ (back.numFrames(), 6u);
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < 6; ++i)
        {
            const float written = original.channels[(size_t) c][i];
            const float read = back.channels[(size_t) c][i];
            if (format == WavFormat::float32)
            {
                // NaN never compares equal to itself, so only a byte comparison can show that the
                // NaN came back unchanged.
                EXPECT_TRUE (std::memcmp (&written, &read, sizeof (float)) == 0) << "float keeps every bit, NaN included";
                continue;
            }
            // PCM clips to full scale and writes NaN as silence.
            const float expected = std::isnan (written) ? 0.0f : std::fmax (-1.0f, std::fmin (1.0f, written));
            EXPECT_NEAR (read, expected, tolerance) << "channel " << c << " sample " << i;
        }
}

// The tolerance is one quantisation step: 2^-15 for 16-bit and 2^-23 for 24-bit.
INSTANTIATE_TEST_SUITE_P (Formats, WavRoundTripTest,
                          ::testing::Values (FormatCase { WavFormat::pcm16, 1.0f / 32768.0f },
                                             FormatCase { WavFormat::pcm24, 1.0f / 8388608.0f },
                                             FormatCase { WavFormat::float32, 0.0f }));

TEST_F (WavFileTest, RefusesFilesThatDoNotAddUp)
{
    // The header holds "RIFF", a size of 36, "WAVE" and an "fmt " chunk of 16 bytes, which makes
    // 20 bytes in all. The length is passed explicitly because the literal contains zero bytes.
    const std::string header ("RIFF\x24\x00\x00\x00WAVEfmt \x10\x00\x00\x00", 20);
    // Builds the 16-byte fmt body in little-endian order. The byte rate is derived as rate ×
    // align. Tag 1 means integer PCM and tag 3 means IEEE float.
    auto format = [] (int tag, int channels, int rate, int align, int bits) {
        std::string f;
        auto put = [&f] (unsigned v, int bytes) { for (int i = 0; i < bytes; ++i) f.push_back ((char) ((v >> (8 * i)) & 0xff)); };
        put ((unsigned) tag, 2); put ((unsigned) channels, 2); put ((unsigned) rate, 4); put ((unsigned) (rate * align), 4);
        put ((unsigned) align, 2); put ((unsigned) bits, 2);
        return f;
    };
    // The data chunk holds four zero bytes, which is one frame of 16-bit stereo.
    const std::string data = std::string ("data\x04\x00\x00\x00", 8) + std::string (4, '\0');
    struct Case
    {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    // Each case is matched by a substring of the error text. "wrong-alignment" declares 3 bytes
    // per frame where 2 channels × 16 bits need 4. "fmt-past-the-end" declares a 65535-byte fmt
    // chunk with only 16 bytes after it.
    const Case cases[] = {
        { "empty", "", "not a RIFF" },
        { "not-riff", std::string (64, 'x'), "not a RIFF" },
        { "no-data", header + format (1, 2, 44100, 4, 16), "no data chunk" },
        { "eight-byte-float", header + format (3, 1, 44100, 8, 64) + data, "unsupported sample size" },
        { "zero-channels", header + format (1, 0, 44100, 0, 16) + data, "implausible" },
        { "wrong-alignment", header + format (1, 2, 44100, 3, 16) + data, "block alignment" },
        { "fmt-past-the-end", header.substr (0, 16) + std::string ("\xff\xff\x00\x00", 4) + format (1, 2, 44100, 4, 16), "broken format chunk" },
    };
    for (const auto& c : cases)
    {
        AudioData audio;
        std::string error;
        EXPECT_FALSE (WavFile::read (writeBytes (c.name, c.bytes), audio, error)) << c.name;
        EXPECT_NE (error.find (c.reason), std::string::npos) << c.name << ": " << error;
    }

    // A data chunk whose size runs past the end (an unfinished recording) is read up to the end.
    AudioData audio;
    std::string error;
    // The file is mono 16-bit and its data chunk claims 65535 bytes, but only 4 follow. Those
    // samples are 0x4000 = 16384 → 16384/32768 = 0.5 and 0xc000 = −16384 → −0.5.
    const auto truncated = header + format (1, 1, 8000, 2, 16) + std::string ("data\xff\xff\x00\x00\x00\x40\x00\xc0", 12);
    ASSERT_TRUE (WavFile::read (writeBytes ("truncated", truncated), audio, error)) << error;
    ASSERT_EQ (audio.numFrames(), 2u);
    EXPECT_EQ (audio.channels[0][0], 0.5f);
    EXPECT_EQ (audio.channels[0][1], -0.5f);
}

TEST (LevelMeterTest, MeasuresPeakAndRmsInDbfsAndCountsBrokenSamples)
{
    AudioData audio;
    audio.resize (2, 4);
    audio.channels[0] = { 0.5f, -0.5f, 0.5f, -0.5f };
    audio.channels[1] = { 0.0f, std::numeric_limits<float>::infinity(), 0.0f, std::numeric_limits<float>::quiet_NaN() };
    const auto levels = LevelMeter::measure (audio);
    ASSERT_EQ (levels.size(), 2u);
    // Peak and RMS of a ±0.5 square are both 0.5, and 20·log10(0.5) ≈ −6.0206 dB.
    EXPECT_NEAR (levels[0].peakDb, -6.0206, 1e-3);
    EXPECT_NEAR (levels[0].rmsDb, -6.0206, 1e-3);
    EXPECT_EQ (levels[0].nonFiniteSamples, 0u);
    // The only finite samples in channel 1 are zeros, so its peak is −inf. The infinity and the
    // NaN are counted as non-finite instead of setting the peak.
    EXPECT_EQ (LevelMeter::formatDb (levels[1].peakDb), "-inf");
    EXPECT_EQ (levels[1].nonFiniteSamples, 2u);
}

TEST (TestSignalTest, ParsesSineAndNoiseAndRefusesTheRest)
{
    TestSignal signal;
    std::string error;
    ASSERT_TRUE (TestSignal::parse ("sine:220", signal, error));
    const auto sine = signal.generate (44100.0, 44100);
    const auto levels = LevelMeter::measure (sine);
    EXPECT_NEAR (levels[0].peakDb, -6.0206, 1e-3);
    // A sine with peak 0.5 has RMS 0.5/√2, which is ≈ −9.0309 dB.
    EXPECT_NEAR (levels[0].rmsDb, -9.0309, 1e-3);
    EXPECT_EQ (sine.channels[0], sine.channels[1]);
    // 220 Hz: the sine crosses upward 220 times a second.
    int upward = 0;
    // 44100 frames at 44100 Hz make one second. The tolerance of ±1 allows for a crossing at the
    // very start or end being counted or missed.
    for (size_t i = 1; i < sine.numFrames(); ++i)
        upward += sine.channels[0][i - 1] < 0.0f && sine.channels[0][i] >= 0.0f;
    EXPECT_NEAR (upward, 220, 1);

    ASSERT_TRUE (TestSignal::parse ("noise", signal, error));
    const auto a = signal.generate (44100.0, 1000), b = signal.generate (44100.0, 1000);
    // Two generate calls give equal output, so the noise restarts from the same state on each
    // call. The channels still differ from each other.
    EXPECT_EQ (a.channels, b.channels) << "noise is repeatable";
    EXPECT_NE (a.channels[0], a.channels[1]);

    // These cases cover an empty frequency, a negative frequency, a non-number, NaN, an unknown
    // signal name and an empty spec.
    for (const char* bad : { "sine:", "sine:-5", "sine:abc", "sine:nan", "square", "" })
        EXPECT_FALSE (TestSignal::parse (bad, signal, error)) << bad;
}

} // namespace
