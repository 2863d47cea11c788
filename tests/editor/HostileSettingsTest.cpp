/*
 * Feeds the editor settings files that are truncated, not XML, empty, full of out-of-range or
 * non-numeric values, deeply nested, or replaced by a folder, and checks that the editor still
 * opens at its design size with a colour set in range. It also checks that a size the user picks
 * is written out and read back by a new processor. A last test checks which texts and sizes
 * PropertyProxy::isReadableSettingsFile accepts. The fixture wipes the settings folder before and
 * after each test, so no test sees another's file.
 */
#include "editor/TheGui.h"
#include "editor/TidewarpAudioProcessorEditor.h"
#include "engine/TidewarpAudioProcessor.h"

#include "support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
    juce::File settingsFile() { return PropertyProxy::settingsFileFor ("Tidewarp"); }

    // Gives one value to each of the five keys, so a single document puts that value to every
    // setting at once.
    juce::String everyKeyHolding (const juce::String& value)
    {
        juce::String text ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n");
        for (const char* key : { SettingKeys::colourSet, SettingKeys::guiSize, SettingKeys::knobVelocitySensitive,
                                 SettingKeys::oscilloscope, SettingKeys::gridLocked })
            text << "  <VALUE name=\"" << key << "\" val=\"" << value << "\"/>\n";
        return text + "</PROPERTIES>\n";
    }

    struct HostileSettingsTest : ::testing::Test
    {
        void SetUp() override { settingsFile().getParentDirectory().deleteRecursively(); }
        void TearDown() override { settingsFile().getParentDirectory().deleteRecursively(); }

        /** Opens an editor over the settings file as it stands, checks it opened sanely,
            then lets the user pick a size and checks that the choice is kept. */
        void expectEditorCopesAndSettingsStayUsable (const std::string& what)
        {
            SCOPED_TRACE (what);
            {
                TidewarpAudioProcessor processor;
                std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
                auto* window = dynamic_cast<TidewarpAudioProcessorEditor*> (editor.get());
                ASSERT_NE (window, nullptr);

                // None of these files holds a usable size: the window opens at the design size.
                EXPECT_EQ (window->getWidth(), 800);
                EXPECT_EQ (window->getHeight(), 670);
                // Whatever the file named, the chosen colour set must still be a valid index.
                const int scheme = window->getVessoraLookAndFeel().colourSet.index;
                EXPECT_GE (scheme, 0);
                EXPECT_LT (scheme, ColourSet::numSets);

                // The expected width follows from the design width: 800 × 150 / 100 = 1200.
                processor.getEventAggregator()->post (EventIds::windowSizeChosen, 150, false);
                // The wait's own result is not checked; the next expectation reports a window that
                // never resized.
                guitest::pumpUntil ([&] { return window->getWidth() == 1200; });
                EXPECT_EQ (window->getWidth(), 1200);
            }

            // The choice reached the file, and a new instance reads it back.
            TidewarpAudioProcessor processor;
            // The default of 100 would come back if nothing were stored, so 150 proves the choice
            // reached the file and was read back.
            EXPECT_EQ (processor.getSettings().getIntValue (SettingKeys::guiSize, 100), 150);
        }
    };
}

TEST_F (HostileSettingsTest, EditorOpensWhateverTheSettingsFileHolds)
{
    struct Case
    {
        const char* what;
        std::string text;
    };
    // The truncated case keeps only the first 70 characters, which ends inside the document; deep
    // nesting opens 5000 elements.
    const Case cases[] = {
        { "truncated", everyKeyHolding ("150").substring (0, 70).toStdString() },
        { "not XML", "\x01\x02 this is not a settings file \xff\xfe" },
        { "empty", "" },
        { "huge values", everyKeyHolding ("99999999999999999999").toStdString() },
        { "negative values", everyKeyHolding ("-2147483648").toStdString() },
        { "not numbers", everyKeyHolding ("nan").toStdString() },
        { "text values", everyKeyHolding ("large &amp; blue").toStdString() },
        { "processing instruction inside an element",
          "<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"gui_size\" val=\"150\"><?x?>text</VALUE></PROPERTIES>" },
        { "deep nesting", (juce::String::repeatedString ("<a>", 5000) + juce::String::repeatedString ("</a>", 5000)).toStdString() },
        { "document type", "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e \"eeee\">]><PROPERTIES/>" },
    };

    for (const auto& c : cases)
    {
        // Each case starts from an empty, freshly made folder, so the write below cannot fail for
        // want of a parent and no earlier case's file remains.
        settingsFile().getParentDirectory().deleteRecursively();
        settingsFile().getParentDirectory().createDirectory();
        ASSERT_TRUE (settingsFile().replaceWithData (c.text.data(), c.text.size()));
        expectEditorCopesAndSettingsStayUsable (c.what);
    }
}

TEST_F (HostileSettingsTest, UnwritableSettingsLeaveTheEditorWorking)
{
    // A folder where the file should be: nothing can be read or written.
    ASSERT_TRUE (settingsFile().createDirectory());

    // A folder stands where the file belongs, so the processor must cope with settings it can
    // neither read nor write.
    TidewarpAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 800);
    processor.getEventAggregator()->post (EventIds::windowSizeChosen, 150, false);
    guitest::pump (50);
    // The attempt to store the chosen size must not have replaced the folder with a file.
    EXPECT_TRUE (settingsFile().isDirectory());
}

TEST (SettingsFileCheck, RefusesWhatJucesReaderCannotTakeSafely)
{
    const auto file = juce::File::createTempFile (".settings");
    struct Case
    {
        juce::String text;
        bool readable;
    };
    // An empty text, a complete document, leading spaces and a non-XML start are accepted; a
    // processing instruction inside an element, a bare declaration, an unclosed element and plain
    // text are refused.
    const Case cases[] = { { "", true },
                           { "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES><VALUE name=\"a\" val=\"1\"/></PROPERTIES>", true },
                           { "  <PROPERTIES/>", true },
                           { "PROP\x01", true },
                           { "<PROPERTIES><VALUE><?pi?>text</VALUE></PROPERTIES>", false },
                           { "<?xml", false },
                           { "<PROPERTIES>", false },
                           { "garbage", false } };
    for (const auto& c : cases)
    {
        file.replaceWithText (c.text, false, false, nullptr);
        EXPECT_EQ (PropertyProxy::isReadableSettingsFile (file), c.readable) << c.text;
    }

    juce::MemoryBlock big;
    // One byte over the limit must be refused, whatever the bytes are.
    big.setSize ((size_t) PropertyProxy::maxSettingsFileBytes + 1, true);
    file.replaceWithData (big.getData(), big.getSize());
    EXPECT_FALSE (PropertyProxy::isReadableSettingsFile (file));
    file.deleteFile();
    // Once the file is deleted, a missing file counts as readable.
    EXPECT_TRUE (PropertyProxy::isReadableSettingsFile (file));
}
