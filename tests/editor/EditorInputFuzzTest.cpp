// Random mouse and key events on the whole editor, for every slot, from several seeds:
// moves, clicks and double clicks with any buttons and modifiers, drags from one place
// (often a control) to another (often another control, sometimes outside the window),
// wheel turns and key presses, at positions inside and outside the window. Menus that
// open get a few events of their own (so items are chosen now and then) and are then
// dismissed; shape dialogs are JUCE's own, get the same treatment and are closed. The
// settings menu's link opens nothing here.
//
// After each slot's run, and after the editor closes, every band point array must be one
// the engine renders and no parameter may hold a non-number. A crash or a hang (a modal
// loop, a wait that never ends) shows as the test failing or timing out. Both sanitizer
// builds run these. TIDEWARP_STRESS_SCALE multiplies the rounds of each seed.

#include "editor/ShapeOperations.h"
#include "editor/TheGui.h"
#include "editor/TidewarpAudioProcessorEditor.h"
#include "engine/TidewarpAudioProcessor.h"
#include "services/NetworkEndpoints.h"
#include "widgets/FenkTextMultiButton.h"
#include "widgets/ShapeLibrary.h"

#include "support/EditorStressSupport.h"
#include "support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{
    constexpr int eventsPerSlot = 60;

    juce::File settingsFile() { return PropertyProxy::settingsFileFor ("Tidewarp"); }

    bool anythingModal() { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }

    /** Dismisses the open menus and closes the open dialogs (their answer: cancelled), then
        waits until JUCE has let go of their modal state and the shape dialog has ended. */
    bool closeEverything()
    {
        juce::PopupMenu::dismissAllActiveMenus();
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        return guitest::pumpUntil ([] { return ! anythingModal() && ! ShapeOperations::isShapeDialogOpen(); });
    }

    /** Draws events for one open editor. Positions are in the editor's window, whatever
        size it has at the moment (the menu may have changed it). */
    class EventFuzzer
    {
    public:
        EventFuzzer (TidewarpAudioProcessorEditor& e, unsigned seed) : editor (e), mouse (e), random (seed) {}

        /** One event, then whatever it set off (menus, dialogs) for a moment. */
        void step()
        {
            switch (pick (12))
            {
                case 0: mouse.move (anywhere()); break;
                case 1: case 2: mouse.click (somewhere(), buttonsAndModifiers()); break;
                case 3: mouse.doubleClick (somewhere()); break;
                case 4: case 5: case 6:
                    mouse.dragFromTo (somewhere(), pick (4) == 0 ? anywhere() : somewhere(), 1 + pick (8),
                                      buttonsAndModifiers());
                    break;
                case 7: mouse.wheel (somewhere(), (float) (pick (5) - 2) * 0.25f); break;
                case 8: case 9: key(); break;
                case 10: mouse.leave(); break;
                default: mouse.rightClick (somewhere()); break;
            }

            guitest::pump (pick (4) == 0 ? pick (25) : 0);   // now and then long enough for a tick
            if (anythingModal())
                playWithModalWindows();
        }

    private:
        int pick (int n) { return (int) (random() % (unsigned) n); }

        /** Inside the window, or up to 60 pixels beyond any edge. */
        juce::Point<float> anywhere()
        {
            const float w = (float) editor.getWidth(), h = (float) editor.getHeight();
            std::uniform_real_distribution<float> x (-60.0f, w + 60.0f), y (-60.0f, h + 60.0f);
            return { x (random), y (random) };
        }

        /** Mostly inside one of the page's components (so small controls get their share),
            else anywhere in or near the window. */
        juce::Point<float> somewhere()
        {
            auto* page = editor.getMainPage();
            if (page == nullptr || pick (3) == 0)
                return anywhere();

            std::vector<juce::Component*> targets;
            collectShowing (*page, targets);
            if (targets.empty())
                return anywhere();

            auto* target = targets[(size_t) pick ((int) targets.size())];
            const auto area = editor.getLocalArea (target, target->getLocalBounds()).toFloat();
            std::uniform_real_distribution<float> u (0.0f, 1.0f);
            return { area.getX() + area.getWidth() * u (random), area.getY() + area.getHeight() * u (random) };
        }

        static void collectShowing (juce::Component& parent, std::vector<juce::Component*>& found)
        {
            for (auto* child : parent.getChildren())
                if (child->isShowing() && child->getWidth() > 0 && child->getHeight() > 0)
                {
                    found.push_back (child);
                    collectShowing (*child, found);
                }
        }

        juce::ModifierKeys buttonsAndModifiers()
        {
            static constexpr int buttons[] = { juce::ModifierKeys::leftButtonModifier, juce::ModifierKeys::leftButtonModifier,
                                               juce::ModifierKeys::rightButtonModifier, juce::ModifierKeys::middleButtonModifier };
            int flags = buttons[pick (4)];
            for (int modifier : { juce::ModifierKeys::shiftModifier, juce::ModifierKeys::ctrlModifier,
                                  juce::ModifierKeys::altModifier })
                if (pick (5) == 0)
                    flags |= modifier;
            return juce::ModifierKeys (flags);
        }

        void key()
        {
            static const int codes[] = { juce::KeyPress::backspaceKey, juce::KeyPress::deleteKey, juce::KeyPress::returnKey,
                                         juce::KeyPress::escapeKey,    juce::KeyPress::spaceKey,  juce::KeyPress::tabKey,
                                         juce::KeyPress::leftKey,      juce::KeyPress::rightKey,  juce::KeyPress::upKey,
                                         juce::KeyPress::downKey,      'a', 'z', '1', '.', '/' };
            const int code = codes[pick ((int) std::size (codes))];
            int mods = 0;
            for (int modifier : { juce::ModifierKeys::shiftModifier, juce::ModifierKeys::ctrlModifier,
                                  juce::ModifierKeys::altModifier })
                if (pick (4) == 0)
                    mods |= modifier;
            const auto character = (code >= ' ' && code < 127) ? (juce::juce_wchar) code : (juce::juce_wchar) 0;
            guitest::pressKey (editor, juce::KeyPress (code, juce::ModifierKeys (mods), character));
        }

        /** The keys that walk a menu and choose from it. */
        void menuKey()
        {
            static const int codes[] = { juce::KeyPress::downKey, juce::KeyPress::downKey, juce::KeyPress::downKey,
                                         juce::KeyPress::upKey, juce::KeyPress::rightKey, juce::KeyPress::returnKey };
            guitest::pressKey (editor, juce::KeyPress (codes[pick ((int) std::size (codes))]));
        }

        /** A few events for an open menu or dialog (an item may get chosen, a dialog may be
            answered), then everything still open is closed. */
        void playWithModalWindows()
        {
            for (int i = pick (6); i > 0 && anythingModal(); --i)
            {
                const int what = pick (4);
                if (what == 0)
                    key();
                else if (what == 1)
                    mouse.click (somewhere());
                else
                    menuKey();
                guitest::pump();
            }

            closeEverything();
        }

        TidewarpAudioProcessorEditor& editor;
        guitest::Mouse mouse;
        std::mt19937 random;
    };

    struct EditorInputFuzz : ::testing::TestWithParam<unsigned>
    {
        void SetUp() override { forgetUserFiles(); }
        void TearDown() override { forgetUserFiles(); }

        // Shapes the fuzz may have saved through a dialog and the settings it changed stay
        // with this test.
        static void forgetUserFiles()
        {
            ShapeLibrary::getShapesFolder().deleteRecursively();
            settingsFile().deleteFile();
        }
    };
}

