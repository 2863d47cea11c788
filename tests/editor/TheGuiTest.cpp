/*
 * Drives the plugin's main page through a real editor window on the desktop. Mouse clicks, drags
 * and key presses land at page coordinates, and the tests check both what the page shows and what
 * reaches the processor. A fixture resets the process-wide transport and settings, builds a fresh
 * processor, and opens editors on demand through OpenEditor, which owns the editor and a test
 * mouse. The page's timer tick is called by hand, so host-side changes such as state loads and
 * parameter writes from other threads show only after an explicit tick. Sound cases run twice from
 * fresh processors and compare the rendered blocks byte for byte.
 */
#include "editor/TheGui.h"

#include "editor/TidewarpAudioProcessorEditor.h"
#include "engine/PluginState.h"
#include "engine/TidewarpAudioProcessor.h"
#include "engine/TransportGlobals.h"
#include "services/BasicNetworkThread.h"
#include "services/CheckVersionOnlineThread.h"
#include "services/ComponentRepaintTimer.h"
#include "widgets/ComponentReflector.h"
#include "widgets/FenkJuceKnob.h"
#include "widgets/FenkTextButton.h"
#include "widgets/FenkTextMultiButton.h"
#include "widgets/MultiBandComponent.h"
#include "widgets/MultiChoice.h"
#include "widgets/SplineOscillatorEditor.h"
#include "widgets/SplinePoint.h"

#include "services/LoopbackHttpServer.h"
#include "support/GuiTestSupport.h"
#include "support/ShapeTestSupport.h"
#include "widgets/SplineTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

// Silences deprecation warnings for the whole file and pairs with the end macro at the bottom. The
// processor calls used throughout, such as setParameter and getParameter, are deprecated in JUCE.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

namespace
{
    // The settings file is looked up under the "Tidewarp" name. The tests delete its parent
    // directory, not just the file, so each test starts with no saved settings and the defaults
    // apply.
    juce::File settingsFile() { return PropertyProxy::settingsFileFor ("Tidewarp"); }

    /** What the host hears from the processor. */
    struct HostEars : juce::AudioProcessorListener
    {
        // Records every parameter change the processor reports, in order. A test can then demand
        // that the host was told nothing at all by checking that heard is empty, or that it was
        // told exactly one pair.
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
        {
            heard.emplace_back (index, value);
        }
        // Whole-processor changes are ignored: only parameter values and gestures are compared.
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        // Gesture begin and end indices are kept apart, so a test can check that a pick opened and
        // closed exactly one gesture for its index.
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { begun.push_back (index); }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ended.push_back (index); }
        std::vector<std::pair<int, float>> heard;
        std::vector<int> begun, ended;
    };

    // The slot selector spans (10, 10, 780, 30): six segments of 130 pixels, each starting
    // with its 30-pixel power icon.
    juce::Point<float> slotLabel (int slot) { return { (float) (10 + 130 * slot + 80), 25.0f }; }
    // Both points share y 25, the middle of the 30-pixel row from y 10. For slot 2 the label point
    // is x 10 + 260 + 80 = 350 and the icon point is x 10 + 260 + 15 = 285, which lies inside that
    // segment's power icon.
    juce::Point<float> slotIcon (int slot) { return { (float) (10 + 130 * slot + 15), 25.0f }; }

    // Slot numbers in selector order. The same numbers index the processor's effect units and the
    // page's selector segments.
    constexpr int amp = 0, multibandAmp = 1, filter = 2, pan = 3, multibandPan = 4, loFi = 5;

    /** Blocks until the condition holds; a condition that never comes shows as the test's
        time-out, however slowly the machine runs the renderers. */
    void waitUntil (const std::function<bool()>& condition)
    {
        // Has no time-out of its own: a condition that never comes true is caught only by the test
        // runner's time limit.
        while (! condition())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    /** No envelope of the processor is rendering: every table asked for is finished and
        waits for (at most) the next block to be swapped in. */
    bool rendersSettled (TidewarpAudioProcessor& processor)
    {
        // Checks every band index up to maxBandsPerSlot in every slot, including bands a
        // single-band slot never uses. A thread still running anywhere counts as unsettled.
        for (int slot = 0; slot < numEffectSlots; ++slot)
            for (int band = 0; band < maxBandsPerSlot; ++band)
                if (processor.getEffectUnit (slot).getEnvelope (band).isThreadRunning())
                    return false;
        return true;
    }

    /** The band as the processor holds it. */
    std::vector<double> bandOf (TidewarpAudioProcessor& processor, int slot, int band)
    {
        // The vector starts at the full band length, filled with zeros, before the processor
        // copies into it. Note that copyBandArray takes the band before the slot, the reverse of
        // this helper's own arguments.
        std::vector<double> points ((size_t) BandPoints::arraySize, 0.0);
        processor.copyBandArray (band, slot, points.data());
        return points;
    }

    /** Every test starts from fresh settings and the transport every instance starts with. */
    void resetProcessWideState()
    {
        // Removes the whole settings directory, so grid lock and other saved choices fall back to
        // their defaults in the next processor.
        settingsFile().getParentDirectory().deleteRecursively();
        // These transport values and the grid-lock flag are process-wide. Without this reset, a
        // test that changes tempo, sample rate, play state or grid lock would leak into the next
        // one.
        TransportGlobals::setSampleRate (44100.0);
        TransportGlobals::setTempo (120.0);
        TransportGlobals::ppqPosition.store (0.0);
        TransportGlobals::isPlaying.store (false);
        gridLockActive.store (false);
    }

    /** An editor of the processor, put on the desktop so that real mouse events reach it
        through its window; positions are the page's (the editor shows it at 100 %). */
    struct OpenEditor
    {
        // The mouse is built from *editor, which works only because editor is declared before
        // mouse and so is initialised first.
        explicit OpenEditor (TidewarpAudioProcessor& processor)
            : editor (dynamic_cast<TidewarpAudioProcessorEditor*> (processor.createEditor())),
              mouse (*editor)
        {
            // Style flags 0 give the editor a bare native window. Real mouse events then arrive
            // through its peer. The pump lets the messages queued by showing it run before any
            // test acts.
            editor->addToDesktop (0);
            editor->setVisible (true);
            guitest::pump();
        }

        // Closes any open popup first, so no menu outlives the editor. Pumping after the reset
        // lets messages queued during destruction run while the processor still exists.
        ~OpenEditor()
        {
            guitest::closeMenus();
            editor.reset();
            guitest::pump();
        }

        // The editor's main page is always dereferenced, so every test reaches the page through a
        // live editor.
        TheGui& page() const { return *editor->getMainPage(); }

        /** The page's 100 ms tick, now. */
        void tick() const { page().timerCallback(); }

        void selectSlot (int slot) { mouse.click (slotLabel (slot)); }
        void toggleSlot (int slot) { mouse.click (slotIcon (slot)); }

        // Converts a point in c's own coordinates into the editor's, the space the test mouse
        // clicks in.
        juce::Point<float> pointOf (juce::Component& c, juce::Point<int> local) const
        {
            return editor->getLocalPoint (&c, local).toFloat();
        }

        void click (juce::Component& c, juce::Point<int> local) { mouse.click (pointOf (c, local)); }
        // A quarter in from the right steps a choice forward and a quarter in from the left steps
        // it back; the tests rely on both wrapping at the ends of the list.
        void clickRightHalf (juce::Component& c) { click (c, { c.getWidth() * 3 / 4, c.getHeight() / 2 }); }
        void clickLeftHalf (juce::Component& c) { click (c, { c.getWidth() / 4, c.getHeight() / 2 }); }
        void clickCentre (juce::Component& c) { click (c, c.getLocalBounds().getCentre()); }

        /** A knob dragged from its centre by (dx, dy). */
        void dragKnob (juce::Component& knob, int dx, int dy)
        {
            const auto from = pointOf (knob, knob.getLocalBounds().getCentre());
            // The drag is split into 10 steps, so the knob sees a stream of drag events rather
            // than a single jump.
            mouse.dragFromTo (from, from + juce::Point<float> ((float) dx, (float) dy), 10);
        }

        /** Lets a held message run out (30 frames of the read-out), so that value texts show. */
        void passHeldMessage() const
        {
            // Paints the read-out 31 times, one frame more than the 30 a held message lasts. After
            // that, readOut reports the newest value text.
            for (int frame = 0; frame < 31; ++frame)
                guitest::paintToImage (page().getParameterShower());
        }

        std::string readOut() const { return page().getParameterShower().getText().toStdString(); }

        // Members are destroyed in reverse order, so the mouse goes before the editor. The
        // destructor resets the editor explicitly anyway, so the menus close and messages pump
        // first.
        std::unique_ptr<TidewarpAudioProcessorEditor> editor;
        guitest::Mouse mouse;
    };

    struct MainPageTest : ::testing::Test
    {
        // Resets the shared state before building the processor, so the processor reads fresh
        // settings and transport values.
        MainPageTest()
        {
            resetProcessWideState();
            processor = std::make_unique<TidewarpAudioProcessor>();
        }

        // The editor refers to the processor and is destroyed first. The settings directory is
        // removed last, because closing the editor or processor may write settings.
        ~MainPageTest() override
        {
            ui.reset();
            processor.reset();
            settingsFile().getParentDirectory().deleteRecursively();
        }

        // Opening while an editor is already open builds the new one before the assignment
        // destroys the old one. For a short time, two editors then exist on the same processor.
        OpenEditor& open()
        {
            ui = std::make_unique<OpenEditor> (*processor);
            return *ui;
        }

        void close() { ui.reset(); }

        TheGui& page() const { return ui->page(); }

        std::unique_ptr<TidewarpAudioProcessor> processor;
        std::unique_ptr<OpenEditor> ui;
    };
}

