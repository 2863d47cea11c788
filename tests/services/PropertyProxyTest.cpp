/*
 * These tests use the real per-user settings file that PropertyProxy::settingsFileFor names. The
 * fixture deletes that file's folder before and after each test, so each test starts as a fresh
 * user and leaves nothing behind. Values are written and read through PropertyProxy instances, and
 * some tests check the file on disk with the library's XML parser or a separate PropertiesFile.
 * The integer test calls parseIntSetting directly with edge-case texts and then again through a
 * store.
 */
#include "services/PropertyProxy.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

namespace
{
    // The fixture and the file checks both derive the path from here, so the tests follow wherever
    // PropertyProxy puts the file.
    juce::File settingsFile() { return PropertyProxy::settingsFileFor ("Tidewarp"); }

    class PropertyProxyTest : public ::testing::Test
    {
    protected:
        void SetUp() override { settingsFile().getParentDirectory().deleteRecursively(); }
        void TearDown() override { settingsFile().getParentDirectory().deleteRecursively(); }
    };
}

TEST_F (PropertyProxyTest, LivesInTheUserConfigFolder)
{
    PropertyProxy store ("Tidewarp");
    // The folder is expected directly under XDG_CONFIG_HOME, named after the name given to the
    // store.
    const auto expected = juce::File (juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {}))
                              .getChildFile ("Tidewarp");
    EXPECT_EQ (juce::String (store.getSettingsFolder()), expected.getFullPathName());
    EXPECT_EQ (settingsFile().getFileName(), "Tidewarp.settings");
}

TEST_F (PropertyProxyTest, FreshUserGetsEachReadersDefault)
{
    PropertyProxy store ("Tidewarp");
    EXPECT_EQ (store.getIntValue (SettingKeys::colourSet, 8), 8);
    EXPECT_EQ (store.getIntValue (SettingKeys::guiSize, 100), 100);
    EXPECT_EQ (store.getIntValue (SettingKeys::knobVelocitySensitive, 0), 0);
    EXPECT_TRUE (store.getBoolValue (SettingKeys::oscilloscope, true));
    // The same key read with both defaults returns each default, which shows that nothing is
    // stored for it.
    EXPECT_FALSE (store.getBoolValue (SettingKeys::oscilloscope, false));
    EXPECT_FALSE (store.containsKey (SettingKeys::gridLocked));
}

TEST_F (PropertyProxyTest, EveryChangeIsWrittenAtOnceAndSharedBetweenInstances)
{
    auto first = std::make_unique<PropertyProxy> ("Tidewarp");
    auto second = std::make_unique<PropertyProxy> ("Tidewarp");

    first->setValue (SettingKeys::guiSize, 150);
    // The second instance sees the value without reload, so the two instances share one set of
    // values.
    EXPECT_EQ (second->getIntValue (SettingKeys::guiSize, 100), 150);

    auto onDisk = juce::parseXML (settingsFile());
    ASSERT_NE (onDisk, nullptr);
    EXPECT_TRUE (onDisk->toString().contains ("gui_size"));

    // Setting the value it already has writes nothing.
    const auto written = settingsFile().getLastModificationTime();
    // The file is backdated by an hour. A rewrite would set its time to now, which is not earlier
    // than written.
    settingsFile().setLastModificationTime (written - juce::RelativeTime::hours (1));
    first->setValue (SettingKeys::guiSize, 150);
    EXPECT_LT (settingsFile().getLastModificationTime(), written);

    first.reset();   // the second store keeps the shared file open
    second->setValue (SettingKeys::colourSet, 3);
    EXPECT_EQ (second->getIntValue (SettingKeys::colourSet, 8), 3);
}

TEST_F (PropertyProxyTest, BooleansAreIntegerTexts)
{
    PropertyProxy store ("Tidewarp");
    store.setValue (SettingKeys::oscilloscope, false);
    // false is stored as the text "0", and a key read as a bool gives an integer text.
    EXPECT_EQ (store.getValue (SettingKeys::oscilloscope, {}), "0");
    EXPECT_FALSE (store.getBoolValue (SettingKeys::oscilloscope, true));

    store.setValue (SettingKeys::gridLocked, true);
    EXPECT_EQ (store.getIntValue (SettingKeys::gridLocked, 5), 1);

    store.setValue (SettingKeys::gridLocked, "7");
    // "7" reads as true, so any non-zero integer text counts as true.
    EXPECT_TRUE (store.getBoolValue (SettingKeys::gridLocked, false));
}

TEST_F (PropertyProxyTest, ReloadPicksUpAnotherProcessesFile)
{
    PropertyProxy store ("Tidewarp");
    store.setValue (SettingKeys::colourSet, 2);

    juce::PropertiesFile::Options options;
    // The same XML format the store uses, so this write stands in for another process saving the
    // file.
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    {
        juce::PropertiesFile other (settingsFile(), options);
        other.setValue (SettingKeys::colourSet, 5);
        ASSERT_TRUE (other.save());
    }

    // The store keeps its in-memory value until reload is called.
    EXPECT_EQ (store.getIntValue (SettingKeys::colourSet, 8), 2);
    EXPECT_TRUE (store.reload());
    EXPECT_EQ (store.getIntValue (SettingKeys::colourSet, 8), 5);
}

TEST_F (PropertyProxyTest, IntegersFromTheFileNeverWrapIntoAnotherValue)
{
    struct Case
    {
        const char* stored;
        int expected;
    };
    // Leading spaces and a sign are accepted, trailing text is ignored, and "150.9" stops at the
    // dot and gives 150. Text with no digits gives the default. "2147483648", one past the largest
    // int, also gives the default of 100 instead of wrapping.
    const Case cases[] = { { "150", 150 },          { " 75", 75 },     { "-5", -5 },        { "+12", 12 },
                           { "12abc", 12 },         { "150.9", 150 },  { "abc", 100 },      { "", 100 },
                           { "nan", 100 },          { "-", 100 },      { "4294967396", 100 }, { "2147483647", 2147483647 },
                           { "-2147483648", std::numeric_limits<int>::min() }, { "2147483648", 100 },
                           { "99999999999999999999999", 100 } };

    for (const auto& c : cases)
        EXPECT_EQ (PropertyProxy::parseIntSetting (c.stored, 100), c.expected) << c.stored;

    PropertyProxy store ("Tidewarp");
    store.setValue (SettingKeys::colourSet, "not a number");
    // Text that is not a number falls back to this reader's default of 8.
    EXPECT_EQ (store.getIntValue (SettingKeys::colourSet, 8), 8);
    EXPECT_TRUE (store.getBoolValue (SettingKeys::oscilloscope, true));
    // A stored 0 reads as false even though the reader's default is true.
    store.setValue (SettingKeys::oscilloscope, 0);
    EXPECT_FALSE (store.getBoolValue (SettingKeys::oscilloscope, true));
}
