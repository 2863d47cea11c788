// Before Xlib's macros (None, Status), which clash with its names.
#include <gtest/gtest.h>

// Xlib's declarations come with JUCE's own window-system classes.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "editor/ShapeOperations.h"

#include "editor/TheGui.h"
#include "editor/TidewarpAudioProcessorEditor.h"
#include "engine/TidewarpAudioProcessor.h"
#include "engine/TransportGlobals.h"
#include "widgets/ShapeLibrary.h"
#include "widgets/SplineOscillatorEditor.h"

#include "support/ChildProcessProbe.h"
#include "support/GuiTestSupport.h"
#include "support/ShapeTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace
{
    using shapetest::folder;
    using shapetest::pathOf;

    /** What the page sees of the operations. */
    struct PageRecord
    {
        int slot = 0, band = 0;
        int rebuilds = 0, refreshes = 0;
        std::vector<std::string> messages;
    };

    /** Stands in for the main page: owns the operations as the page will, and forwards. */
    struct PageStandIn : juce::Component
    {
        PageStandIn (TidewarpAudioProcessor& processor, PageRecord& record)
            : operations (processor, *this,
                          { [&record] { return record.slot; }, [&record] { return record.band; },
                            [&record] { ++record.rebuilds; }, [&record] { ++record.refreshes; },
                            [&record] (const std::string& text) { record.messages.push_back (text); } })
        {
            setSize (800, 670);
            operations.setUseNativeDialogs (false);
        }

        ShapeOperations operations;
    };

    template <typename Type>
    Type* findIn (juce::Component& root)
    {
        if (auto* found = dynamic_cast<Type*> (&root))
            return found;
        for (auto* child : root.getChildren())
            if (auto* found = findIn<Type> (*child))
                return found;
        return nullptr;
    }

    /** The first component of the type anywhere on the desktop, topmost window first. */
    template <typename Type>
    Type* findOnDesktop()
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = desktop.getNumComponents(); --i >= 0;)
            if (auto* found = findIn<Type> (*desktop.getComponent (i)))
                return found;
        return nullptr;
    }

    juce::TextButton* buttonIn (juce::Component& root, const juce::String& text)
    {
        if (auto* button = dynamic_cast<juce::TextButton*> (&root); button != nullptr && button->getButtonText() == text)
            return button;
        for (auto* child : root.getChildren())
            if (auto* found = buttonIn (*child, text))
                return found;
        return nullptr;
    }

    /** Clicks a button of a window with real mouse events through the window. */
    void clickButton (juce::Component& window, const juce::String& text)
    {
        auto* button = buttonIn (window, text);
        ASSERT_NE (button, nullptr) << text;
        auto& topLevel = *window.getTopLevelComponent();
        guitest::Mouse (topLevel).click (topLevel.getLocalPoint (button, button->getLocalBounds().getCentre()).toFloat());
        guitest::pump (20);
    }

    juce::FileChooserDialogBox* waitForChooser()
    {
        juce::FileChooserDialogBox* box = nullptr;
        guitest::pumpUntil ([&] { return (box = findOnDesktop<juce::FileChooserDialogBox>()) != nullptr && box->isShowing(); });
        return box;
    }

    /** The alert with the given button, when one is showing. */
    juce::AlertWindow* waitForAlert()
    {
        juce::AlertWindow* alert = nullptr;
        guitest::pumpUntil ([&] { return (alert = findOnDesktop<juce::AlertWindow>()) != nullptr && alert->isShowing(); });
        return alert;
    }

    /** Types a name into the open chooser and presses its action button ("Open" or "Save"). */
    void choose (const juce::String& name, const juce::String& action)
    {
        auto* box = waitForChooser();
        ASSERT_NE (box, nullptr) << "no file chooser came up";
        auto* browser = findIn<juce::FileBrowserComponent> (*box);
        ASSERT_NE (browser, nullptr);
        browser->setFileName (name);
        // The box announces typed text asynchronously, as it does for a person typing.
        auto* button = buttonIn (*box, action);
        ASSERT_NE (button, nullptr);
        ASSERT_TRUE (guitest::pumpUntil ([button] { return button->isEnabled(); })) << "the chooser never took the typed name";
        clickButton (*box, action);
    }

    void cancelChooser()
    {
        auto* box = waitForChooser();
        ASSERT_NE (box, nullptr) << "no file chooser came up";
        clickButton (*box, "Cancel");
    }

    bool chooserGone()
    {
        return guitest::pumpUntil ([] { return findOnDesktop<juce::FileChooserDialogBox>() == nullptr; });
    }

    bool alertGone()
    {
        return guitest::pumpUntil ([] { return findOnDesktop<juce::AlertWindow>() == nullptr; });
    }

    std::vector<double> bandOf (TidewarpAudioProcessor& processor, int slot, int band)
    {
        std::vector<double> values (1024);
        EXPECT_TRUE (processor.copyBandArray (band, slot, values.data()));
        return values;
    }

    std::vector<double> shapePoints (const std::string& text)
    {
        ShapeLibrary::Points points {};
        EXPECT_TRUE (ShapeLibrary::parseShapeText (text, points));
        return { points.begin(), points.end() };
    }

    bool sameBits (const std::vector<double>& a, const std::vector<double>& b)
    {
        return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (double)) == 0;
    }

    struct ShapeOperationsTest : ::testing::Test
    {
        void SetUp() override
        {
            folder().getParentDirectory().deleteRecursively();
            TransportGlobals::setSampleRate (44100.0);
            processor = std::make_unique<TidewarpAudioProcessor>();
            page = std::make_unique<PageStandIn> (*processor, record);
            window = std::make_unique<guitest::TestWindow> (*page);
        }

        void TearDown() override
        {
            window.reset();
            page.reset();
            guitest::pump (20);
            processor.reset();
            EXPECT_FALSE (ShapeOperations::isShapeDialogOpen());
            folder().getParentDirectory().deleteRecursively();
        }

        ShapeOperations& ops() { return page->operations; }

        PageRecord record;
        std::unique_ptr<TidewarpAudioProcessor> processor;
        std::unique_ptr<PageStandIn> page;
        std::unique_ptr<guitest::TestWindow> window;
    };
}

