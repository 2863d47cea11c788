// The state chunk as a host stores it: effGetChunk from one instance, effSetChunk into
// another, through the plug-in's entry point.

#include "host/Renderer.h"
#include "host/TestSignal.h"
#include "host/VstHost.h"

#include "AbiTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

using namespace tidewarp::host;
using namespace tidewarp::abitest;

namespace
{

// Every byte of the chunk is copied, including any trailing NUL, so the check below can see
// whether the host handed a terminator back.
std::string textOf (const std::vector<char>& chunk)
{
    return std::string (chunk.begin(), chunk.end());
}

// No terminator is added: the chunk is exactly the text's bytes.
std::vector<char> chunkOf (const std::string& text)
{
    return std::vector<char> (text.begin(), text.end());
}

// The search resumes just after the inserted text, so a replacement that itself contains `from` is
// not matched again.
void replaceAll (std::string& text, const std::string& from, const std::string& to)
{
    for (auto at = text.find (from); at != std::string::npos; at = text.find (from, at + to.size()))
        text.replace (at, from.size(), to);
}

// Both instances are rendered with the same block size and default settings, so any difference in
// output comes from their state alone.
AudioData renderThrough (VstHost& host, const AudioData& input)
{
    RenderSettings settings;
    settings.blockSize = 512;
    AudioData output;
    std::string error;
    EXPECT_TRUE (Renderer::render (host, input, settings, output, error)) << error;
    return output;
}

} // namespace

// Only settings that leave the envelope tables as the instances built them are changed,
// so both instances play from the same tables from the first sample on.
TEST (StateChunkTest, AChunkSavedByOneInstanceRestoresAnotherExactly)
{
    std::string error;
    VstHost first;
    ASSERT_TRUE (first.load (TIDEWARP_PLUGIN_PATH, error)) << error;

    std::vector<char> chunk;
    ASSERT_TRUE (first.getState (chunk, error)) << error;
    auto text = textOf (chunk);
    // The chunk is XML text that starts with the declaration, carries no terminating NUL, and has
    // a root holding `data_version` 1 and `filterType` 0.
    ASSERT_EQ (text.rfind ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    ASSERT_NE (text.back(), '\0');
    ASSERT_NE (text.find ("<Tidewarp data_version=\"1\" filterType=\"0\""), std::string::npos);

    // Every `enabled="0"` in the document is switched on; the check on the saved text confirms
    // that none remains.
    replaceAll (text, "enabled=\"0\"", "enabled=\"1\"");
    replaceAll (text, "filterType=\"0\"", "filterType=\"3\"");
    // The default value has to match this exact digit string, or nothing is replaced.
    replaceAll (text, "lowerBandSplitHz=\"460.101470947265625\"", "lowerBandSplitHz=\"250.5\"");
    ASSERT_TRUE (first.setState (chunkOf (text), error)) << error;
    // The parameters are set after the chunk is loaded, so the state saved next must carry both
    // the chunk edits and these values.
    for (const auto& [index, value] : std::vector<std::pair<int, float>> {
             { 1, 0.8f }, { 4, 0.7f }, { 6, 0.3f }, { 9, 0.6f }, { 10, 0.4f }, { 11, 0.25f }, { 12, 0.2f }, { 50, 0.125f } })
        first.setParameter (index, value);

    std::vector<char> saved;
    ASSERT_TRUE (first.getState (saved, error)) << error;
    const auto savedText = textOf (saved);
    EXPECT_NE (savedText.find ("filterType=\"3\""), std::string::npos);
    EXPECT_NE (savedText.find ("lowerBandSplitHz=\"250.5\""), std::string::npos);
    EXPECT_EQ (savedText.find ("enabled=\"0\""), std::string::npos);

    VstHost second;
    ASSERT_TRUE (second.load (TIDEWARP_PLUGIN_PATH, error)) << error;
    ASSERT_TRUE (second.setState (saved, error)) << error;
    std::vector<char> restored;
    ASSERT_TRUE (second.getState (restored, error)) << error;
    // Loading the saved chunk and saving it again gives back the same text, byte for byte.
    EXPECT_EQ (textOf (restored), savedText);
    EXPECT_FLOAT_EQ (second.getParameter (4), 0.7f);

    TestSignal signal;
    signal.kind = TestSignal::Kind::noise;
    const auto input = signal.generate (44100.0, 44100);
    const auto fromFirst = renderThrough (first, input);
    const auto fromSecond = renderThrough (second, input);
    ASSERT_EQ (fromFirst.numFrames(), input.numFrames());
    // The two instances give identical output, and that output differs from the input, so the
    // restored settings are actually heard.
    EXPECT_TRUE (bitExact (fromFirst, fromSecond));
    EXPECT_FALSE (bitExact (fromFirst, input));
}

// Projects keep the chunk as it was written: other line ends and indents read the same.
TEST (StateChunkTest, ChunksWithOtherWhitespaceReadTheSame)
{
    std::string error;
    VstHost writer;
    ASSERT_TRUE (writer.load (TIDEWARP_PLUGIN_PATH, error)) << error;
    writer.setParameter (13, 0.375f);
    std::vector<char> chunk;
    ASSERT_TRUE (writer.getState (chunk, error)) << error;
    const auto text = textOf (chunk);

    // Every run of whitespace, line ends included, collapses to one space, leaving the whole
    // document on a single line.
    const auto oneLine = std::regex_replace (text, std::regex ("\\s+"), " ");
    ASSERT_EQ (oneLine.find ('\n'), std::string::npos);

    VstHost reader;
    ASSERT_TRUE (reader.load (TIDEWARP_PLUGIN_PATH, error)) << error;
    ASSERT_TRUE (reader.setState (chunkOf (oneLine), error)) << error;
    std::vector<char> back;
    ASSERT_TRUE (reader.getState (back, error)) << error;
    // Reading the one-line chunk and saving again gives the writer's formatted text, including
    // parameter 13's value.
    EXPECT_EQ (textOf (back), text);
}