//==============================================================================
TEST_F (MainPageTest, ShapeFilesInEveryTextFormPreviewDropAndLoad)
{
    const auto shape = getFactoryShapeXml ("sidechain_short");
    // Rewrites the XML declaration to claim UTF-16 for the little-endian form, so that its
    // declared encoding matches its bytes. The big-endian form keeps the UTF-8 declaration.
    const auto declaredUtf16 = juce::String (shape).replace ("encoding=\"UTF-8\"", "encoding=\"UTF-16\"").toStdString();
    ShapeLibrary::Points want {};
    ASSERT_TRUE (ShapeLibrary::parseShapeText (shape, want));

    struct Form
    {
        const char* what;
        std::string bytes;
        bool isShape;
    };
    // Four encodings of the same shape must preview and load. Two files whose byte-order mark is
    // followed by junk before the XML must be refused by both the strip and the loader.
    const Form forms[] = {
        { "UTF-8", shape, true },
        { "UTF-8 with a mark", "\xef\xbb\xbf" + shape, true },
        { "UTF-16 little-endian", shapetest::asUtf16 (declaredUtf16, true), true },
        { "UTF-16 big-endian", shapetest::asUtf16 (shape, false), true },
        { "UTF-8 mark, then junk", "\xef\xbb\xbf" "junk" + shape, false },
        { "UTF-16 mark, then junk", shapetest::asUtf16 ("junk" + shape, true), false },
    };

    open();
    auto& strip = page().getPresetPreviews().getContent();
    int number = 0;

    for (const auto& form : forms)
    {
        SCOPED_TRACE (form.what);
        // The counter gives each form its own file name, so the strip never shows the file of an
        // earlier form under the same id.
        const auto file = shapetest::writeShape ("form" + juce::String (++number) + ".tidewarpshape", form.bytes);
        const auto path = shapetest::pathOf (file);

        // The strip shows it.
        page().refreshUserShapes();
        // The strip reads shape files in the background after a refresh. The pump runs until it
        // reports done, so the preview list is complete before it is searched.
        ASSERT_TRUE (guitest::pumpUntil ([&] { return ! strip.isReadingShapeFiles(); })) << "the strip never finished reading the shape files";
        PresetWaveShower* preview = nullptr;
        // A preview is matched by its shape id, which for a user file is the file's path.
        for (const auto& p : strip.getPreviews())
            if (p->getShapeId() == path)
                preview = p.get();
        EXPECT_EQ (preview != nullptr, form.isShape);

        const auto expectBand = [&] (bool loaded, const std::vector<double>& before) {
            const auto band = bandOf (*processor, amp, 0);
            if (loaded)
                EXPECT_TRUE (std::equal (band.begin(), band.end(), want.begin()));
            else
                EXPECT_EQ (band, before);
        };

        // Dropped on the spline editor: the preview itself, or for a refused file a source
        // that carries its path, as a preview would.
        ASSERT_TRUE (page().getShapeOperations().loadShape ("init:initshape"));
        // The band is recorded after the init shape has loaded. A refused file must then leave it
        // exactly as the init shape made it.
        auto before = bandOf (*processor, amp, 0);
        juce::Component stand (juce::String::fromUTF8 (path.c_str()));
        juce::Component* source = preview != nullptr ? static_cast<juce::Component*> (preview) : &stand;
        ASSERT_NE (page().getSplineEditor(), nullptr);
        // The drop description carries an empty var, the source component and a position of 100,
        // 100 inside the spline editor.
        page().getSplineEditor()->itemDropped ({ {}, source, { 100, 100 } });
        guitest::pump();   // the page loads a dropped shape once the drop has returned
        expectBand (form.isShape, before);

        // Loaded by its path, as the load dialog does.
        ASSERT_TRUE (page().getShapeOperations().loadShape ("init:initshape"));
        before = bandOf (*processor, amp, 0);
        EXPECT_EQ (page().getShapeOperations().loadShape (path), form.isShape);
        expectBand (form.isShape, before);

        // The file is removed, so the next form's refresh does not list it.
        file.deleteFile();
    }
}

TEST_F (MainPageTest, RepaintPeriodFollowsTheBlockSize)
{
    const int initialBlockSize = TransportGlobals::blockSize.load();
    struct Case
    {
        int blockSize, period;
    };
    // Block sizes of 2048 and up repaint every 66 ms, 512 to 2047 every 50, 256 to 511 every 33,
    // and anything smaller every 25. Each boundary is tested on both sides.
    for (const auto& c : { Case { 4096, 66 }, Case { 2048, 66 }, Case { 2047, 50 }, Case { 512, 50 },
                           Case { 511, 33 }, Case { 256, 33 }, Case { 255, 25 }, Case { 64, 25 } })
    {
        TransportGlobals::blockSize.store (c.blockSize);
        // A fresh editor is opened for every block size, because the period is checked in an
        // editor that has just been opened.
        open();
        EXPECT_TRUE (page().getRepaintTimer()->isTimerRunning()) << c.blockSize;
        EXPECT_EQ (page().getRepaintTimer()->getTimerInterval(), c.period) << c.blockSize;
        close();
    }
    // Block size is process-wide, so it is put back for the tests that follow.
    TransportGlobals::blockSize.store (initialBlockSize);
}

TEST_F (MainPageTest, ReopeningShowsAmpAndTheLowBand)
{
    auto& first = open();
    first.selectSlot (multibandPan);
    ASSERT_NE (page().getBandSelector(), nullptr);
    // x 340 is the middle of the 680-pixel selector, inside the second of its three segments.
    first.click (*page().getBandSelector(), { 680 / 2, 15 });   // "Mid"
    ASSERT_EQ (page().getSelectedEffect(), multibandPan);
    ASSERT_EQ (page().getSelectedBand(), 1);
    close();

    open();
    EXPECT_EQ (page().getSelectedEffect(), amp);
    EXPECT_EQ (page().getEffectSelector()->getSelectedIndex(), amp);
    EXPECT_EQ (page().getSelectedBand(), 0);
    // Amp has a single band, so a reopened page has no band selector at all.
    EXPECT_EQ (page().getBandSelector(), nullptr);
    // The single-band layout: the spline editor spans the full 350 pixels from y 50.
    EXPECT_EQ (page().getSplineEditor()->getBounds(), juce::Rectangle<int> (60, 50, 680, 350));
    EXPECT_EQ (bandOf (*processor, amp, 0),
               std::vector<double> (page().getSplineEditor()->bandArray,
                                    page().getSplineEditor()->bandArray + BandPoints::arraySize));
}

TEST_F (MainPageTest, OpeningShowsTheSlotsOwnTempoAndTriggerMode)
{
    // The choice parameters hold the last choice made on any slot; the page shows the
    // shown slot's own settings, also after the ticks that follow the opening.
    struct Case
    {
        int slot, tempoIndex, cycleMode;
        double tempoParameter, triggerParameter;
    };
    // The choice parameters disagree with the slots' own settings. In the second case, for
    // example, Amp's tempo index is 2 while the tempo parameter holds 0.05, so the check can only
    // pass if the page reads the slot.
    for (const auto& c : { Case { amp, 0, 0, (double) 0.04f, 0.0 }, Case { amp, 2, 1, (double) 0.05f, (double) 0.03f },
                           Case { filter, 6, 2, 0.0, 0.0 } })
    {
        auto state = processor->captureState();
        state.slots[(size_t) c.slot].tempoIndex = c.tempoIndex;
        state.slots[(size_t) c.slot].cycleMode = c.cycleMode;
        (*state.parameters)[ParamIndex::tempoChoice] = c.tempoParameter;
        (*state.parameters)[ParamIndex::triggerChoice] = c.triggerParameter;
        const auto text = writeStateXml (state);
        processor->setStateInformation (text.data(), (int) text.size());   // the host's project, before opening

        auto& ui = open();
        if (c.slot != amp)
            ui.selectSlot (c.slot);
        // Two ticks, so that a value put back by the first tick would be caught by the second.
        ui.tick();
        ui.tick();
        EXPECT_EQ (page().getChoice (ParamIndex::tempoChoice)->getSelectedIndex(), c.tempoIndex) << c.slot;
        EXPECT_EQ (page().getChoice (ParamIndex::triggerChoice)->getSelectedIndex(), c.cycleMode) << c.slot;
        close();
    }
}

TEST_F (MainPageTest, BrowsingEverySlotAndBandLeavesTheStateAlone)
{
    const auto before = writeStateXml (processor->captureState());
    auto& ui = open();
    for (int slot = 0; slot < numEffectSlots; ++slot)
    {
        ui.selectSlot (slot);
        // x = 680 × band / 3 + 100 gives 326 for band 1 and 553 for band 2. These fall in the
        // second and third thirds of the selector (226 to 453 and 453 to 680).
        for (int band = 1; band < bandCountOfType (slot); ++band)
            ui.click (*page().getBandSelector(), { 680 * band / 3 + 100, 15 });
    }
    ui.selectSlot (amp);
    close();
    // The whole state is compared as XML text, so any parameter, band or slot setting that moved
    // makes the test fail.
    EXPECT_EQ (writeStateXml (processor->captureState()), before);
}

TEST_F (MainPageTest, SwitchingSlotsFromTheirIcons)
{
    auto& ui = open();
    ASSERT_TRUE (page().getOscilloscope().isActive());   // a fresh install shows the scope
    // Lets the opening message run out, so each toggle's message shows at once in the read-out.
    ui.passHeldMessage();

    // Clicking a slot's icon switches that slot without selecting it, so Amp stays the shown slot.
    ui.toggleSlot (filter);
    EXPECT_TRUE (processor->isEffectEnabled (filter));
    EXPECT_EQ (ui.readOut(), "Filter enabled");
    ui.toggleSlot (filter);
    EXPECT_FALSE (processor->isEffectEnabled (filter));
    EXPECT_EQ (ui.readOut(), "Filter disabled");
    EXPECT_TRUE (page().getOscilloscope().isActive());   // not the shown slot
    EXPECT_EQ (page().getSelectedEffect(), amp);

    ui.toggleSlot (amp);
    EXPECT_FALSE (processor->isEffectEnabled (amp));
    EXPECT_EQ (ui.readOut(), "Amp disabled");
    // The scope follows the shown slot only: it stops when Amp, the shown slot, is switched off.
    // The filter toggles that follow leave it as it is.
    EXPECT_FALSE (page().getOscilloscope().isActive());

    ui.toggleSlot (filter);
    EXPECT_FALSE (page().getOscilloscope().isActive());
    ui.toggleSlot (amp);
    EXPECT_TRUE (page().getOscilloscope().isActive());

    // Selecting a slot shows its name and switches nothing.
    ui.selectSlot (multibandPan);
    // Selecting a slot puts the slot's name in the read-out, as a toggle puts its on or off
    // message there.
    EXPECT_EQ (ui.readOut(), "M.Band pan");
    for (int slot = 0; slot < numEffectSlots; ++slot)
        EXPECT_EQ (processor->isEffectEnabled (slot), slot == amp || slot == filter) << slot;
    EXPECT_FALSE (page().getOscilloscope().isActive());   // M.Band pan is off
}

TEST_F (MainPageTest, MultibandLayoutMovesTheEditorDownAndBack)
{
    auto& ui = open();
    auto& p = page();

    // Checks the editor, position shower and both reflectors at one vertical span. The scope keeps
    // the single-band bounds whatever the slot.
    auto expectLayout = [&p] (int y, int height) {
        const juce::Rectangle<int> editorBounds (60, y, 680, height);
        EXPECT_EQ (p.getSplineEditor()->getBounds(), editorBounds);
        EXPECT_EQ (p.getPositionShower().getBounds(), editorBounds);
        EXPECT_EQ (p.getLeftReflector()->getBounds(), juce::Rectangle<int> (10, y, 50, height));
        EXPECT_EQ (p.getRightReflector()->getBounds(), juce::Rectangle<int> (740, y, 50, height));
        EXPECT_FALSE (p.getLeftReflector()->isFromLeft());
        EXPECT_TRUE (p.getRightReflector()->isFromLeft());
        EXPECT_EQ (p.getOscilloscope().getBounds(), juce::Rectangle<int> (60, 50, 680, 350));   // never moves
    };

    // The single-band layout, with no band split editor.
    expectLayout (50, 350);
    EXPECT_EQ (p.getBandSplitEditor(), nullptr);

    ui.selectSlot (multibandAmp);
    // With the 30-pixel band selector at y 50, the editor starts at 79, overlapping the selector's
    // last row by one pixel. It keeps its bottom at 400, so 350 − 29 = 321.
    expectLayout (79, 321);
    ASSERT_NE (p.getBandSelector(), nullptr);
    EXPECT_EQ (p.getBandSelector()->getBounds(), juce::Rectangle<int> (60, 50, 680, 30));
    ASSERT_NE (p.getBandSplitEditor(), nullptr);
    // The band split editor exists only for multiband slots and must also be showing, not just
    // made.
    EXPECT_EQ (p.getBandSplitEditor()->getBounds(), juce::Rectangle<int> (155, 485, 470, 70));
    EXPECT_TRUE (p.getBandSplitEditor()->isShowing());

    ui.selectSlot (amp);
    expectLayout (50, 350);
    EXPECT_EQ (p.getBandSelector(), nullptr);
    EXPECT_EQ (p.getBandSplitEditor(), nullptr);
}