TEST_F (ShapeOperationsTest, LoadingAShapeFillsTheShownBandAndRebuildsTheEditor)
{
    record.slot = 4;   // "M.Band pan", its middle band
    record.band = 1;
    const auto untouched = bandOf (*processor, 4, 0);

    ASSERT_TRUE (ops().loadShape ("init:sine"));
    EXPECT_TRUE (sameBits (bandOf (*processor, 4, 1), shapePoints (getFactoryShapeXml ("sine"))));
    EXPECT_TRUE (sameBits (bandOf (*processor, 4, 0), untouched));
    EXPECT_EQ (record.rebuilds, 1);
    EXPECT_TRUE (record.messages.empty());

    // The sound follows: the band's envelope has taken the new points.
    auto& unit = processor->getEffectUnit (4);
    EXPECT_FALSE (unit.getEnvelope (1).needsRender (unit.getBandArray (1), unit.getTableLength (1)));

    // A user file, by its full path.
    const auto file = shapetest::writeShape ("mine.tidewarpshape", getFactoryShapeXml ("sidechain_short"));
    ASSERT_TRUE (ops().loadShape (pathOf (file)));
    EXPECT_TRUE (sameBits (bandOf (*processor, 4, 1), shapePoints (getFactoryShapeXml ("sidechain_short"))));
    EXPECT_EQ (record.rebuilds, 2);

    // A band the slot does not have, and a factory name outside the set: nothing happens.
    record.slot = 0;
    const auto amp = bandOf (*processor, 0, 0);
    EXPECT_FALSE (ops().loadShape ("init:sine"));
    record.band = 0;
    EXPECT_FALSE (ops().loadShape ("init:saw"));
    EXPECT_TRUE (sameBits (bandOf (*processor, 0, 0), amp));
    EXPECT_EQ (record.rebuilds, 2);
    EXPECT_EQ (record.messages, (std::vector<std::string> (2, ShapeOperations::notLoadedMessage)));
}

TEST_F (ShapeOperationsTest, HostileFilesLeaveTheBandAndTheEditorAlone)
{
    record.slot = 1;
    record.band = 2;
    const auto before = bandOf (*processor, 1, 2);

    for (const auto& hostile : shapetest::hostileFiles())
    {
        SCOPED_TRACE (hostile.what);
        const auto file = folder().getChildFile ("x.tidewarpshape");
        hostile.make (file);

        EXPECT_FALSE (ops().loadShape (pathOf (file)));
        EXPECT_TRUE (sameBits (bandOf (*processor, 1, 2), before));
        EXPECT_EQ (record.rebuilds, 0);
        ASSERT_FALSE (record.messages.empty());
        EXPECT_EQ (record.messages.back(), ShapeOperations::notLoadedMessage);

        folder().deleteRecursively();
        folder().getParentDirectory().getChildFile ("elsewhere.tidewarpshape").deleteFile();
    }
}