TEST_P (EditorInputFuzz, RandomEventsOnEverySlotLeaveRenderablePointsAndFiniteParameters)
{
    TidewarpAudioProcessor processor;
    processor.prepareToPlay (44100.0, 512);
    std::vector<std::string> openedAddresses;

    const int rounds = editorstress::stressScale();
    for (int round = 0; round < rounds; ++round)
        for (int slot = 0; slot < numEffectSlots; ++slot)
        {
            const unsigned seed = GetParam() * 1000003u + (unsigned) (round * numEffectSlots + slot);
            const std::string what = "seed " + std::to_string (seed) + ", slot " + std::to_string (slot);
            SCOPED_TRACE (what);

            auto editor = editorstress::openEditorOnDesktop (processor);
            ASSERT_NE (editor, nullptr);
            auto* page = editor->getMainPage();
            ASSERT_NE (page, nullptr);

            // No native dialog and no browser: JUCE's own dialogs are closed by the fuzzer,
            // and the link only records its address.
            page->getShapeOperations().setUseNativeDialogs (false);
            page->openWebPage = [&openedAddresses] (const std::string& address) { openedAddresses.push_back (address); };

            page->getEffectSelector()->setSelectedIndex (slot);
            page->onEffectSelected();
            guitest::pump (10);

            EventFuzzer fuzzer (*editor, seed);
            for (int i = 0; i < eventsPerSlot; ++i)
                fuzzer.step();

            ASSERT_TRUE (closeEverything()) << "a menu or a dialog never closed";
            guitest::pump (120);   // a tick of the page's timer

            editorstress::expectBandArraysRender (processor, what + ", editor open");
            editorstress::expectParametersFinite (processor, what);

            editor.reset();
            guitest::pump();
            editorstress::expectBandArraysRender (processor, what + ", editor closed");
            editorstress::expectParametersFinite (processor, what + ", editor closed");
        }

    // Whatever the events chose, nothing but our own address went to the opener.
    for (const auto& address : openedAddresses)
        EXPECT_EQ (address, NetworkEndpoints::makerWebsite);
}

INSTANTIATE_TEST_SUITE_P (Seeds, EditorInputFuzz, ::testing::Values (1u, 2u, 3u));