TEST_F (MainPageTest, BandChoicesAcrossSlots)
{
    auto& ui = open();
    auto& p = page();

    auto expectShown = [&] (int slot, int band) {
        EXPECT_EQ (p.getSelectedEffect(), slot);
        EXPECT_EQ (p.getSelectedBand(), band);
        const auto* shown = p.getSplineEditor()->bandArray;
        ASSERT_NE (shown, nullptr);
        EXPECT_EQ (std::vector<double> (shown, shown + BandPoints::arraySize), bandOf (*processor, slot, band))
            << "slot " << slot << " band " << band;
    };

    ui.selectSlot (multibandAmp);
    ui.click (*p.getBandSelector(), { 680 / 2, 15 });   // "Mid"
    // The mid band's curve is what the spline editor shows, compared value by value with the
    // processor's copy.
    expectShown (multibandAmp, 1);

    ui.selectSlot (multibandPan);
    // The band choice carries over from one multiband slot to the next: Mid stays selected in
    // M.Band pan.
    expectShown (multibandPan, 1);
    EXPECT_EQ (p.getBandSelector()->getSelectedIndex(), 1);

    ui.selectSlot (pan);
    expectShown (pan, 0);
    EXPECT_EQ (p.getBandSelector(), nullptr);

    ui.selectSlot (multibandAmp);
    // Passing through single-band Pan resets the band, so M.Band amp comes back on its low band.
    expectShown (multibandAmp, 0);
    EXPECT_EQ (p.getBandSelector()->getSelectedIndex(), 0);
    EXPECT_EQ (p.getBandSelector()->getSelectedLabel(), "Low");
}

TEST_F (MainPageTest, ChoiceCaptionsAreDrawnWholeAboveTheirBoxesAtEverySize)
{
    // A caption is drawn into the page's background picture, which every child covers. The
    // caption's ink is what of the picture changes with the text colour alone (0 to 1 of a
    // pixel, from how far it moves); no pixel that a child paints over, more than half of
    // it, may hold a tenth of a pixel's ink or more. Each size is looked at in the picture's
    // own pixels: the page keeps it at the window's scale rounded to whole pixels, and a
    // test scale of exactly that shows it unresampled.
    auto& ui = open();
    // The colour set belongs to the look-and-feel, shared by the page and its children. It is
    // changed here and restored at the end of the test.
    auto& colours = ui.editor->getVessoraLookAndFeel().colourSet;
    const auto textColour = colours.colours[ColourSet::text];
    const auto marker = juce::Colour (0xff00ff00);

    struct Shown
    {
        int slot;
        std::vector<std::pair<int, const char*>> captions;   // choice index, caption
    };
    const Shown shown[] = {
        { amp, { { ParamIndex::tempoChoice, "Amp tempo" }, { ParamIndex::triggerChoice, "Trigger mode" } } },
        { filter, { { ParamIndex::tempoChoice, "Filter tempo" }, { ParamIndex::triggerChoice, "Trigger mode" },
                    { ParamIndex::filterTypeChoice, "Filter type" } } },
        { multibandPan, { { ParamIndex::tempoChoice, "M.Band pan tempo" }, { ParamIndex::triggerChoice, "Trigger mode" } } },
    };
    for (const auto& view : shown)
    {
        ui.selectSlot (view.slot);
        ui.tick();
        for (const float size : { 0.25f, 0.5f, 0.75f, 1.0f, 1.5f, 2.0f })
        {
            // At 1.5 the picture is 1200 by 1005 pixels and both scales are 1.5, so page and
            // picture pixels line up without resampling.
            const int width = juce::roundToInt (800.0f * size), height = juce::roundToInt (670.0f * size);
            const float sx = (float) width / 800.0f, sy = (float) height / 670.0f;
            const auto background = [&] (juce::Colour text)
            {
                colours.colours[ColourSet::text] = text;
                // The coloursChanged event makes the page rebuild its background picture. Without
                // it, the old text colour would stay baked in.
                processor->getEventAggregator()->post (EventIds::coloursChanged, 0, false);   // the picture anew
                juce::Image image (juce::Image::RGB, width, height, true);
                juce::Graphics g (image);
                g.addTransform (juce::AffineTransform::scale (sx, sy));
                page().paint (g);
                return image;
            };
            // Two renders that differ only in the text colour. Whatever differs between them in
            // green is caption ink.
            const auto plain = background (textColour), marked = background (marker);
            const auto ink = [&] (int x, int y)
            {
                const float moved = marked.getPixelAt (x, y).getFloatGreen() - plain.getPixelAt (x, y).getFloatGreen();
                // Divides by the full green step between the text colour and the marker, giving 0
                // for untouched pixels and 1 for a pixel fully covered by caption.
                return moved / (marker.getFloatGreen() - textColour.getFloatGreen());
            };
            // The pixels whose middle lies in a rectangle of the page.
            const auto pixelsOf = [&] (juce::Rectangle<int> r)
            {
                // A page edge e maps to pixel ceil(e × scale − 0.5), the first pixel whose middle
                // lies inside. At 1.5, x 60 to 740 gives pixels 90 up to but not including 1110.
                return juce::Rectangle<int>::leftTopRightBottom ((int) std::ceil ((float) r.getX() * sx - 0.5f),
                                                                 (int) std::ceil ((float) r.getY() * sy - 0.5f),
                                                                 (int) std::ceil ((float) r.getRight() * sx - 0.5f),
                                                                 (int) std::ceil ((float) r.getBottom() * sy - 0.5f))
                    .getIntersection (plain.getBounds());
            };
            // Counts the pixels whose ink reaches the threshold. Any nonzero count under a child
            // means part of a caption is hidden.
            const auto inkIn = [&] (juce::Rectangle<int> pixels, float atLeast)
            {
                int count = 0;
                for (int y = pixels.getY(); y < pixels.getBottom(); ++y)
                    for (int x = pixels.getX(); x < pixels.getRight(); ++x)
                        count += ink (x, y) >= atLeast ? 1 : 0;
                return count;
            };

            SCOPED_TRACE ("slot " + std::to_string (view.slot) + " at " + std::to_string (juce::roundToInt (size * 100.0f)) + " %");
            // Hidden children are skipped, so only controls that actually cover the background are
            // checked.
            for (auto* child : page().getChildren())
                if (child->isVisible())
                    EXPECT_EQ (inkIn (pixelsOf (child->getBounds()), 0.1f), 0)
                        << "caption ink under " << child->getName() << " " << child->getBounds().toString();

            // Each caption is there: its ink in the 16 rows above its box, across its start.
            for (const auto& [index, caption] : view.captions)
            {
                auto* choice = page().getChoice (index);
                ASSERT_NE (choice, nullptr) << caption;
                // A strip 40 pixels wide and 16 high directly above the choice's left end, where
                // its caption must begin.
                const auto above = choice->getBounds().withY (choice->getY() - 16).withHeight (16).withWidth (40);
                EXPECT_GT (inkIn (pixelsOf (above), 0.25f), 0) << caption << " is missing";
            }
        }
    }
    // Puts the shared text colour back, so later paints in this editor use the real colour.
    colours.colours[ColourSet::text] = textColour;
}

TEST_F (MainPageTest, FilterKnobsDimByType)
{
    struct Case
    {
        int type;
        bool resonance, drive;
    };
    // Resonance is off only for type 6, and drive is on only for types 0 to 2.
    const Case cases[] = { { 0, true, true },  { 1, true, true },  { 2, true, true },   { 3, true, false },
                           { 4, true, false }, { 5, true, false }, { 6, false, false }, { 7, true, false } };

    auto& ui = open();
    auto& p = page();

    // Right after opening the slot.
    for (const auto& c : cases)
    {
        processor->setFilterType (c.type);
        // Leaving and re-entering the filter slot rebuilds its controls, so the dimming is checked
        // as it stands right after the slot opens.
        ui.selectSlot (amp);
        ui.selectSlot (filter);
        ASSERT_NE (p.getKnob (ParamIndex::resonance), nullptr);
        EXPECT_EQ (p.getKnob (ParamIndex::resonance)->isEnabled(), c.resonance) << c.type;
        EXPECT_EQ (p.getKnob (ParamIndex::drive)->isEnabled(), c.drive) << c.type;
        EXPECT_EQ (p.getChoice (ParamIndex::filterTypeChoice)->getSelectedIndex(), c.type);
    }

    // Cutoff, resonance and drive sit 80 pixels apart on the y 490 row, with the type choice to
    // their right.
    EXPECT_EQ (p.getKnob (ParamIndex::baseCutoff)->getPosition(), juce::Point<int> (190, 490));
    EXPECT_EQ (p.getKnob (ParamIndex::resonance)->getPosition(), juce::Point<int> (270, 490));
    EXPECT_EQ (p.getKnob (ParamIndex::drive)->getPosition(), juce::Point<int> (350, 490));
    EXPECT_EQ (p.getChoice (ParamIndex::filterTypeChoice)->getBounds(), juce::Rectangle<int> (430, 520, 150, 13));

    // Stepped through with the choice: the type reaches the filter, the parameter and the knobs.
    for (const auto& c : cases)
    {
        ui.clickRightHalf (*p.getChoice (ParamIndex::filterTypeChoice));   // 7 wraps round to 0
        EXPECT_EQ (processor->getFilterType(), c.type);
        // The parameter stores the type divided by 100: type 3 is stored as 0.03.
        EXPECT_EQ (processor->getParameter (ParamIndex::filterTypeChoice), (float) c.type / 100.0f);
        EXPECT_EQ (p.getKnob (ParamIndex::resonance)->isEnabled(), c.resonance) << c.type;
        EXPECT_EQ (p.getKnob (ParamIndex::drive)->isEnabled(), c.drive) << c.type;
    }

    ui.selectSlot (amp);
    for (int index : { ParamIndex::baseCutoff, ParamIndex::resonance, ParamIndex::drive })
        EXPECT_EQ (p.getKnob (index), nullptr) << index;
    EXPECT_EQ (p.getChoice (ParamIndex::filterTypeChoice), nullptr);
}