TEST_F (ShapeOperationsTest, LoadDialogLoadsTheChosenFileAndAllowsOneDialogAtATime)
{
    const auto file = shapetest::writeShape ("chosen.tidewarpshape", getFactoryShapeXml ("filtershape_2"));
    record.slot = 2;

    ops().showLoadShapeDialog();
    EXPECT_TRUE (ShapeOperations::isShapeDialogOpen());
    auto* box = waitForChooser();
    ASSERT_NE (box, nullptr) << "no file chooser came up";
    EXPECT_EQ (box->getName(), ShapeOperations::loadDialogTitle);

    // A second dialog, of either kind, does not open meanwhile.
    ops().showSaveShapeDialog();
    ops().showLoadShapeDialog();
    guitest::pump (20);
    int boxes = 0;
    for (auto* child : page->getChildren())
        boxes += dynamic_cast<juce::FileChooserDialogBox*> (child) != nullptr ? 1 : 0;
    EXPECT_EQ (boxes, 1);

    choose ("chosen.tidewarpshape", "Open");
    ASSERT_TRUE (guitest::pumpUntil ([&] { return record.rebuilds == 1; })) << "the chosen file never rebuilt the editor";
    EXPECT_TRUE (sameBits (bandOf (*processor, 2, 0), shapePoints (getFactoryShapeXml ("filtershape_2"))));
    EXPECT_FALSE (ShapeOperations::isShapeDialogOpen());
    EXPECT_TRUE (chooserGone());

    // A link the user picks is followed; cancelling loads nothing.
    const auto elsewhere = folder().getParentDirectory().getChildFile ("kept elsewhere.xml");
    shapetest::writeText (elsewhere, getFactoryShapeXml ("sine"));
    ASSERT_EQ (::symlink (pathOf (elsewhere).c_str(), pathOf (folder().getChildFile ("link.tidewarpshape")).c_str()), 0);
    ops().showLoadShapeDialog();
    choose ("link.tidewarpshape", "Open");
    ASSERT_TRUE (guitest::pumpUntil ([&] { return record.rebuilds == 2; })) << "the linked file never rebuilt the editor";
    EXPECT_TRUE (sameBits (bandOf (*processor, 2, 0), shapePoints (getFactoryShapeXml ("sine"))));

    ops().showLoadShapeDialog();
    cancelChooser();
    EXPECT_TRUE (chooserGone());
    EXPECT_FALSE (ShapeOperations::isShapeDialogOpen());
    EXPECT_EQ (record.rebuilds, 2);
    EXPECT_EQ (record.refreshes, 0);
}

TEST_F (ShapeOperationsTest, SaveDialogAppendsTheExtensionAndAlwaysRefreshesTheStrip)
{
    record.slot = 3;
    ASSERT_TRUE (ops().loadShape ("init:sidechain_long"));

    ops().showSaveShapeDialog();
    auto* box = waitForChooser();
    ASSERT_NE (box, nullptr) << "no file chooser came up";
    EXPECT_EQ (box->getName(), "Save Tidewarp shape");
    EXPECT_TRUE (folder().isDirectory()) << "the dialog creates the folder";

    choose ("mine", "Save");
    ASSERT_TRUE (guitest::pumpUntil ([&] { return record.refreshes == 1; })) << "the strip was never refreshed after the save";
    const auto saved = folder().getChildFile ("mine.tidewarpshape");
    ASSERT_TRUE (saved.existsAsFile());
    EXPECT_FALSE (folder().getChildFile ("mine").exists());
    EXPECT_EQ (saved.loadFileAsString().toStdString(), processor->getShapeXml (3, 0));
    EXPECT_EQ (ShapeLibrary::listShapeFiles(), (std::vector<std::string> { pathOf (saved) }));
    EXPECT_FALSE (ShapeOperations::isShapeDialogOpen());
    EXPECT_TRUE (record.messages.empty());

    // The saved file loads back into another band.
    record.slot = 1;
    record.band = 2;
    ASSERT_TRUE (ops().loadShape (pathOf (saved)));
    EXPECT_TRUE (sameBits (bandOf (*processor, 1, 2), bandOf (*processor, 3, 0)));

    // Cancelled: nothing written, the strip refreshed all the same.
    ops().showSaveShapeDialog();
    cancelChooser();
    ASSERT_TRUE (guitest::pumpUntil ([&] { return record.refreshes == 2; })) << "the strip was never refreshed after the cancelled save";
    EXPECT_FALSE (ShapeOperations::isShapeDialogOpen());
    EXPECT_EQ (folder().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 1);
}

TEST_F (ShapeOperationsTest, ReplacingAFileAsksFirst)
{
    const std::string oldText = "old contents";
    const auto old = shapetest::writeShape ("old.tidewarpshape", oldText);
    ASSERT_TRUE (ops().loadShape ("init:sine"));
    const auto newText = processor->getShapeXml (0, 0);

    struct Case
    {
        const char* typed;
        const char* answer;
        bool replaced;
    };
    // The chooser's own warning for the full name, ours for the name we complete.
    const Case cases[] = { { "old.tidewarpshape", "Cancel", false }, { "old", "Cancel", false },
                           { "old.tidewarpshape", "Overwrite", true }, { "old", "Overwrite", true } };

    int refreshes = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.typed) + " / " + c.answer);
        old.replaceWithText (oldText);

        ops().showSaveShapeDialog();
        choose (c.typed, "Save");
        auto* alert = waitForAlert();
        ASSERT_NE (alert, nullptr) << "no question came up";
        EXPECT_EQ (alert->getName(), "File already exists");
        EXPECT_EQ (old.loadFileAsString().toStdString(), oldText) << "nothing written before the answer";
        EXPECT_TRUE (ShapeOperations::isShapeDialogOpen());
        clickButton (*alert, c.answer);
        EXPECT_TRUE (alertGone());

        // The chooser's own warning, answered "Cancel", goes back to the chooser.
        if (! c.replaced && juce::String (c.typed) != "old")
            cancelChooser();
        ++refreshes;   // the dialog ends once, whatever the answer

        ASSERT_TRUE (guitest::pumpUntil ([&] { return record.refreshes == refreshes; })) << "the strip was never refreshed after the dialog";
        EXPECT_TRUE (chooserGone());
        EXPECT_FALSE (ShapeOperations::isShapeDialogOpen());
        EXPECT_EQ (old.loadFileAsString().toStdString(), c.replaced ? newText : oldText);
    }
}

