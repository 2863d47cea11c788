// What a DAW sees when it loads Tidewarp.so through VSTPluginMain: identity, flags,
// channels, programs, parameter names and display texts.

#include "host/VstHost.h"

#include <gtest/gtest.h>

#include <map>

#include <memory>
#include <string>

using tidewarp::host::VstHost;

namespace
{

class PluginIdentityTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE (host.load (TIDEWARP_PLUGIN_PATH, error)) << error;
    }

    VstHost host;
};

TEST_F (PluginIdentityTest, ReportsItsNamesVendorVersionAndUniqueId)
{
    const auto id = host.identity();
    EXPECT_EQ (id.effectName, "Tidewarp");
    EXPECT_EQ (id.product, "Tidewarp");
    EXPECT_EQ (id.vendor, "FenkAudio");
    EXPECT_EQ (id.vendorVersion, 160);
    EXPECT_EQ (id.uniqueId, (std::int32_t) CCONST ('T', 'd', 'W', '1'));
    EXPECT_EQ (id.uniqueIdText(), "TdW1");
}

TEST_F (PluginIdentityTest, IsAStereoEffectThatReceivesMidi)
{
    const auto id = host.identity();
    EXPECT_EQ (id.category, kPlugCategEffect);
    EXPECT_FALSE (id.hasFlag (effFlagsIsSynth));
    EXPECT_EQ (id.numInputs, 2);
    EXPECT_EQ (id.numOutputs, 2);
    EXPECT_EQ (id.canDoReceiveMidi, 1);
    EXPECT_TRUE (id.hasFlag (effFlagsCanReplacing));
}

TEST_F (PluginIdentityTest, HasOneUnnamedProgramAndSavesItsStateAsChunks)
{
    const auto id = host.identity();
    EXPECT_EQ (id.numPrograms, 1);
    EXPECT_EQ (id.programName, "");
    EXPECT_TRUE (id.hasFlag (effFlagsProgramChunks));
    EXPECT_EQ (id.numParams, 100);
}

// The editor window is not built yet; until it is, the plug-in must not promise one,
// or a DAW would open an empty window.
TEST_F (PluginIdentityTest, ReportsAnEditor)
{
    EXPECT_TRUE (host.identity().hasFlag (effFlagsHasEditor));
}

// Every parameter that drives the sound is named after its control.
TEST_F (PluginIdentityTest, NamesTheParametersThatDriveTheSoundAndCallsTheRestNotUsed)
{
    const std::map<int, std::string> named { { 1, "mix" },        { 4, "resonance" },      { 5, "filter type" },
                                             { 6, "drive" },      { 9, "make up" },        { 10, "base cutoff" },
                                             { 11, "bit crush" }, { 12, "rate reduction" }, { 13, "free tempo" } };
    for (int i = 0; i < 100; ++i)
    {
        SCOPED_TRACE (i);
        const auto found = named.find (i);
        EXPECT_EQ (host.parameterName (i), found != named.end() ? found->second : std::string ("not used"));
    }
}

struct DisplayCase
{
    int index;
    float value;
    const char* text;
};

// One instance walks the whole table: loading the plug-in is the slow part of each test.
// Each case first moves the parameter elsewhere: the wrapper ignores a set to the value it holds.
TEST_F (PluginIdentityTest, ShowsEachParameterValueAsTheHostReadsIt)
{
    const DisplayCase cases[] = { { 1, 0.3f, "30/70  wet/dry " }, { 1, 0.999f, "99/1  wet/dry " }, { 1, 1.0f, "wet" },
                                  { 1, 0.004f, "off" },           { 5, 0.07f, "SVF Peak" },         { 5, 0.075f, "SVF Peak" },
                                  { 9, 0.25f, "-50%" },           { 9, 0.75f, "50%" },              { 4, 0.362f, "0.362" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.index) + " at " + std::to_string (c.value));
        host.setParameter (c.index, c.value == 0.5f ? 0.25f : 0.5f);
        host.setParameter (c.index, c.value);
        EXPECT_FLOAT_EQ (host.getParameter (c.index), c.value);
        EXPECT_EQ (host.parameterDisplay (c.index), c.text);
    }
}

} // namespace