TEST_F (MainPageTest, LoFiKnobsSpreadOverTheRow)
{
    auto& ui = open();
    ui.selectSlot (loFi);
    auto& p = page();
    ASSERT_NE (p.getKnob (ParamIndex::bitCrush), nullptr);
    EXPECT_EQ (p.getKnob (ParamIndex::bitCrush)->getPosition(), juce::Point<int> (230, 490));
    EXPECT_EQ (p.getKnob (ParamIndex::rateReduction)->getPosition(), juce::Point<int> (510, 490));
    for (int index : { ParamIndex::bitCrush, ParamIndex::rateReduction })
    {
        const auto knob = p.getKnob (index)->getBounds();
        const auto caption = p.getKnobLabel (index)->getBounds();
        // Each caption is centred under its knob and starts at the knob's bottom edge.
        EXPECT_EQ (caption.getCentreX(), knob.getCentreX()) << index;   // the caption follows its knob
        EXPECT_EQ (caption.getY(), knob.getBottom()) << index;
    }
}

TEST_F (MainPageTest, FreeModeReplacesTheTempoChoiceWithItsKnob)
{
    auto& ui = open();
    auto& p = page();
    ASSERT_NE (p.getChoice (ParamIndex::tempoChoice), nullptr);
    // In host-synced mode the tempo choice sits below the trigger choice in the right-hand column.
    EXPECT_EQ (p.getChoice (ParamIndex::tempoChoice)->getBounds(), juce::Rectangle<int> (640, 515, 100, 13));
    EXPECT_EQ (p.getChoice (ParamIndex::triggerChoice)->getBounds(), juce::Rectangle<int> (640, 488, 140, 13));
    EXPECT_EQ (p.getKnob (ParamIndex::freeRate), nullptr);

    auto& unit = processor->getEffectUnit (amp);
    // Waits for the renderer threads to finish, then processes one silent 64-sample block so the
    // finished table is swapped in. Only then is band 0's table length read.
    auto tableLengthAfterRender = [&] {
        waitUntil ([&] { return rendersSettled (*processor); });
        juce::AudioBuffer<float> buffer (2, 64);
        buffer.clear();
        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);   // swaps the finished table in
        return unit.getTableLength (0);
    };
    // The length one cycle at multiplier 1 takes at the reset transport of 120 BPM and 44100 Hz,
    // which the host-synced mode should return to.
    const int hostSyncedLength = TransportGlobals::cycleLengthSamples (1.0f);

    ui.clickLeftHalf (*p.getChoice (ParamIndex::triggerChoice));   // wraps back to "Free"
    EXPECT_EQ (processor->getCycleMode (amp), (int) CycleMode::freeRate);
    EXPECT_EQ (p.getChoice (ParamIndex::triggerChoice)->getSelectedText(), "Free");
    EXPECT_EQ (p.getChoice (ParamIndex::tempoChoice), nullptr);
    ASSERT_NE (p.getKnob (ParamIndex::freeRate), nullptr);
    // Free mode puts the free-rate knob and its "Free tempo" caption where the tempo choice was.
    EXPECT_EQ (p.getKnob (ParamIndex::freeRate)->getBounds(), juce::Rectangle<int> (685, 505, 41, 41));
    ASSERT_NE (p.getKnobLabel (ParamIndex::freeRate), nullptr);
    EXPECT_EQ (p.getKnobLabel (ParamIndex::freeRate)->getText(), "Free tempo");
    EXPECT_EQ (tableLengthAfterRender(), EffectUnit::freeRateTableLength);

    ui.clickRightHalf (*p.getChoice (ParamIndex::triggerChoice));   // wraps on to "Host synced"
    EXPECT_EQ (processor->getCycleMode (amp), (int) CycleMode::hostSynced);
    EXPECT_EQ (p.getKnob (ParamIndex::freeRate), nullptr);
    EXPECT_EQ (p.getKnobLabel (ParamIndex::freeRate), nullptr);
    ASSERT_NE (p.getChoice (ParamIndex::tempoChoice), nullptr);
    EXPECT_EQ (p.getChoice (ParamIndex::tempoChoice)->getBounds(), juce::Rectangle<int> (640, 515, 100, 13));
    EXPECT_EQ (tableLengthAfterRender(), hostSyncedLength);   // no free-rate length left behind
}

TEST_F (MainPageTest, TriggerModeReachesTheSelectedSlotOrAllSix)
{
    auto& ui = open();
    auto& p = page();
    // The cycle mode each slot starts with, in slot order.
    const int defaults[] = { 0, 0, 2, 0, 0, 2 };

    ui.clickRightHalf (*p.getChoice (ParamIndex::triggerChoice));   // Amp: "Note trig. loop"
    for (int slot = 0; slot < numEffectSlots; ++slot)
        EXPECT_EQ (processor->getCycleMode (slot), slot == amp ? 1 : defaults[slot]) << slot;

    // Switching the global trigger on changes nothing by itself; the loop below checks that every
    // slot keeps its mode.
    ui.clickCentre (*p.getGlobalTriggerButton());
    EXPECT_TRUE (p.getGlobalTriggerButton()->getToggleState());
    EXPECT_TRUE (processor->isCycleModeGlobal());
    for (int slot = 0; slot < numEffectSlots; ++slot)   // only later changes spread
        EXPECT_EQ (processor->getCycleMode (slot), slot == amp ? 1 : defaults[slot]) << slot;

    ui.selectSlot (pan);
    // With global on, stepping Pan from 0 to 1 spreads mode 1 to all six slots.
    ui.clickRightHalf (*p.getChoice (ParamIndex::triggerChoice));
    EXPECT_EQ (p.getChoice (ParamIndex::triggerChoice)->getDisplayText(), "Note trig. loop");
    for (int slot = 0; slot < numEffectSlots; ++slot)
        EXPECT_EQ (processor->getCycleMode (slot), 1) << slot;
}

TEST_F (MainPageTest, TempoChoiceThreeOverOneIsIndexFive)
{
    auto& ui = open();
    auto& p = page();
    // Five steps forward from index 0 land on index 5, shown as "3/1".
    for (int step = 0; step < 5; ++step)
        ui.clickRightHalf (*p.getChoice (ParamIndex::tempoChoice));

    EXPECT_EQ (p.getChoice (ParamIndex::tempoChoice)->getSelectedText(), "3/1");
    EXPECT_EQ (processor->getTempoIndex (amp), 5);
    EXPECT_EQ (processor->getEffectUnit (amp).getTempoMultiplier(), 3.0f);
    // Pan keeps its own index 4.
    EXPECT_EQ (processor->getTempoIndex (pan), 4);   // not global: the other slots keep theirs
    // The tempo parameter holds the index divided by 100.
    EXPECT_EQ (processor->getParameter (ParamIndex::tempoChoice), 0.05f);
}

TEST_F (MainPageTest, EachChoiceListTicksTheItemShownWhateverTheListCallsIt)
{
    // The lists as their menus draw them after a right click: a look-and-feel given to the
    // choice notes every item the menu draws and whether it is ticked.
    struct DrawnItems : VessoraLookAndFeel
    {
        // A look-and-feel that records each non-separator item the popup draws with its tick
        // state, then draws it as usual.
        explicit DrawnItems (SkinImages* images) : VessoraLookAndFeel (images) {}
        void drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                                bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                                const juce::String& shortcut, const juce::Drawable* icon, const juce::Colour* textColour) override
        {
            if (! isSeparator)
                drawn.emplace_back (text.toStdString(), isTicked);
            VessoraLookAndFeel::drawPopupMenuItem (g, area, isSeparator, isActive, isHighlighted, isTicked, hasSubMenu, text,
                                                   shortcut, icon, textColour);
        }
        std::vector<std::pair<std::string, bool>> drawn;
    };

    struct Case
    {
        int slot, choiceIndex, selected;
        const char* shown;    // what the choice reads
        const char* ticked;   // the entry its list ticks
    };
    // The text a choice shows can be a shortened form of its menu entry, as with "Note trig. loop"
    // for "Note triggered loop". The case checks that the ticked entry matches whichever name the
    // list uses.
    const Case cases[] = {
        { amp, ParamIndex::triggerChoice, 0, "Host synced", "Host synced" },
        { amp, ParamIndex::triggerChoice, 1, "Note trig. loop", "Note triggered loop" },
        { amp, ParamIndex::triggerChoice, 2, "Note trig. 1 shot", "Note triggered one shot" },
        { amp, ParamIndex::triggerChoice, 3, "Free", "Free" },
        { pan, ParamIndex::tempoChoice, 0, "1/1", "1/1" },
        { pan, ParamIndex::tempoChoice, 5, "3/1", "3/1" },
        { filter, ParamIndex::filterTypeChoice, 1, "K 2pole", "K 2pole" },
        { filter, ParamIndex::filterTypeChoice, 7, "SVF Peak", "SVF Peak" },
    };
    guitest::EditorLook look;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.ticked);
        auto state = processor->captureState();
        auto& slot = state.slots[(size_t) c.slot];
        // The case's selection is written into the slot or the filter type, then loaded as a host
        // project before the editor opens.
        if (c.choiceIndex == ParamIndex::triggerChoice)
            slot.cycleMode = c.selected;
        else if (c.choiceIndex == ParamIndex::tempoChoice)
            slot.tempoIndex = c.selected;
        else
            state.filterType = c.selected;
        const auto text = writeStateXml (state);
        processor->setStateInformation (text.data(), (int) text.size());

        // Made before the editor opens, and taken off the choice before close(), so the
        // look-and-feel outlives every use of it.
        DrawnItems items (&look.skinImages);
        auto& ui = open();
        if (c.slot != amp)
            ui.selectSlot (c.slot);
        ui.tick();
        auto* choice = page().getChoice (c.choiceIndex);
        ASSERT_NE (choice, nullptr);
        EXPECT_EQ (choice->getDisplayText(), c.shown);
        choice->setLookAndFeel (&items);

        // A right click opens the choice's list as a popup menu.
        ui.mouse.rightClick (ui.pointOf (*choice, choice->getLocalBounds().getCentre()));
        // Paints every other showing desktop window, which includes the menu, so its items pass
        // through the recording look-and-feel.
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* window = juce::Desktop::getInstance().getComponent (i); window != ui.editor.get() && window->isShowing())
                guitest::paintToImage (*window);
        EXPECT_TRUE (guitest::closeMenus());

        std::vector<std::string> ticked;
        for (const auto& [name, isTicked] : items.drawn)
            if (isTicked)
                ticked.push_back (name);
        EXPECT_FALSE (items.drawn.empty()) << "no menu was drawn";
        // Exactly one item may be ticked, and it must be the case's entry.
        EXPECT_EQ (ticked, std::vector<std::string> { c.ticked });
        choice->setLookAndFeel (nullptr);
        close();
    }
}