TEST_F (ShapeOperationsTest, AFailedSaveKeepsTheOldFileAndSaysSo)
{
    const std::string oldText = "old contents";
    const auto old = shapetest::writeShape ("old.tidewarpshape", oldText);

    // The disk takes no more bytes while the dialog is open (a file size limit fails the
    // write for root too).
    struct rlimit previous {};
    ::getrlimit (RLIMIT_FSIZE, &previous);
    auto* previousHandler = std::signal (SIGXFSZ, SIG_IGN);

    ops().showSaveShapeDialog();
    choose ("old.tidewarpshape", "Save");
    auto* alert = waitForAlert();
    ASSERT_NE (alert, nullptr) << "no question came up";
    struct rlimit small = previous;
    small.rlim_cur = 16;
    ::setrlimit (RLIMIT_FSIZE, &small);
    clickButton (*alert, "Overwrite");
    const bool refreshed = guitest::pumpUntil ([&] { return record.refreshes == 1; });
    ::setrlimit (RLIMIT_FSIZE, &previous);
    std::signal (SIGXFSZ, previousHandler);

    ASSERT_TRUE (refreshed) << "the strip was never refreshed after the failed save";
    EXPECT_EQ (old.loadFileAsString().toStdString(), oldText);
    EXPECT_EQ (record.messages, (std::vector<std::string> { ShapeOperations::notSavedMessage }));
    EXPECT_EQ (folder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "no temporary file left";

    // The folder vanishes while the dialog is open.
    ops().showSaveShapeDialog();
    ASSERT_NE (waitForChooser(), nullptr) << "no file chooser came up";
    ASSERT_TRUE (folder().deleteRecursively());
    choose ("lost", "Save");
    ASSERT_TRUE (guitest::pumpUntil ([&] { return record.refreshes == 2; })) << "the strip was never refreshed after the save into the lost folder";
    EXPECT_EQ (record.messages.size(), 2u);
    EXPECT_FALSE (folder().exists());
    EXPECT_FALSE (ShapeOperations::isShapeDialogOpen());
}

TEST_F (ShapeOperationsTest, ClosingThePageWhileADialogIsOpenAnswersNothing)
{
    shapetest::writeShape ("old.tidewarpshape", "old contents");

    // The chooser open, then the page goes.
    page->operations.showSaveShapeDialog();
    ASSERT_NE (waitForChooser(), nullptr) << "no file chooser came up";
    window.reset();
    page.reset();
    EXPECT_FALSE (ShapeOperations::isShapeDialogOpen());
    EXPECT_TRUE (chooserGone());

    // Our own question open, then the page goes.
    page = std::make_unique<PageStandIn> (*processor, record);
    window = std::make_unique<guitest::TestWindow> (*page);
    ops().showSaveShapeDialog();
    choose ("old", "Save");
    ASSERT_NE (waitForAlert(), nullptr) << "no question came up";
    window.reset();
    page.reset();
    EXPECT_FALSE (ShapeOperations::isShapeDialogOpen());
    EXPECT_TRUE (alertGone());
    guitest::pump (50);

    EXPECT_EQ (record.refreshes, 0);
    EXPECT_TRUE (record.messages.empty());
    EXPECT_EQ (shapetest::folder().getChildFile ("old.tidewarpshape").loadFileAsString(), "old contents");

    // The next page opens dialogs again.
    page = std::make_unique<PageStandIn> (*processor, record);
    window = std::make_unique<guitest::TestWindow> (*page);
    ops().showLoadShapeDialog();
    EXPECT_TRUE (ShapeOperations::isShapeDialogOpen());
    cancelChooser();
    EXPECT_TRUE (chooserGone());
}

TEST_F (ShapeOperationsTest, DeleteRemovesOnlyShapeFilesAndRefreshesTheStripEveryTime)
{
    const auto text = getFactoryShapeXml ("sine");
    const auto file = shapetest::writeShape ("gone.tidewarpshape", text);
    const auto outside = folder().getParentDirectory().getChildFile ("outside.tidewarpshape");
    shapetest::writeText (outside, text);

    EXPECT_TRUE (ops().deleteShapeFile (pathOf (file)));
    EXPECT_FALSE (file.exists());
    EXPECT_FALSE (ops().deleteShapeFile ("init:sine"));
    EXPECT_FALSE (ops().deleteShapeFile (pathOf (folder()) + "/../outside.tidewarpshape"));
    EXPECT_FALSE (ops().deleteShapeFile (pathOf (folder())));
    EXPECT_TRUE (outside.existsAsFile());
    EXPECT_TRUE (folder().isDirectory());
    EXPECT_EQ (record.refreshes, 4);
    EXPECT_TRUE (ops().getShapeFiles().empty());
    EXPECT_TRUE (record.messages.empty()) << "a path that is no shape file is refused silently";

    // A trash the file cannot be moved into: the file stays, and the read-out says so.
    const auto trash = juce::File (juce::String::fromUTF8 (std::getenv ("XDG_DATA_HOME"))).getChildFile ("Trash");
    ASSERT_TRUE (trash.createDirectory());
    ASSERT_TRUE (juce::File ("/dev/null").createSymbolicLink (trash.getChildFile ("files"), true));
    const auto kept = shapetest::writeShape ("kept.tidewarpshape", text);
    EXPECT_FALSE (ops().deleteShapeFile (pathOf (kept)));
    trash.deleteRecursively();
    EXPECT_EQ (kept.loadFileAsString().toStdString(), text);
    EXPECT_EQ (record.messages, (std::vector<std::string> { ShapeOperations::notDeletedMessage }));
    EXPECT_EQ (record.refreshes, 5);
}

//==============================================================================
namespace
{
    /** The editor with native dialogs, where the native dialog is a stand-in zenity: it
        records its process id, working folder and arguments (and its id in a list of runs),
        then answers as STANDIN_ANSWER says: a path (chosen), "cancel" (exit 1), "hang"
        (stays open) or "window" (stays open with a window of its own up, as zenity does, and
        records the window). The host's working folder is a folder of its own.

        The PATH holds only the stand-in's folder, with a link to `which` (JUCE asks it whether
        zenity or kdialog is there): a stand-in first on a longer PATH hides nothing, since a
        zenity that cannot start makes the search go on to whatever the machine has further on. */
    struct NativeShapeDialogTest : ::testing::Test
    {
        void SetUp() override
        {
            folder().getParentDirectory().deleteRecursively();
            TransportGlobals::setSampleRate (44100.0);

            const juce::File home ("~");
            bin = home.getChildFile ("standin-bin");
            recordFile = home.getChildFile ("zenity-record");
            hostFolder = home.getChildFile ("host folder");
            ASSERT_TRUE (bin.createDirectory());
            ASSERT_TRUE (hostFolder.createDirectory());
            writeStandIn (true);

            previousPath = std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "";
            const auto which = programOnPath ("which");
            ASSERT_TRUE (which.existsAsFile()) << "no which on " << previousPath;
            ASSERT_TRUE (which.createSymbolicLink (bin.getChildFile ("which"), true));
            ::setenv ("PATH", bin.getFullPathName().toRawUTF8(), 1);
            ::setenv ("STANDIN_PATH", previousPath.c_str(), 1);   // the stand-in's own tools
            ::setenv ("STANDIN_RECORD", recordFile.getFullPathName().toRawUTF8(), 1);
            ::setenv ("STANDIN_WINDOW_PROGRAM", TIDEWARP_DIALOG_STANDIN, 1);
            ::unsetenv ("KDE_FULL_SESSION");
            previousFolder = juce::File::getCurrentWorkingDirectory();
            ASSERT_TRUE (hostFolder.setAsCurrentWorkingDirectory());
            ASSERT_TRUE (juce::FileChooser::isPlatformDialogAvailable()) << "the stand-in is not found";

            processor = std::make_unique<TidewarpAudioProcessor>();
            openEditor();
        }

        void TearDown() override
        {
            editor.reset();
            guitest::pump (20);
            processor.reset();
            ::setenv ("PATH", previousPath.c_str(), 1);
            previousFolder.setAsCurrentWorkingDirectory();
            EXPECT_FALSE (ShapeOperations::isShapeDialogOpen());
            folder().getParentDirectory().deleteRecursively();
        }

        void openEditor()
        {
            editor.reset (dynamic_cast<TidewarpAudioProcessorEditor*> (processor->createEditor()));
            ASSERT_NE (editor, nullptr);
            editor->addToDesktop (0);
            editor->setVisible (true);
            guitest::pump();
        }

        /** A zenity that runs, or one that cannot be started (its interpreter is missing). */
        void writeStandIn (bool starts)
        {
            const auto script = bin.getChildFile ("zenity");
            ASSERT_TRUE (script.replaceWithText (starts ? juce::String (
                "#!/bin/sh\n"
                "PATH=\"$STANDIN_PATH\"\n"
                "{ echo \"pid=$$\"; echo \"cwd=$(pwd -P)\"; for a in \"$@\"; do echo \"arg=$a\"; done; } > \"$STANDIN_RECORD.part\"\n"
                "mv \"$STANDIN_RECORD.part\" \"$STANDIN_RECORD\"\n"
                "echo \"$$\" >> \"$STANDIN_RECORD.runs\"\n"
                "case \"$STANDIN_ANSWER\" in\n"
                "  cancel) exit 1 ;;\n"
                "  hang) exec sleep 600 ;;\n"
                "  window) exec \"$STANDIN_WINDOW_PROGRAM\" \"$STANDIN_RECORD.window\" \"$@\" ;;\n"
                "  *) printf '%s\\n' \"$STANDIN_ANSWER\" ;;\n"
                "esac\n") : juce::String ("#!/nonexistent/interpreter\n"), false, false, "\n"));
            ASSERT_EQ (::chmod (script.getFullPathName().toRawUTF8(), 0755), 0);
        }

        /** The program of that name on the PATH this process was given. */
        juce::File programOnPath (const juce::String& name) const
        {
            for (const auto& entry : juce::StringArray::fromTokens (juce::String (previousPath), ":", ""))
                if (juce::File::isAbsolutePath (entry))
                    if (const auto candidate = juce::File (entry).getChildFile (name);
                        candidate.existsAsFile() && ::access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
                        return candidate;
            return {};
        }

        /** Chooses the item of the spline editor's background menu, as a click on it would. */
        void chooseMenuItem (const juce::String& text)
        {
            auto* spline = editor->getMainPage()->getSplineEditor();
            ASSERT_NE (spline, nullptr);
            const auto menu = spline->createBackgroundMenu();
            int id = 0;
            for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
                if (it.getItem().text == text)
                    id = it.getItem().itemID;
            ASSERT_NE (id, 0) << text;
            SplineOscillatorEditor::menuItemChosen (id, spline);
        }

        /** The recorded lines of the stand-in's last run ("pid=", "cwd=", one "arg=" each). */
        juce::StringArray recorded() const
        {
            juce::StringArray lines;
            lines.addLines (recordFile.loadFileAsString());
            lines.removeEmptyStrings();
            return lines;
        }

        static juce::String valueOf (const juce::StringArray& lines, const juce::String& prefix)
        {
            for (const auto& line : lines)
                if (line.startsWith (prefix))
                    return line.substring (prefix.length());
            return {};
        }

        juce::File bin, recordFile, hostFolder, previousFolder;
        std::string previousPath;
        std::unique_ptr<TidewarpAudioProcessor> processor;
        std::unique_ptr<TidewarpAudioProcessorEditor> editor;
    };
}

TEST_F (NativeShapeDialogTest, DialogsLeaveTheHostsWorkingFolderAndNeverOfferTheFoldersName)
{
    const auto sineFile = shapetest::writeShape ("chosen.tidewarpshape", getFactoryShapeXml ("sine"));
    const auto savedFile = folder().getChildFile ("saved.tidewarpshape");
    const auto sine = shapePoints (getFactoryShapeXml ("sine"));
    ASSERT_FALSE (sameBits (bandOf (*processor, 0, 0), sine));

    enum class Answer { chosen, cancelled, failedToStart };
    struct Case
    {
        const char* item;
        Answer answer;
        juce::File chosen;
    };
    const Case cases[] = {
        { "Load shape", Answer::cancelled, {} },
        { "Load shape", Answer::failedToStart, {} },
        { "Load shape", Answer::chosen, sineFile },
        { "Save shape", Answer::cancelled, {} },
        { "Save shape", Answer::failedToStart, {} },
        { "Save shape", Answer::chosen, savedFile },
    };

    char resolved[PATH_MAX] = {};
    ASSERT_NE (::realpath (pathOf (folder()).c_str(), resolved), nullptr);
    const juce::File shapesFolder (juce::String::fromUTF8 (resolved));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.item) + " " + juce::String ((int) c.answer));
        writeStandIn (c.answer != Answer::failedToStart);
        ::setenv ("STANDIN_ANSWER", c.answer == Answer::chosen ? c.chosen.getFullPathName().toRawUTF8() : "cancel", 1);
        recordFile.deleteFile();

        chooseMenuItem (c.item);
        EXPECT_EQ (ShapeOperations::isShapeDialogOpen(), c.answer != Answer::failedToStart) << "ends at once when it cannot start";
        EXPECT_EQ (juce::File::getCurrentWorkingDirectory(), hostFolder) << "right after the dialog opened";
        ASSERT_TRUE (guitest::pumpUntil ([] { return ! ShapeOperations::isShapeDialogOpen(); })) << "the dialog never ended";
        EXPECT_EQ (juce::File::getCurrentWorkingDirectory(), hostFolder) << "after the dialog";

        if (c.answer == Answer::failedToStart)
        {
            EXPECT_FALSE (recordFile.exists());
            continue;
        }

        // It started in the shapes folder; a save offers a shape's name, never the folder's.
        const auto lines = recorded();
        EXPECT_EQ (juce::File (valueOf (lines, "cwd=")), shapesFolder) << lines.joinIntoString ("|");
        const bool saves = lines.contains ("arg=--save");
        EXPECT_EQ (saves, juce::String (c.item) == "Save shape");
        if (saves)
        {
            EXPECT_EQ (valueOf (lines, "arg=--filename="), "Untitled.tidewarpshape");
        }
        else
        {
            // The folder itself, so that the dialog starts there and offers no name.
            const auto given = valueOf (lines, "arg=--filename=");
            EXPECT_TRUE (given.endsWith ("/")) << given;
            EXPECT_EQ (juce::File (given), folder());
        }
    }

    // What was chosen happened.
    EXPECT_TRUE (sameBits (bandOf (*processor, 0, 0), sine));
    EXPECT_EQ (savedFile.loadFileAsString().toStdString(), processor->getShapeXml (0, 0));
}

TEST_F (NativeShapeDialogTest, ClosingTheEditorWhileADialogIsOpenLeavesNoZombie)
{
    ::setenv ("STANDIN_ANSWER", "hang", 1);
    recordFile.deleteFile();
    chooseMenuItem ("Save shape");
    ASSERT_TRUE (guitest::pumpUntil ([this] { return recordFile.existsAsFile(); })) << "the dialog's program never started";
    const int pid = valueOf (recorded(), "pid=").getIntValue();
    ASSERT_GT (pid, 0);
    ASSERT_NE (childprobe::stateOfChild (pid), 0) << "the dialog is a child of the host";

    editor.reset();   // the host closes the window mid-dialog
    EXPECT_FALSE (ShapeOperations::isShapeDialogOpen());
    EXPECT_EQ (juce::File::getCurrentWorkingDirectory(), hostFolder);

    // Collected off the message thread, which is not pumped meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (childprobe::stateOfChild (pid) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    EXPECT_EQ (childprobe::stateOfChild (pid), 0) << "left as a zombie";

    // The next editor opens dialogs again.
    openEditor();
    ::setenv ("STANDIN_ANSWER", "cancel", 1);
    chooseMenuItem ("Load shape");
    EXPECT_TRUE (guitest::pumpUntil ([] { return ! ShapeOperations::isShapeDialogOpen(); })) << "the next editor's dialog never ended";
}