TEST_F (MainPageTest, GridLockSurvivesANewProcessorAndPage)
{
    // Searches the background menu, submenus included, for the item by its text, then chooses it
    // through the static callback as the menu would.
    auto toggleGridLock = [this] {
        auto* editor = page().getSplineEditor();
        const auto menu = editor->createBackgroundMenu();
        int id = 0;
        for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
            if (it.getItem().text == "Grid lock")
                id = it.getItem().itemID;
        ASSERT_NE (id, 0);
        SplineOscillatorEditor::menuItemChosen (id, editor);
    };

    for (const bool on : { true, false })
    {
        open();
        // The first round starts with grid lock off from fresh settings and turns it on; the
        // second round turns it off again.
        EXPECT_EQ (gridLockActive.load(), ! on);
        toggleGridLock();
        EXPECT_EQ (gridLockActive.load(), on);
        close();
        processor.reset();
        // After the editor and processor are gone, the settings file must hold the grid-lock
        // entry.
        EXPECT_TRUE (settingsFile().loadFileAsString().contains ("gridLocked")) << on;

        // As in a new process: whatever the flag holds, the settings file has the last word.
        gridLockActive.store (! on);
        processor = std::make_unique<TidewarpAudioProcessor>();
        open();
        EXPECT_EQ (gridLockActive.load(), on);
        close();
        // Leaves the flag matching what the file now holds before the next round begins.
        gridLockActive.store (on);
    }
}

TEST_F (MainPageTest, BandSplitDragShowsBothFrequencies)
{
    auto& ui = open();
    ui.selectSlot (multibandAmp);
    ui.passHeldMessage();
    auto* split = page().getBandSplitEditor();
    ASSERT_NE (split, nullptr);

    for (int handle : { 0, 1 })
    {
        const auto& h = split->getHandle (handle);
        // The handle's x is rounded and its y truncated to get the pixel to grab.
        const juce::Point<int> grab ((int) std::lround (h.x), (int) h.y);
        // The low handle moves 40 pixels right and the high one 30 pixels left.
        ui.mouse.dragFromTo (ui.pointOf (*split, grab), ui.pointOf (*split, grab + juce::Point<int> (handle == 0 ? 40 : -30, 0)));

        const float low = split->getLowHz(), high = split->getHighHz();
        EXPECT_EQ (processor->getEffectUnit (multibandAmp).getLowerSplitHz(), low);
        EXPECT_EQ (processor->getEffectUnit (multibandAmp).getUpperSplitHz(), high);
        // The read-out shows both split frequencies truncated to whole hertz.
        EXPECT_EQ (ui.readOut(), std::to_string ((int) low) + "hz " + std::to_string ((int) high) + "hz");
        EXPECT_TRUE (std::regex_match (ui.readOut(), std::regex ("[0-9]+hz [0-9]+hz")));
    }
    // The amp slot's lower split must have moved off this value, while the pan slot's split is
    // still at its own fixed value: a drag on one slot reaches no other.
    EXPECT_NE (processor->getEffectUnit (multibandAmp).getLowerSplitHz(), 460.101470947265625f);
    EXPECT_EQ (processor->getEffectUnit (multibandPan).getLowerSplitHz(), 386.920806884765625f);
}

TEST (MainPageTexts, FrequencyAndPanLabels)
{
    struct Case
    {
        float value;
        const char* text;
    };
    // Value 0 reads as the top frequency, 22050 Hz, and value 1 reads as 0 Hz.
    for (const auto& c : { Case { 0.0f, "22050hz" }, Case { 0.5f, "5512hz" }, Case { 1.0f, "0hz" },
                           Case { 0.25f, "12403hz" }, Case { 0.99f, "2hz" } })
        EXPECT_EQ (TheGui::frequencyText (c.value), c.text) << c.value;

    // Only exactly 0.5 reads "mid". Values just either side read as 0 % to the left or the right.
    for (const auto& c : { Case { 0.5f, "mid" }, Case { 0.0f, "100% Left" }, Case { 0.25f, "50% Left" },
                           Case { 0.75f, "50% Right" }, Case { 1.0f, "100% Right" }, Case { 0.499f, "0% Left" },
                           Case { 0.501f, "0% Right" } })
        EXPECT_EQ (TheGui::panText (c.value), c.text) << c.value;
}

TEST_F (MainPageTest, SlotsLabelTheirCurvesWithTheirOwnTexts)
{
    auto& ui = open();
    struct Case
    {
        int slot;
        bool labelled;
        float value;
        const char* text;
    };
    // Filter, Pan and M.Band pan label their curve points with value texts; Amp and LoFi show
    // none.
    for (const auto& c : { Case { filter, true, 0.0f, "22050hz" }, Case { pan, true, 0.5f, "mid" },
                           Case { multibandPan, true, 0.0f, "100% Left" }, Case { amp, false, 0.0f, "" },
                           Case { loFi, false, 0.0f, "" } })
    {
        ui.selectSlot (c.slot);
        auto* editor = page().getSplineEditor();
        EXPECT_EQ (editor->showValueText, c.labelled) << c.slot;
        if (c.labelled)
            EXPECT_EQ (editor->valueToText (c.value), c.text) << c.slot;
    }
}

TEST_F (MainPageTest, ParameterEventsShowTheirValues)
{
    auto& ui = open();
    ui.passHeldMessage();

    processor->setParameter (ParamIndex::freeRate, 0.5f);   // posts event 1000 on the message thread
    EXPECT_EQ (ui.readOut(), "25.000 Hz");
    processor->setParameter (ParamIndex::makeUp, 0.75f);
    EXPECT_EQ (ui.readOut(), "50%");
    // The trigger choice shows the slot's own mode, whatever the host wrote over it.
    processor->setParameter (ParamIndex::triggerChoice, 0.01f);
    // The trigger parameter was written as 0.01, yet the read-out names Amp's own mode.
    EXPECT_EQ (ui.readOut(), "Host synced");

    // Shown in the control at the next tick, without telling the host.
    HostEars ears;
    processor->addListener (&ears);
    // The listener is added after the writes, so any change the tick itself reported to the host
    // would show in heard.
    ui.tick();
    EXPECT_FLOAT_EQ ((float) page().getKnob (ParamIndex::makeUp)->getValue(), 0.75f);
    EXPECT_EQ (page().getChoice (ParamIndex::triggerChoice)->getSelectedIndex(), 0);
    EXPECT_EQ (processor->getCycleMode (amp), 0);
    EXPECT_TRUE (ears.heard.empty());

    // The filter type a host sets on a thread of its own plays, and the tick shows it with
    // the knobs it enables; tempo and trigger values leave their choices as they were.
    ui.selectSlot (filter);
    struct HostValue { int index; float value; int filterType; bool resonance, drive; };
    // Values 0.034 and 0.0649 select types 3 and 6, 0.9 ends at type 7, and 0.012 selects type 1.
    // The tempo and trigger rows leave type 6 in place.
    const HostValue values[] = { { ParamIndex::filterTypeChoice, 0.034f, 3, true, false },
                                 { ParamIndex::filterTypeChoice, 0.0649f, 6, false, false },
                                 { ParamIndex::tempoChoice, 0.05f, 6, false, false },
                                 { ParamIndex::triggerChoice, 0.03f, 6, false, false },
                                 { ParamIndex::filterTypeChoice, 0.9f, 7, true, false },
                                 { ParamIndex::filterTypeChoice, 0.012f, 1, true, true } };
    for (const auto& v : values)
    {
        SCOPED_TRACE (v.value);
        // The write runs on a thread of its own, joined before the tick, so the page sees it only
        // through its tick.
        std::thread hostThread ([&] { processor->setParameter (v.index, v.value); });
        hostThread.join();
        ui.tick();
        EXPECT_EQ (processor->getFilterType(), v.filterType);
        EXPECT_EQ (page().getChoice (ParamIndex::filterTypeChoice)->getSelectedIndex(), v.filterType);
        EXPECT_EQ (page().getKnob (ParamIndex::resonance)->isEnabled(), v.resonance);
        EXPECT_EQ (page().getKnob (ParamIndex::drive)->isEnabled(), v.drive);
        EXPECT_EQ (page().getChoice (ParamIndex::tempoChoice)->getSelectedIndex(), processor->getTempoIndex (filter));
        EXPECT_EQ (page().getChoice (ParamIndex::triggerChoice)->getSelectedIndex(), processor->getCycleMode (filter));
    }
    EXPECT_TRUE (ears.heard.empty());
    processor->removeListener (&ears);
    ui.selectSlot (amp);

    // Index 3 rebuilds the slot's controls: at once here, at the next tick from another thread.
    ui.selectSlot (multibandAmp);
    auto* before = page().getBandSplitEditor();
    // Written on the message thread, index 3 rebuilds the band split editor at once.
    processor->setParameter (3, 0.5f);
    EXPECT_NE (page().getBandSplitEditor(), before);

    ui.passHeldMessage();
    processor->setParameter (ParamIndex::freeRate, 0.25f);
    const auto shown = ui.readOut();
    before = page().getBandSplitEditor();
    // The same write from another thread leaves the split editor and the read-out untouched until
    // the next tick rebuilds the controls.
    std::thread host ([this] { processor->setParameter (3, 0.25f); });
    host.join();
    EXPECT_EQ (page().getBandSplitEditor(), before);
    EXPECT_EQ (ui.readOut(), shown);
    ui.tick();
    EXPECT_NE (page().getBandSplitEditor(), before);
    EXPECT_NE (page().getBandSplitEditor(), nullptr);
}

TEST_F (MainPageTest, ColourEventAsksForASecondRepaintOnlyWithValueOne)
{
    auto& ui = open();
    ui.tick();
    // The baseline of pending delayed calls after a tick.
    const auto pending = page().getNumPendingCalls();

    processor->getEventAggregator()->post (EventIds::coloursChanged, 0, false);
    ui.tick();
    // Value 0 schedules nothing new.
    EXPECT_EQ (page().getNumPendingCalls(), pending);

    processor->getEventAggregator()->post (EventIds::coloursChanged, 1, false);
    ui.tick();
    // Value 1 adds exactly one pending call.
    EXPECT_EQ (page().getNumPendingCalls(), pending + 1);
}

TEST_F (MainPageTest, ChoicesWriteTheirParameterAndOnlyTheFilterTypeTellsTheHost)
{
    auto& ui = open();
    ui.passHeldMessage();
    HostEars ears;
    processor->addListener (&ears);

    const auto before = processor->captureState();
    const auto shown = ui.readOut();
    processor->getEventAggregator()->post (EventIds::choiceChanged, 7, false);   // no choice at 7
    processor->getEventAggregator()->post (EventIds::choiceChanged, ParamIndex::freeRate, false);
    // Only the parameter values are compared: neither event may write any of them.
    EXPECT_EQ (processor->captureState().parameters, before.parameters);
    EXPECT_EQ (ui.readOut(), shown);
    EXPECT_TRUE (ears.heard.empty());

    // The tempo and trigger choices stand for the slot's own settings, which the host cannot
    // play back: their values are stored and the host hears nothing. The filter type's pick
    // comes to the host as one gesture.
    struct Pick { int slot, index; float stored; const char* shown; std::vector<std::pair<int, float>> heard; };
    // Stepping each choice right from index 0 stores 1 divided by 100. Only the filter type's pick
    // reaches the host.
    const Pick picks[] = {
        { amp, ParamIndex::triggerChoice, 0.01f, "Note triggered loop", {} },
        { amp, ParamIndex::tempoChoice, 0.01f, "1/2", {} },
        { filter, ParamIndex::filterTypeChoice, 0.01f, "K 2pole", { { ParamIndex::filterTypeChoice, 0.01f } } },
    };
    for (const auto& pick : picks)
    {
        SCOPED_TRACE (pick.shown);
        ui.selectSlot (pick.slot);
        ui.passHeldMessage();   // the slot's name
        ears.heard.clear();
        ears.begun.clear();
        ears.ended.clear();
        ui.clickRightHalf (*page().getChoice (pick.index));
        EXPECT_EQ (processor->getParameter (pick.index), pick.stored);
        EXPECT_EQ (ears.heard, pick.heard);
        // One begin and one end for each change the host hears: none for tempo and trigger, one
        // pair for the filter type.
        const std::vector<int> gesture (pick.heard.size(), pick.index);
        EXPECT_EQ (ears.begun, gesture);
        EXPECT_EQ (ears.ended, gesture);
        EXPECT_EQ (ui.readOut(), pick.shown);
    }
    processor->removeListener (&ears);
}

TEST_F (MainPageTest, ClosingWithinFiveSecondsStartsNoVersionCheck)
{
    // The check is due five seconds after the page is made, on the wall clock. Only a page
    // provably closed before then says that closing starts none: a run held up for longer
    // (a busy machine, a sanitizer build) closed it after the check was due, so it tries
    // again once a check that started as it should has ended.
    for (int attempt = 1;; ++attempt)
    {
        // The time of the last network request before opening. It must not change if no check
        // started.
        const auto lastRequest = BasicNetworkThread::getLastRequestTime();
        const auto openedAt = juce::Time::getMillisecondCounterHiRes();
        open();
        guitest::pump (50);
        close();
        const auto openFor = juce::Time::getMillisecondCounterHiRes() - openedAt;
        // The assertions below run only when the page was closed before the check was due.
        if (openFor < TheGui::versionCheckDelayMs)
        {
            // Past the moment the check would have been started, with every timer running.
            guitest::pump ((int) (TheGui::versionCheckDelayMs + 300 - (juce::Time::getMillisecondCounterHiRes() - openedAt)));
            EXPECT_FALSE (processor->getVersionCheck()->isThreadRunning());
            EXPECT_EQ (BasicNetworkThread::getLastRequestTime(), lastRequest);
            break;
        }
        std::fprintf (stderr, "attempt %d: the page took %.0f ms to open and close, past the check's time\n", attempt, openFor);
        // A check that was due and did start must end before the next attempt, so attempts cannot
        // overlap.
        ASSERT_TRUE (guitest::pumpUntil ([&] { return ! processor->getVersionCheck()->isThreadRunning(); })) << "the version check never ended";
    }
}

TEST_F (MainPageTest, TheVersionCheckStartsFiveSecondsAfterThePageOpens)
{
    // Loopback addresses, never routed through a proxy.
    setenv ("no_proxy", "127.0.0.1,localhost", 1);
    setenv ("NO_PROXY", "127.0.0.1,localhost", 1);
    // The root path answers HTML, as the reachability probe expects, and every other path answers
    // the version JSON.
    LoopbackHttpServer server ([] (const LoopbackHttpServer::Request& request) {
        return LoopbackHttpServer::Response { LoopbackHttpServer::Mode::reply,
                                              request.path == "/" ? "<html>ok</html>" : "{\"latest_version\": \"1.6\"}" };
    });
    ASSERT_GT (server.getPort(), 0);
    NetworkAddresses loopback;
    loopback.versionService = server.url ("/api/tidewarp");
    loopback.reachabilityProbe = server.url ("/");
    loopback.defaultServer = server.url ("/tidewarp");
    // The check is pointed at the loopback server before the page opens; setAddresses must accept
    // the addresses.
    ASSERT_TRUE (processor->getVersionCheck()->setAddresses (loopback));

    // The page's delayed calls run on the wall clock: the start is due five seconds after the
    // page is made. Whatever is seen asked for was asked for before the clock is read.
    constexpr int fiveSeconds = 5000;
    const auto openedAt = juce::Time::currentTimeMillis();
    // Wall-clock time is compared with when the test first sees activity, and monotonic time with
    // the server's arrival stamps.
    const auto openedAtMonotonic = juce::Time::getMillisecondCounterHiRes();
    open();
    juce::int64 firstSeenAt = 0;
    const bool answered = guitest::pumpUntil ([&] {
        // Counts as asked once the check's thread runs or any request has arrived. The first such
        // moment is stamped.
        const bool asked = processor->getVersionCheck()->isThreadRunning() || ! server.getRequests().empty();
        const auto now = juce::Time::currentTimeMillis();
        if (asked && firstSeenAt == 0)
            firstSeenAt = now;
        return server.getRequests().size() >= 2;
    }, fiveSeconds + 20000);
    ASSERT_TRUE (answered) << "the version check never made both its requests";
    EXPECT_GE (firstSeenAt - openedAt, fiveSeconds) << "seen after " << (firstSeenAt - openedAt) << " ms";

    // The probe, then the request itself; neither long before the page's five seconds on
    // the server's own clock.
    const auto requests = server.getRequests();
    EXPECT_EQ (requests[0].path, "/");
    EXPECT_EQ (requests[1].path, "/api/tidewarp");
    EXPECT_EQ (requests[1].method, "POST");
    EXPECT_NE (requests[1].body.find ("tidewarp=tidewarp"), std::string::npos);
    // The probe's arrival on the server's monotonic clock may come up to 500 ms before the five
    // seconds, but no earlier.
    EXPECT_GE (requests[0].arrivalMs - openedAtMonotonic, fiveSeconds - 500);

    ASSERT_TRUE (guitest::pumpUntil ([&] { return ! processor->getVersionCheck()->isThreadRunning(); })) << "the version check never ended";
    // The check must finish with a successful reply from the loopback service.
    EXPECT_TRUE (processor->getVersionCheck()->getLastReply().ok);
}

//==============================================================================
// A state loaded by the host while the editor is open.

TEST_F (MainPageTest, HostStateLoadIsFollowedAndTogglesStayLocal)
{
    auto& ui = open();
    auto& p = page();

    auto state = processor->captureState();
    // The loaded state turns Amp off and Filter and LoFi on, gives Amp its own mode and tempo and
    // Pan's curve, and sets the tempo to global.
    state.slots[amp].enabled = false;
    state.slots[filter].enabled = true;
    state.slots[loFi].enabled = true;
    state.slots[amp].cycleMode = (int) CycleMode::noteLoop;
    state.slots[amp].tempoIndex = 5;
    state.slots[amp].bands[0] = state.slots[pan].bands[0];   // another curve
    state.tempoIsGlobal = true;
    auto& values = *state.parameters;
    values[ParamIndex::mix] = 0.25;
    values[ParamIndex::makeUp] = 0.75;
    // The choice parameters hold index over 100: trigger index 1 and tempo index 5.
    values[ParamIndex::triggerChoice] = (double) 0.01f;
    values[ParamIndex::tempoChoice] = (double) 0.05f;
    const auto text = writeStateXml (state);

    processor->setStateInformation (text.data(), (int) text.size());

    // Before the next tick the selector is stale: a toggle changes its own slot only.
    ui.toggleSlot (pan);
    // Amp off, M.Band amp off, Filter on, Pan switched on by the click, M.Band pan off, LoFi on.
    const bool expectedOn[] = { false, false, true, true, false, true };
    for (int slot = 0; slot < numEffectSlots; ++slot)
        EXPECT_EQ (processor->isEffectEnabled (slot), expectedOn[slot]) << slot;

    ui.tick();
    // After the tick, the selector's segments match the processor, Pan's toggle included.
    for (int slot = 0; slot < numEffectSlots; ++slot)
        EXPECT_EQ (p.getEffectSelector()->isSegmentOn (slot), expectedOn[slot]) << slot;
    EXPECT_FALSE (p.getOscilloscope().isActive());   // Amp, the shown slot, is off now
    EXPECT_DOUBLE_EQ (p.getKnob (ParamIndex::mix)->getValue(), 0.25);
    EXPECT_DOUBLE_EQ (p.getKnob (ParamIndex::makeUp)->getValue(), 0.75);
    EXPECT_EQ (p.getChoice (ParamIndex::triggerChoice)->getDisplayText(), "Note trig. loop");
    EXPECT_EQ (p.getChoice (ParamIndex::tempoChoice)->getDisplayText(), "3/1");
    EXPECT_TRUE (p.getGlobalTempoButton()->getToggleState());

    // The curve shown is the loaded one: the next edit builds on it, not on the old curve.
    const auto loaded = bandOf (*processor, amp, 0);
    const auto* shown = p.getSplineEditor()->bandArray;
    // The spline editor's array must hold the loaded band, not the band it held before the load.
    EXPECT_EQ (std::vector<double> (shown, shown + BandPoints::arraySize), loaded);

    // A host switching a slot on behind the editor's back is shown at the tick.
    processor->setEffectEnabled (multibandPan, true);
    ui.tick();
    // The tick also catches a slot switched on directly through the processor.
    EXPECT_TRUE (p.getEffectSelector()->isSegmentOn (multibandPan));
}

TEST_F (MainPageTest, HostStateLoadInFreeModeShowsTheFreeTempoKnob)
{
    auto& ui = open();
    auto& p = page();
    ASSERT_NE (p.getChoice (ParamIndex::tempoChoice), nullptr);

    auto state = processor->captureState();
    state.slots[amp].cycleMode = (int) CycleMode::freeRate;
    (*state.parameters)[ParamIndex::triggerChoice] = (double) 0.03f;
    const auto text = writeStateXml (state);
    processor->setStateInformation (text.data(), (int) text.size());
    // The tick follows the load and swaps the tempo choice for the free-rate knob.
    ui.tick();

    EXPECT_EQ (p.getChoice (ParamIndex::triggerChoice)->getSelectedText(), "Free");
    EXPECT_EQ (p.getChoice (ParamIndex::tempoChoice), nullptr);
    EXPECT_NE (p.getKnob (ParamIndex::freeRate), nullptr);
}

//==============================================================================
// An edit under way when the host loads a state: nothing the editor still holds lands on
// the loaded curve, and the page then shows the loaded one.

namespace
{
    // Copies a band's values into a vector, so they compare with bandOf's result.
    std::vector<double> asVector (const splinetest::BandValues& band) { return { band.begin(), band.end() }; }