#if JUCE_LINUX
namespace
{
    using juce::X11Symbols;

    ::Display* juceDisplay() { return juce::XWindowSystem::getInstance()->getDisplay(); }

    ::Window rootWindow (::Display* d) { return X11Symbols::getInstance()->xRootWindow (d, X11Symbols::getInstance()->xDefaultScreen (d)); }

    /** The window a window's WM_TRANSIENT_FOR names, 0 for none. */
    ::Window transientFor (::Window w)
    {
        juce::XWindowSystemUtilities::ScopedXLock xLock;
        auto* d = juceDisplay();
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        ::Window parent = 0;
        if (X11Symbols::getInstance()->xGetWindowProperty (d, w, XA_WM_TRANSIENT_FOR, 0, 1, False, XA_WINDOW, &type, &format,
                                                           &count, &remaining, &data) == Success
            && data != nullptr && count == 1)
            parent = (::Window) *reinterpret_cast<unsigned long*> (data);
        if (data != nullptr)
            X11Symbols::getInstance()->xFree (data);
        return parent;
    }

    /** Whether `upper` lies over `lower` among the root window's children (the top-levels
        of a screen without a window manager, bottom first). */
    bool liesOver (::Window upper, ::Window lower)
    {
        juce::XWindowSystemUtilities::ScopedXLock xLock;
        auto* d = juceDisplay();
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        int upperAt = -1, lowerAt = -1;
        if (X11Symbols::getInstance()->xQueryTree (d, rootWindow (d), &root, &parent, &children, &count) != 0 && children != nullptr)
        {
            for (unsigned int i = 0; i < count; ++i)
            {
                upperAt = children[i] == upper ? (int) i : upperAt;
                lowerAt = children[i] == lower ? (int) i : lowerAt;
            }
            X11Symbols::getInstance()->xFree (children);
        }
        return upperAt >= 0 && lowerAt >= 0 && upperAt > lowerAt;
    }