    /** The host loads a state whose Amp curve is the given one. */
    void hostLoadsCurve (TidewarpAudioProcessor& processor, const splinetest::BandValues& curve)
    {
        // Captures the processor's current state and changes only Amp's first band before loading
        // it back as the host would.
        auto state = processor.captureState();
        state.slots[amp].bands[0] = asVector (curve);
        const auto text = writeStateXml (state);
        processor.setStateInformation (text.data(), (int) text.size());
    }

    struct EditUnderWay
    {
        const char* name;
        // Whether begin already changes the processor's band, before the host loads. Point and box
        // drags write as they go; the menu, key and double-click cases hold their write back.
        bool writesBeforeTheLoad;
        std::function<void (OpenEditor&, SplineOscillatorEditor&)> begin, finish;
    };
}

TEST_F (MainPageTest, AnEditUnderWayNeverOverwritesAStateTheHostLoads)
{
    // The editor (680 x 350) starts from five points at x 0, 170, 340, 510 and 680, at a
    // quarter and three quarters of its height in turn; the host loads a flat line at 0.2.
    const auto start = splinetest::evenBand (5);
    // The three points lie on the flat line at 0.2, at the start, middle and end of the editor's
    // width.
    const auto loaded = splinetest::makeBand ({ { 0.0, 0.2, 0 }, { 0.5, 0.2, 1 }, { 1.0, 0.2, 1 } });

    const auto at = [] (OpenEditor& ui, SplineOscillatorEditor& e, double x, double y) {
        // Positions in the spline editor's pixels are rounded, then converted to the editor
        // window's coordinates for the mouse.
        return ui.pointOf (e, { juce::roundToInt (x), juce::roundToInt (y) });
    };
    const auto dragTo = [at] (OpenEditor& ui, SplineOscillatorEditor& e, double x, double y) { ui.mouse.drag (at (ui, e, x, y)); };
    // A box around the points at 170 and 340.
    const auto drawBox = [at] (OpenEditor& ui, SplineOscillatorEditor& e) {
        // A box dragged from 150, 30 to 360, 320 holds the points at x 170 and 340; any other
        // count stops the case.
        ui.mouse.dragFromTo (at (ui, e, 150, 30), at (ui, e, 360, 320));
        ASSERT_NE (e.selectionBox, nullptr);
        ASSERT_EQ (e.selectionBox->selectedPositions().size(), 2u);
    };
    // The box's fourth corner handle, used to resize it.
    const auto handle = [] (SplineOscillatorEditor& e) { return e.selectionBox->cornerHandles()[3].getCentre(); };

    const EditUnderWay cases[] = {
        { "a point dragged", true,
          [=] (OpenEditor& ui, SplineOscillatorEditor& e) {
              // With the first point at a quarter of the height, the point at x 340 is also at a
              // quarter: 350 / 4 = 87.5, so y 87 grabs it.
              ui.mouse.move (at (ui, e, 340, 87));
              ui.mouse.down (at (ui, e, 340, 87));
              dragTo (ui, e, 340, 100);
              dragTo (ui, e, 340, 120);
          },
          [=] (OpenEditor& ui, SplineOscillatorEditor& e) {
              dragTo (ui, e, 340, 140);
              dragTo (ui, e, 340, 160);
              ui.mouse.up (at (ui, e, 340, 160));
          } },
        { "the selection box moved", true,
          [=] (OpenEditor& ui, SplineOscillatorEditor& e) {
              drawBox (ui, e);
              // 255, 175 is inside the box between its two points, so pressing there moves the box
              // rather than a point.
              ui.mouse.move (at (ui, e, 255, 175));
              ui.mouse.down (at (ui, e, 255, 175));
              dragTo (ui, e, 265, 175);
              dragTo (ui, e, 275, 175);
          },
          [=] (OpenEditor& ui, SplineOscillatorEditor& e) {
              dragTo (ui, e, 285, 175);
              dragTo (ui, e, 295, 175);
              ui.mouse.up (at (ui, e, 295, 175));
          } },
        { "the selection box resized", true,
          [=] (OpenEditor& ui, SplineOscillatorEditor& e) {
              drawBox (ui, e);
              const auto corner = handle (e);
              ui.mouse.move (at (ui, e, corner.x, corner.y));
              ui.mouse.down (at (ui, e, corner.x, corner.y));
              dragTo (ui, e, corner.x + 10, corner.y + 10);
              dragTo (ui, e, corner.x + 20, corner.y + 20);
          },
          [=] (OpenEditor& ui, SplineOscillatorEditor& e) {
              // Once the box no longer exists, the drag goes on from a fixed point so the mouse
              // still completes its gesture.
              const auto corner = e.selectionBox != nullptr ? handle (e) : juce::Point<double> (370, 290);
              dragTo (ui, e, corner.x + 10, corner.y + 10);
              ui.mouse.up (at (ui, e, corner.x + 10, corner.y + 10));
          } },
        { "a point menu's Delete", false,
          [=] (OpenEditor& ui, SplineOscillatorEditor& e) {
              // Opens the point's menu and closes it unchosen; the finish step then chooses the
              // item through the static callback after the load.
              ui.mouse.rightClick (at (ui, e, 340, 87));
              EXPECT_TRUE (guitest::closeMenus());
          },
          [] (OpenEditor&, SplineOscillatorEditor& e) {
              SplineOscillatorEditor::menuItemChosen (4, juce::Component::SafePointer<SplineOscillatorEditor> (&e));
          } },
        { "Backspace on the selection box", false,
          [=] (OpenEditor& ui, SplineOscillatorEditor& e) {
              drawBox (ui, e);
              // The editor needs keyboard focus for the Backspace sent in the finish step to reach
              // it.
              e.grabKeyboardFocus();
          },
          [] (OpenEditor& ui, SplineOscillatorEditor&) {
              EXPECT_TRUE (guitest::pressKey (*ui.editor, juce::KeyPress (juce::KeyPress::backspaceKey)));
          } },
        { "a double-click insertion waiting on its timer", false,
          [=] (OpenEditor& ui, SplineOscillatorEditor& e) { ui.mouse.doubleClick (at (ui, e, 425, 250)); },
          [] (OpenEditor&, SplineOscillatorEditor& e) { e.flushPendingWrites(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case starts from the same five-point band, written before the editor opens.
        processor->setBandArray (0, amp, start.data());
        auto& ui = open();
        // A SafePointer, so the test can see it go null when the page replaces the editor.
        juce::Component::SafePointer<SplineOscillatorEditor> editor (page().getSplineEditor());
        const auto opened = bandOf (*processor, amp, 0);

        c.begin (ui, *editor);
        // Point and box drags must already have reached the processor; the held edits must not.
        EXPECT_EQ (bandOf (*processor, amp, 0) != opened, c.writesBeforeTheLoad);

        hostLoadsCurve (*processor, loaded);
        c.finish (ui, *editor);
        EXPECT_EQ (bandOf (*processor, amp, 0), asVector (loaded));
        // The old editor knows its band was replaced, which is why its finishing edit wrote
        // nothing.
        EXPECT_TRUE (editor->isBandReplaced());

        // At its tick the page builds a new editor over the loaded band, which draws the flat
        // line (y = 70) and nothing of the old curve (y = 190 at x = 100).
        ui.tick();
        EXPECT_TRUE (editor == nullptr);
        auto* rebuilt = page().getSplineEditor();
        ASSERT_NE (rebuilt, nullptr);
        EXPECT_EQ (std::vector<double> (rebuilt->bandArray, rebuilt->bandArray + BandPoints::arraySize), asVector (loaded));
        EXPECT_EQ (bandOf (*processor, amp, 0), asVector (loaded));
        const auto image = guitest::paintToImage (*rebuilt);
        // A curve value is the pixel y over the height: 70 / 350 = 0.2, the loaded line, drawn
        // within 8 of the pointer colour.
        EXPECT_TRUE (guitest::near (image.getPixelAt (100, 70), (*rebuilt->colours)[ColourSet::pointer], 8))
            << image.getPixelAt (100, 70).toDisplayString (true);
        // Where the old curve ran, the picture is nearly transparent.
        EXPECT_LT (image.getPixelAt (100, 190).getAlpha(), 32);

        // The new editor edits the loaded curve.
        ui.mouse.time += 1000;
        // Dragging the middle point from y 70 to 35 sets its value to 35 / 350 = 0.1.
        ui.mouse.dragFromTo (at (ui, *rebuilt, 340, 70), at (ui, *rebuilt, 340, 35));
        EXPECT_EQ (bandOf (*processor, amp, 0)[(size_t) BandPoints::indexOf (1, BandPoints::pointY)], 0.1);
        close();
    }
}

//==============================================================================
// Every control reaches the sound. Each case runs twice from a fresh processor and
// editor, with the same input and transport: once with the user's action, once without.
// Whatever the action asked the renderers for is in before the blocks are compared.

namespace
{
    /** The host's transport: playing at 120 BPM, moving on by every block. */
    struct SteadyTransport : juce::AudioPlayHead
    {
        // Always reports playing at 120 BPM. The position is whatever the run last stored in ppq.
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setBpm (120.0);
            info.setPpqPosition (ppq);
            info.setIsPlaying (true);
            return info;
        }
        double ppq = 0.0;
    };

    constexpr int soundBlock = 512;

    /** The same two-channel signal for every run, block by block. */
    void fillInput (juce::AudioBuffer<float>& buffer, int blockIndex)
    {
        for (int i = 0; i < soundBlock; ++i)
        {
            // Time comes from the global sample index, so the sines run on without a break across
            // blocks.
            const double t = (double) (blockIndex * soundBlock + i) / 44100.0;
            buffer.setSample (0, i, (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t)));
            buffer.setSample (1, i, (float) (0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * 330.0 * t + 1.0)));
        }
    }

    enum class Outcome
    {
        // The three ways a case's action is judged against the run without it.
        differs,        // the blocks after the action are not those of the run without it
        passesInput,    // the output is the input, sample for sample
        followsMakeUp   // the output is the other run's, scaled by the new make-up
    };

    struct SoundCase
    {
        const char* name;
        std::function<void (OpenEditor&)> setUp;    // both runs
        std::function<void (OpenEditor&)> action;   // one run only
        Outcome outcome;
    };

    struct Run
    {
        std::vector<float> before, after, input;   // channel after channel, block after block
        double makeUp = 0.0;
    };

    // Each call builds its own processor and transport from reset globals, so the two runs of a
    // case share nothing but their inputs.
    Run runCase (const SoundCase& c, bool act)
    {
        resetProcessWideState();
        TidewarpAudioProcessor processor;
        processor.prepareToPlay (44100.0, soundBlock);
        SteadyTransport transport;
        processor.setPlayHead (&transport);

        Run run;
        juce::AudioBuffer<float> buffer (2, soundBlock);
        juce::MidiBuffer midi;
        int blockIndex = 0;
        auto process = [&] (int count, std::vector<float>& out, bool keepInput) {
            for (int b = 0; b < count; ++b, ++blockIndex)
            {
                fillInput (buffer, blockIndex);
                for (int ch = 0; ch < 2 && keepInput; ++ch)
                    run.input.insert (run.input.end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + soundBlock);
                processor.processBlock (buffer, midi);
                for (int ch = 0; ch < 2; ++ch)
                    out.insert (out.end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + soundBlock);
                // Each block moves the playhead on by 512 × 120 / (60 × 44100), about 0.0232
                // quarter notes.
                transport.ppq += soundBlock * 120.0 / (60.0 * 44100.0);
            }
        };

        {
            // The editor lives only inside this scope and is gone before the playhead is cleared.
            OpenEditor ui (processor);
            ui.tick();   // fills the preview strip
            if (c.setUp)
                c.setUp (ui);
            waitUntil ([&] { return rendersSettled (processor); });
            // Eight blocks before the action are kept only to prove that both runs match up to it.
            process (8, run.before, false);

            if (act)
                c.action (ui);
            waitUntil ([&] { return rendersSettled (processor); });
            // Sixteen blocks after the action; only these keep the input, for the pass-through
            // check.
            process (16, run.after, true);
            // Make-up is read while the editor is still open, as the action left it.
            run.makeUp = processor.getParameter (ParamIndex::makeUp);
        }
        processor.setPlayHead (nullptr);
        return run;
    }

    bool differ (const std::vector<float>& a, const std::vector<float>& b)
    {
        // Sizes are compared first, then the raw bytes, so any bit of difference in any sample
        // counts.
        return a.size() != b.size() || std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) != 0;
    }

    // A missing knob is reported as a non-fatal failure and the action does nothing.
    void withKnob (OpenEditor& ui, int index, const std::function<void (FenkJuceImageKnob&)>& use)
    {
        if (auto* k = ui.page().getKnob (index))
            use (*k);
        else
            ADD_FAILURE() << "no knob at " << index;
    }

    void withChoice (OpenEditor& ui, int index, const std::function<void (MultiChoice&)>& use)
    {
        if (auto* c = ui.page().getChoice (index))
            use (*c);
        else
            ADD_FAILURE() << "no choice at " << index;
    }

    // The default of -1 toggles the slots but leaves the shown slot as it was.
    std::function<void (OpenEditor&)> switchOn (std::vector<int> slots, int shown = -1)
    {
        return [slots, shown] (OpenEditor& ui) {
            for (int slot : slots)
                ui.toggleSlot (slot);
            if (shown >= 0)
                ui.selectSlot (shown);
        };
    }

    std::function<void (OpenEditor&)> dragKnob (int index, int dx, int dy)
    {
        return [=] (OpenEditor& ui) { withKnob (ui, index, [&] (FenkJuceImageKnob& k) { ui.dragKnob (k, dx, dy); }); };
    }

    std::function<void (OpenEditor&)> stepChoice (int index)
    {
        return [=] (OpenEditor& ui) { withChoice (ui, index, [&] (MultiChoice& c) { ui.clickRightHalf (c); }); };
    }
}