    void raise (::Window w)
    {
        juce::XWindowSystemUtilities::ScopedXLock xLock;
        X11Symbols::getInstance()->xMapRaised (juceDisplay(), w);
        X11Symbols::getInstance()->xSync (juceDisplay(), False);
    }

    /** What a window manager hears on the root window: the windows that clients asked it to
        activate (_NET_ACTIVE_WINDOW), on a connection of its own. */
    struct ActivationListener
    {
        ActivationListener()
        {
            auto* x = X11Symbols::getInstance();
            d = x->xOpenDisplay (nullptr);
            if (d != nullptr)
            {
                activeWindow = x->xInternAtom (d, "_NET_ACTIVE_WINDOW", False);
                x->xSelectInput (d, rootWindow (d), SubstructureNotifyMask);
                x->xSync (d, False);
            }
        }

        ~ActivationListener()
        {
            if (d != nullptr)
                X11Symbols::getInstance()->xCloseDisplay (d);
        }

        /** The windows asked for since the last call at the time of a user's action: by the
            application acting on the user's request, or by a pager, with the time of the
            action (a request without one is one the window manager may leave inactive). */
        std::vector<::Window> take()
        {
            std::vector<::Window> asked;
            auto* x = X11Symbols::getInstance();
            while (d != nullptr && x->xPending (d) > 0)
            {
                XEvent event {};
                x->xNextEvent (d, &event);
                if (event.type == ClientMessage && event.xclient.message_type == activeWindow
                    && (event.xclient.data.l[0] == 1 || event.xclient.data.l[0] == 2) && event.xclient.data.l[1] != CurrentTime)
                    asked.push_back (event.xclient.window);
            }
            return asked;
        }

        ::Display* d = nullptr;
        Atom activeWindow = 0;
    };
}

// The dialog's program names the host's top-level window as its parent, and its window is
// held over it even where the program leaves it without a parent (zenity's file dialog
// does); asked for again, by either menu item, the open dialog comes to the front and no
// second one starts.
TEST_F (NativeShapeDialogTest, TheDialogIsHeldOverTheHostsWindowAndComesToTheFrontWhenAskedForAgain)
{
    const auto untouched = bandOf (*processor, 0, 0);

    // The editor inside a window of the host's, as a host shows it.
    editor->removeFromDesktop();
    juce::Component hostWindow;
    hostWindow.setSize (820, 700);
    hostWindow.addToDesktop (0);
    hostWindow.setVisible (true);
    const juce::ScopeGuard editorGoesFirst { [this] { editor.reset(); } };
    editor->addToDesktop (0, hostWindow.getPeer()->getNativeHandle());
    editor->setVisible (true);
    guitest::pump();
    const auto host = (::Window) (juce::pointer_sized_uint) hostWindow.getPeer()->getNativeHandle();
    ASSERT_NE (host, (::Window) (juce::pointer_sized_uint) editor->getPeer()->getNativeHandle());

    ::setenv ("STANDIN_ANSWER", "window", 1);
    const auto windowRecord = recordFile.getSiblingFile (recordFile.getFileName() + ".window");
    const auto runs = recordFile.getSiblingFile (recordFile.getFileName() + ".runs");
    windowRecord.deleteFile();
    runs.deleteFile();
    chooseMenuItem ("Load shape");
    ASSERT_TRUE (guitest::pumpUntil ([&] { return windowRecord.existsAsFile(); })) << "the dialog's window never came up";
    juce::StringArray windowLines;
    windowLines.addLines (windowRecord.loadFileAsString());
    const auto standIn = (::Window) valueOf (windowLines, "window=").getLargeIntValue();
    ASSERT_NE (standIn, (::Window) 0);

    EXPECT_TRUE (recorded().contains ("arg=--attach=" + juce::String ((juce::uint64) host))) << recorded().joinIntoString ("|");
    EXPECT_TRUE (guitest::pumpUntil ([&] { return transientFor (standIn) == host; })) << "the dialog is not held over the host's window";

    ActivationListener windowManager;
    ASSERT_NE (windowManager.d, nullptr);
    for (const char* item : { "Load shape", "Save shape" })
    {
        SCOPED_TRACE (item);
        raise (host);   // a click on the host's window, as a window manager raises it
        ASSERT_TRUE (liesOver (host, standIn));
        windowManager.take();

        chooseMenuItem (item);
        EXPECT_TRUE (guitest::pumpUntil ([&] { return liesOver (standIn, host); })) << "the dialog stayed behind";
        std::vector<::Window> asked;
        EXPECT_TRUE (guitest::pumpUntil ([&] {
            for (auto w : windowManager.take())
                asked.push_back (w);
            return ! asked.empty();
        })) << "the window manager is asked to activate nothing";
        EXPECT_EQ (asked, std::vector<::Window> { standIn }) << "the window manager is not asked to activate it";
        EXPECT_TRUE (ShapeOperations::isShapeDialogOpen());
    }
    juce::StringArray started;
    started.addLines (runs.loadFileAsString());
    started.removeEmptyStrings();
    EXPECT_EQ (started.size(), 1) << "a second dialog started";

    // Closed by the user: the dialog ends, nothing is loaded.
    const int pid = valueOf (recorded(), "pid=").getIntValue();
    ASSERT_GT (pid, 0);
    ::kill (pid, SIGTERM);
    EXPECT_TRUE (guitest::pumpUntil ([] { return ! ShapeOperations::isShapeDialogOpen(); })) << "the dialog closed by the user never ended";
    EXPECT_TRUE (sameBits (bandOf (*processor, 0, 0), untouched)) << "something was loaded";
}
#endif