TEST (MainPageSound, EveryControlReachesTheEngine)
{
    const SoundCase cases[] = {
        // The slot switches.
        { "Amp off", {}, switchOn ({ amp }), Outcome::passesInput },
        { "M.Band amp on", {}, switchOn ({ multibandAmp }), Outcome::differs },
        { "Filter on", {}, switchOn ({ filter }), Outcome::differs },
        { "Pan on", {}, switchOn ({ pan }), Outcome::differs },
        { "M.Band pan on", {}, switchOn ({ multibandPan }), Outcome::differs },
        { "LoFi on (bit crush up)",
          [] (OpenEditor& ui) {
              ui.selectSlot (loFi);
              // Bit crush is raised in both runs, so that switching LoFi on has something to
              // change.
              withKnob (ui, ParamIndex::bitCrush, [&] (FenkJuceImageKnob& k) { ui.dragKnob (k, 0, -120); });
          },
          switchOn ({ loFi }), Outcome::differs },

        // The knobs.
        { "Mix all the way down", {}, dragKnob (ParamIndex::mix, -300, 0), Outcome::passesInput },
        { "Make up", {}, dragKnob (ParamIndex::makeUp, 40, 0), Outcome::followsMakeUp },
        { "base cutoff", switchOn ({ filter }, filter), dragKnob (ParamIndex::baseCutoff, 0, -60), Outcome::differs },
        { "bit crush", switchOn ({ loFi }, loFi), dragKnob (ParamIndex::bitCrush, 0, -120), Outcome::differs },
        { "Free tempo",
          [] (OpenEditor& ui) {
              // Both runs switch Amp to free mode, so the free-rate knob exists for the action to
              // drag.
              withChoice (ui, ParamIndex::triggerChoice, [&] (MultiChoice& c) { ui.clickLeftHalf (c); });   // "Free"
          },
          dragKnob (ParamIndex::freeRate, 0, -80), Outcome::differs },

        // The choices.
        { "trigger mode", {}, stepChoice (ParamIndex::triggerChoice), Outcome::differs },
        { "tempo", {}, stepChoice (ParamIndex::tempoChoice), Outcome::differs },
        { "filter type", switchOn ({ filter }, filter), stepChoice (ParamIndex::filterTypeChoice), Outcome::differs },

        // The band split, a shape load from the strip and a spline edit with the mouse.
        { "band split", switchOn ({ multibandAmp }, multibandAmp),
          [] (OpenEditor& ui) {
              // Moves the low split handle 60 pixels right.
              auto* split = ui.page().getBandSplitEditor();
              ASSERT_NE (split, nullptr);
              const auto& h = split->getHandle (0);
              const juce::Point<int> grab ((int) std::lround (h.x), (int) h.y);
              ui.mouse.dragFromTo (ui.pointOf (*split, grab), ui.pointOf (*split, grab + juce::Point<int> (60, 0)));
          },
          Outcome::differs },
        { "shape load",
          {},
          [] (OpenEditor& ui) {
              const auto& previews = ui.page().getPresetPreviews().getContent().getPreviews();
              // Loads the second preview in the strip with a double-click.
              ASSERT_GE (previews.size(), 2u);
              auto& preview = *previews[1];
              ui.mouse.doubleClick (ui.pointOf (preview, preview.getLocalBounds().getCentre()));
          },
          Outcome::differs },
        { "spline edit",
          {},
          [] (OpenEditor& ui) {
              auto* editor = ui.page().getSplineEditor();
              ASSERT_NE (editor, nullptr);
              ASSERT_NE (editor->firstPoint, nullptr);
              auto* point = editor->firstPoint->next;   // the first point after the start
              ASSERT_NE (point, nullptr);
              // Within reach of the pointer: a point at the very bottom lies on the editor's edge.
              const juce::Point<int> grab ((int) std::lround (point->x),
                                           juce::jmin ((int) std::lround (point->y), editor->getHeight() - 3));
              ui.mouse.dragFromTo (ui.pointOf (*editor, grab), ui.pointOf (*editor, { grab.x, editor->getHeight() / 2 }));
          },
          Outcome::differs },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The run without the action comes first; both runs start from reset globals.
        const auto without = runCase (c, false);
        const auto with = runCase (c, true);

        // The runs are the same up to the action: nothing but the action tells them apart.
        ASSERT_FALSE (differ (with.before, without.before));

        switch (c.outcome)
        {
            case Outcome::differs:
                EXPECT_TRUE (differ (with.after, without.after));
                break;
            case Outcome::passesInput:
                EXPECT_FALSE (differ (with.after, with.input));
                // The run without the action must not pass the input, so the check really depends
                // on the action.
                EXPECT_TRUE (differ (without.after, without.input));
                break;
            case Outcome::followsMakeUp:
            {
                ASSERT_NE (with.makeUp, without.makeUp);
                // For example, make-up values of 0.6 and 0.5 give a scale of 1.2. Every sample
                // must match the other run's sample times that scale within 1e-5.
                const auto scale = (float) (with.makeUp / without.makeUp);
                float worst = 0.0f;
                for (size_t i = 0; i < with.after.size(); ++i)
                    worst = std::max (worst, std::abs (with.after[i] - without.after[i] * scale));
                EXPECT_LT (worst, 1.0e-5f);
                EXPECT_TRUE (differ (with.after, without.after));
                break;
            }
        }
    }
}

//==============================================================================
// Host automation on its own thread while editors open and close. Only what no
// scheduling can change is checked: nothing crashes or races (the ThreadSanitizer run),
// the values the host wrote last are the ones stored, and an editor opened afterwards
// shows them.

TEST (MainPageConcurrency, HostEventsWhileEditorsOpenAndClose)
{
    resetProcessWideState();
    TidewarpAudioProcessor processor;
    processor.prepareToPlay (44100.0, 256);

    std::atomic<bool> stop { false };
    std::atomic<int> rounds { 0 };
    std::thread host ([&] {
        int round = 0;
        while (! stop.load())
        {
            // The written value steps from 0 to 0.99 and starts again every 100 rounds.
            const float v = (float) (round % 100) / 100.0f;
            // The same value goes to every listed index, among them 3, whose rebuild the page
            // carries out at its next tick.
            for (int index : { ParamIndex::mix, 3, ParamIndex::makeUp, ParamIndex::freeRate, ParamIndex::triggerChoice,
                               ParamIndex::tempoChoice, 42 })
                processor.setParameter (index, v);
            rounds.store (++round);
            std::this_thread::sleep_for (std::chrono::microseconds (200));   // a host moves its automation by the block
        }
        // Written once the loop has stopped, so these two are the last values the host writes.
        processor.setParameter (ParamIndex::mix, 0.625f);
        processor.setParameter (ParamIndex::makeUp, 0.375f);
    });

    // An audio thread restarting the Amp envelope with notes, so that the page's note
    // callback meets its installation and removal.
    processor.getEffectUnit (amp).setCycleMode (CycleMode::noteLoop);
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        // A note-on at sample 10 of every block keeps restarting the Amp envelope.
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 10);
        while (! stop.load())
        {
            buffer.clear();
            buffer.setSample (0, 0, 0.5f);
            processor.processBlock (buffer, midi);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));   // a block's pace, roughly
        }
    });

    // Twelve editors open and close in turn; every third one, starting with the second, also
    // selects M.Band amp.
    for (int cycle = 0; cycle < 12; ++cycle)
    {
        OpenEditor ui (processor);
        for (int tick = 0; tick < 3; ++tick)
        {
            ui.tick();
            guitest::pump();
        }
        if (cycle % 3 == 1)
            ui.selectSlot (multibandAmp);
    }

    // Until the host has written a few rounds, however the threads were scheduled.
    waitUntil ([&] { return rounds.load() >= 3; });
    stop.store (true);
    host.join();
    audio.join();

    EXPECT_EQ (processor.getParameter (ParamIndex::mix), 0.625f);
    EXPECT_EQ (processor.getParameter (ParamIndex::makeUp), 0.375f);

    OpenEditor ui (processor);
    ui.tick();
    // A fresh editor shows the last written values after one tick.
    EXPECT_DOUBLE_EQ (ui.page().getKnob (ParamIndex::mix)->getValue(), 0.625);
    EXPECT_DOUBLE_EQ (ui.page().getKnob (ParamIndex::makeUp)->getValue(), 0.375);
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
