/*
 * Runs the plug-in's main page: a slot selector with power icons across the top, a spline editor
 * for the shown slot and band flanked by two half-transparent reflections, an oscilloscope and a
 * shape preview strip, and below them controls that change with the slot. Events can arrive on any
 * thread. Off the message thread they only queue parameter updates or set atomic flags, and the
 * 100 ms tick carries them out, follows state loads and slot switches from the host, and does the
 * pending repaints. Choosing a slot or band rebuilds the spline editor, and that rebuild also
 * rebuilds the tempo, effect-page and trigger controls. Shape loads, saves and deletes go to a
 * ShapeOperations object that reaches back into the page through callbacks.
 */
#include "editor/TheGui.h"

#include "engine/ParameterArray.h"
#include "engine/SafeMath.h"
#include "engine/TidewarpAudioProcessor.h"
#include "engine/TransportGlobals.h"
#include "services/CheckVersionOnlineThread.h"
#include "services/ComponentRepaintTimer.h"
#include "widgets/ComponentReflector.h"
#include "widgets/FenkJuceKnob.h"
#include "widgets/FenkTextButton.h"
#include "widgets/FenkTextMultiButton.h"
#include "widgets/MultiBandComponent.h"
#include "widgets/MultiChoice.h"
#include "widgets/ShapeLibrary.h"
#include "widgets/SkinImages.h"
#include "widgets/SplineOscillatorEditor.h"
#include "widgets/SplinePoint.h"

#include <cmath>

namespace
{
    // A host change of this (otherwise unused) parameter rebuilds the slot's controls.
    constexpr int effectPageParameter = 3;

    // In rebuildSplineEditor a multiband editor starts at y 50 + 29 = 79 and loses 29 px of
    // height.
    constexpr int multibandEditorDrop = 29;   // the band tabs sit on top of the editor
    // Height of the preview strip, which sits 2 px below the spline editor.
    constexpr int previewStripHeight = 68;
    // Width of each reflection beside the spline editor.
    constexpr int mirrorWidth = 50;

    // The index of an item is the cycle mode: rebuildTriggerChoice selects it from getCycleMode,
    // and onTriggerModeChanged stores the selected index back. The popup uses the longer texts of
    // the next list, which is in the same order.
    const std::vector<std::string> triggerItems { "Host synced", "Note trig. loop", "Note trig. 1 shot", "Free" };
    const std::vector<std::string> triggerPopupItems { "Host synced", "Note triggered loop", "Note triggered one shot",
                                                      "Free" };
    // The index of an item is the slot's tempo index, as read by getTempoIndex and stored by
    // setTempo.
    const std::vector<std::string> tempoItems { "1/1", "1/2", "1/3", "1/4", "2/1", "3/1", "4/1" };
    // The index is selectedBand, which onBandSelected limits to 0..2.
    const std::vector<std::string> bandLabels { "Low", "Mid", "High" };

    bool isMultibandSlot (int slot) noexcept { return isMultibandType (slot); }
}

// The spline editor's area before any multiband drop, and before the 70 px that
// rebuildSplineEditor always takes off its height.
const juce::Rectangle<int> TheGui::splineArea { 60, 50, 680, 420 };
// The panel for the slot's own controls. The band split editor fills it less 5 px on each side,
// and the global buttons sit 130 px to its left.
const juce::Rectangle<int> TheGui::effectArea { 150, 480, 480, 80 };

// The repaint timer's period follows the host's block size, using the oscilloscope's own rule.
int TheGui::repaintPeriodForBlockSize (int blockSize) noexcept
{
    return BigWaveShower::repaintPeriodForBlockSize (blockSize);
}

//==============================================================================
TheGui::TheGui (TidewarpAudioProcessor* owner, std::shared_ptr<juce::Font> label, std::shared_ptr<juce::Font> heading,
                std::shared_ptr<EventAggregator> sharedAggregator, SkinImages* images,
                const juce::String& componentName, ParameterArray* parameterArray)
    : GuiPage (owner, label, heading, sharedAggregator, images, componentName, parameterArray),
      repaintTimer (std::make_shared<ComponentRepaintTimer>()),
      positionShower ([this] { return getShownPlayPosition(); }),
      logo ("logo", sharedAggregator, repaintTimer),
      parameterShower ("parametershower", heading, sharedAggregator),
      presetPreviews ("presetPreviewComponent", sharedAggregator,
                      [safeThis = juce::Component::SafePointer<TheGui> (this)] (std::string id) {
                          // The strip can still call after the page is gone, so the safe pointer
                          // turns such a call into nothing.
                          if (safeThis != nullptr)
                              safeThis->loadShape (id);
                      },
                      [safeThis = juce::Component::SafePointer<TheGui> (this)] (std::string path) {
                          if (safeThis != nullptr)
                              safeThis->deleteShapeFile (path);
                      }),
      oscilloscope ("bigwaveshower", sharedAggregator,
                    { &owner->getScopeRing (0), &owner->getScopeRing (1) },
                    [this] { return getShownPlayPosition(); })
{
    // The callbacks capture this page; ShapeOperations asks them for the slot and band only when
    // it acts, so a load or save uses whatever is shown at that moment.
    ShapeOperations::PageCallbacks pageCallbacks;
    pageCallbacks.getShownSlot = [this] { return getSelectedEffect(); };
    pageCallbacks.getShownBand = [this] { return selectedBand; };
    pageCallbacks.rebuildSplineEditor = [this] { rebuildSplineEditor(); };
    pageCallbacks.refreshUserShapesLater = [this] { refreshUserShapesLater(); };
    pageCallbacks.showMessage = [this] (const std::string& text) { parameterShower.showMessageText (text); };
    // Made before the first spline editor, whose load and save buttons forward here.
    shapeOperations = std::make_unique<ShapeOperations> (*processor, *this, std::move (pageCallbacks));

    // The first callback runs when a slot is selected, the second when a slot's power icon is
    // toggled.
    effectSelector = std::make_unique<FenkTextMultiButton> (
        "type choice multibutton", headingFont, aggregator, [this] { onEffectSelected(); },
        [this] (int segment, bool on) { onEffectToggled (segment, on); });
    effectSelector->setLabels (effectTypeNames);
    effectSelector->showPowerIcons = true;
    effectSelector->setBounds (10, 10, 780, 30);
    // The power icons start from the processor's flags; followProcessorSlotSwitches keeps them in
    // step from then on.
    for (int slot = 0; slot < numEffectSlots; ++slot)
        effectSelector->setSegmentOn (slot, processor->isEffectEnabled (slot));
    addAndMakeVisible (*effectSelector);

    addAndMakeVisible (oscilloscope);

    // The current state-load count is recorded before the first build, so the first tick does not
    // rebuild the editor again for a load that is already shown.
    shownStateLoad = processor->getStateLoadCount();
    // Needs effectSelector, since getSelectedEffect reads it. It also creates the splineEditor
    // whose bounds the next lines copy.
    rebuildSplineEditor();

    // The oscilloscope covers the same rectangle as the editor.
    oscilloscope.setBounds (splineEditor->getBounds());
    presetPreviews.setBounds (splineEditor->getX(), splineEditor->getBottom() + 2, splineEditor->getWidth(),
                              previewStripHeight);
    addAndMakeVisible (presetPreviews);

    positionShower.setShowGrid (true);
    addAndMakeVisible (positionShower);

    placeKnob (730, 590, ParamIndex::mix, "Mix", 50, false);
    placeKnob (670, 590, ParamIndex::makeUp, "Make up", 50, true);

    logo.setBounds (290, 575, 220, 90);
    addAndMakeVisible (logo);

    // It lies over the spline editor, so it lets clicks through to the editor.
    positionShower.setInterceptsMouseClicks (false, false);

    // The read-out sits over the editor area and also lets clicks through.
    parameterShower.setBounds (200, 310, 400, 50);
    addAndMakeVisible (parameterShower);
    parameterShower.setInterceptsMouseClicks (false, false);
    parameterShower.showValueText ("tidewarp", false);

    rebuildEffectPage();
    createGlobalButtons();
    createMenuButton();

    // One timer repaints every view that joins it. The read-out joins by hand here, and the
    // destructor removes it again.
    positionShower.joinRepaintTimer (repaintTimer);
    repaintTimer->addComponent (&parameterShower);
    oscilloscope.joinRepaintTimer (repaintTimer);

    // These three subscriptions are what onEvent handles.
    subscribe (EventIds::parameterChanged);
    subscribe (EventIds::coloursChanged);
    subscribe (EventIds::choiceChanged);

    // The block size at the moment the page opens sets the repaint period.
    repaintTimer->startTimer (repaintPeriodForBlockSize (TransportGlobals::blockSize.load()));

    parameterShower.showMessageText ("Tidewarp");

    // The version check starts after a delay. A full repaint is also asked for once, ten seconds
    // in.
    callAfterDelay ([this] { startVersionCheck(); }, versionCheckDelayMs, versionCheckKey);
    callAfterDelay ([this] { markRepaintPending(); }, 10000, 0);
    // Fills the preview strip with the user's shape files.
    refreshUserShapesLater();

    // The audio thread calls this (see onRetrigger). The destructor clears it under the
    // processor's general lock.
    processor->setRetriggerCallback ([this] (int band, EffectType effect) { onRetrigger (band, effect); });

    // Sets the initial oscilloscope state before the first tick.
    updateOscilloscopeVisibility();
    // The tick that carries out everything flagged off the message thread.
    startTimer (100);
}

TheGui::~TheGui()
{
    // First of all, so that no event (1000 may come on the host's thread) reaches the
    // fields being destroyed below.
    closing.store (true);
    {
        // Taking the event lock waits for any delivery already running on another thread, so
        // onEvent cannot be half-way through while the fields go.
        const juce::ScopedLock eventGuard (EventAggregator::getEventLock());
        unsubscribeAll();
    }
    cancelAll();

    {
        // onRetrigger runs under this same lock, so once the callback is cleared here no retrigger
        // call is in flight or can start.
        const juce::ScopedLock generalGuard (processor->generalLock);
        processor->setRetriggerCallback ({});
    }

    // No repaint tick reaches the views as they are destroyed.
    repaintTimer->stopTimer();
    // The reflectors and position view are taken out of the child list before the members that own
    // them are destroyed.
    setVisible (false);
    if (leftReflector != nullptr)
        removeChildComponent (leftReflector.get());
    if (rightReflector != nullptr)
        removeChildComponent (rightReflector.get());
    removeChildComponent (&positionShower);

    // The read-out joined the timer by hand; the other views leave it themselves.
    repaintTimer->removeComponent (&parameterShower);

    // A pending write-back of the spline editor goes to the band before the editor goes.
    if (splineEditor != nullptr)
        splineEditor->flushPendingWrites();
}

//==============================================================================
int TheGui::getSelectedEffect() const noexcept
{
    // Clamped to a valid slot. It is 0 before the selector exists, during construction.
    return effectSelector != nullptr ? juce::jlimit (0, numEffectSlots - 1, effectSelector->getSelectedIndex()) : 0;
}

bool TheGui::isSelectedMultiband() const noexcept
{
    return isMultibandSlot (getSelectedEffect());
}

// Publishes the shown slot and band to atomics for onRetrigger on the audio thread, which must not
// read the selector.
void TheGui::noteSelection() noexcept
{
    shownEffect.store (getSelectedEffect());
    shownBand.store (selectedBand);
}

// A new slot needs a new editor, a fresh background and a fresh oscilloscope state; the read-out
// names the slot.
void TheGui::onEffectSelected()
{
    rebuildSplineEditor();
    repaint();
    parameterShower.showMessageText (effectSelector->getSelectedLabel());
    updateOscilloscopeVisibility();
}

void TheGui::onEffectToggled (int segment, bool on)
{
    // Only the slot that was clicked: the other flags of the selector may be stale (the
    // host may have loaded a state since the last tick).
    if (segment < 0 || segment >= numEffectSlots)
        return;

    // The oscilloscope only needs updating when the toggled slot is the one shown.
    processor->setEffectEnabled (segment, on);
    parameterShower.showValueText (effectSelector->getLabel (segment) + " " + (on ? "enabled" : "disabled"), false);
    if (segment == getSelectedEffect())
        updateOscilloscopeVisibility();
}

// Brings each power icon in line with the processor. The selector is repainted, and the
// oscilloscope updated, only when at least one icon changed.
void TheGui::followProcessorSlotSwitches()
{
    bool changed = false;
    for (int slot = 0; slot < numEffectSlots; ++slot)
    {
        const bool on = processor->isEffectEnabled (slot);
        if (effectSelector->isSegmentOn (slot) != on)
        {
            effectSelector->setSegmentOn (slot, on);
            changed = true;
        }
    }

    if (changed)
    {
        effectSelector->repaint();
        updateOscilloscopeVisibility();
    }
}

void TheGui::followLoadedState()
{
    // Recorded first, so the tick counts this load as shown even if a later step here rebuilds the
    // editor.
    shownStateLoad = processor->getStateLoadCount();

    // The loaded state replaced what the user was changing: the gestures held end here. A
    // knob still held opens a new one with its next move.
    processor->endEditorGestures();

    // Each global toggle is set to the loaded value and repainted only where it differs.
    for (auto& [button, global] : { std::make_pair (globalTempoButton.get(), processor->isTempoGlobal()),
                                    std::make_pair (globalTriggerButton.get(), processor->isCycleModeGlobal()) })
        if (button != nullptr && button->getToggleState() != global)
        {
            button->setToggleState (global);
            button->repaint();
        }

    // The old editor's waiting write-back sees the band replaced and leaves it alone.
    rebuildSplineEditor();
}

// Shows the oscilloscope only when the shown slot is switched on and the oscilloscope setting
// (default 1) is not 0. Buffers and image are cleared on every call, so no trace from the previous
// slot or state is left behind.
void TheGui::updateOscilloscopeVisibility()
{
    const bool show = effectSelector != nullptr && effectSelector->isSegmentOn (getSelectedEffect())
                   && processor->getSettings().getIntValue (SettingKeys::oscilloscope, 1) != 0;
    processor->clearScopeBuffers();
    oscilloscope.clearImage();
    oscilloscope.setActive (show);
}

// Both the oscilloscope and the position view read the play position through this, for the shown
// band and slot.
float TheGui::getShownPlayPosition() const
{
    return processor->getPlayPosition (selectedBand, getSelectedEffect());
}

// Audio thread, under the processor's general lock.
void TheGui::onRetrigger (int band, EffectType effect)
{
    // Compares with the atomics noteSelection stores, never with the selector, because this runs
    // on the audio thread.
    if (band == shownBand.load() && (int) effect == shownEffect.load())
        oscilloscope.resetScope();
}

void TheGui::showParameterValue (int index, float value)
{
    // Read-out changes happen only on the message thread; a call from any other thread shows
    // nothing.
    if (! juce::MessageManager::existsAndIsLockedByCurrentThread())
        return;

    // A choice names its selected item. The free rate is shown as value squared times 100: for
    // example 0.5 gives 0.25 × 100 = 25 Hz.
    if (auto* choice = getChoice (index))
        parameterShower.showValueText (choice->getSelectedText(), false);
    else if (index == ParamIndex::freeRate)
        parameterShower.showValueText (floatToText (value * value * 100.0f) + " Hz", false);
    else
        parameterShower.showValueText (TidewarpAudioProcessor::parameterTextFor (index, value), false);
}

// With a delay of 0 the refresh runs as one of the page's delayed calls rather than inside its
// caller, such as a dialog's answer.
void TheGui::refreshUserShapesLater()
{
    callAfterDelay ([this] { refreshUserShapes(); }, 0, 0);
}

void TheGui::refreshUserShapes()
{
    presetPreviews.setUserPresets (getShapeFiles());
}

void TheGui::deleteShapeFile (const std::string& path)
{
    // The strip's colours are refreshed too, once a file has been removed from it.
    shapeOperations->deleteShapeFile (path);   // refreshes the strip later in every case
    colourSetChanged();
}

// Starts the check on a low-priority thread, and does nothing while it is still running from
// before.
void TheGui::startVersionCheck()
{
    if (auto check = processor->getVersionCheck())
        if (! check->isThreadRunning())
            check->startThread (juce::Thread::Priority::low);
}

void TheGui::markRepaintPending()
{
    // Carried out by the next tick, whatever thread asked.
    fullRepaintPending.store (true);
}

//==============================================================================
void TheGui::loadShape (const std::string& id) { shapeOperations->loadShape (id); }
void TheGui::showLoadShapeDialog() { shapeOperations->showLoadShapeDialog(); }
void TheGui::showSaveShapeDialog() { shapeOperations->showSaveShapeDialog(); }
std::vector<std::string> TheGui::getShapeFiles() const { return shapeOperations->getShapeFiles(); }

//==============================================================================
void TheGui::onEvent (int eventId, int value)
{
    // Once the destructor has begun, every event is ignored.
    if (closing.load())
        return;

    if (eventId == EventIds::parameterChanged)
    {
        // A parameter index outside 0..numParameters-1 is dropped before it can be queued.
        if (value < 0 || value >= numParameters)
            return;

        // Queued on any thread; the tick applies the queue when this is not the message thread.
        queueParameterUpdate (value);
        const bool onMessageThread = juce::MessageManager::existsAndIsLockedByCurrentThread();

        // On the message thread the control takes the new value now, so that the read-out
        // below names the new choice rather than the one it replaces.
        if (onMessageThread)
            applyPendingParameterUpdates();
        // Off the message thread the slot's controls can't be rebuilt, so the tick does it from
        // the flag.
        if (value == effectPageParameter)
        {
            if (onMessageThread)
                rebuildEffectPage();
            else
                effectPageRebuildPending.store (true);
        }
        if (onMessageThread && parameters != nullptr)
            showParameterValue (value, (float) parameters->get (value));
        return;
    }

    // A choice the user changed. Tempo and trigger are stored without telling the host, the filter
    // type is left to its own callback, and every other choice goes to the processor as the user's
    // edit.
    if (eventId == EventIds::choiceChanged)
    {
        if (auto* choice = getChoice (value))
        {
            if (value == ParamIndex::tempoChoice || value == ParamIndex::triggerChoice)
            {
                // Each slot has its own tempo and trigger mode, which one host parameter cannot
                // carry: the value is stored, and the host is not told, so that it records
                // nothing it could not play back.
                if (parameters != nullptr)
                    parameters->set (value, choice->getValue());
            }
            else if (value != ParamIndex::filterTypeChoice)
            {
                // Written like a knob's value: the processor stores it and the host hears it.
                processor->setParameterFromEditor (value, choice->getValue());
            }
            // The filter type's own change callback stores and reports it (and plays it),
            // also when this event could not be delivered.
            showParameterValue (value, (float) choice->getValue());
        }
        // An unknown choice index is ignored.
        return;
    }

    if (eventId == EventIds::coloursChanged)
    {
        // The background picture is redrawn at the next paint.
        backgroundDirty = true;
        markRepaintPending();
        // The second repaint a second later is scheduled by the tick: a delivery holds the
        // event lock, and the timer's own lock, which its callbacks hold while they build
        // widgets that subscribe, is never taken inside one.
        if (value == 1)
            secondRepaintWanted.store (true);
        // Off the message thread the visibility waits for the next slot or setting change.
        if (juce::MessageManager::existsAndIsLockedByCurrentThread())
            updateOscilloscopeVisibility();

        // Value 0 stops here; values of 1 or more also go to the base page's handling.
        if (value >= 1)
            GuiPage::onEvent (eventId, value);
    }
}

void TheGui::timerCallback()
{
    // Delayed calls run first, so a repaint one of them asks for is carried out in this same tick.
    runDueCallbacks();

    // A 1-second delayed repaint is scheduled here from the flag onEvent sets, never inside the
    // delivery.
    if (secondRepaintWanted.exchange (false))
        callAfterDelay ([this] { markRepaintPending(); }, 1000, 0);
    applyPendingParameterUpdates();

    // Set by onEvent off the message thread when effectPageParameter changed.
    if (effectPageRebuildPending.exchange (false))
        rebuildEffectPage();

    // A state the host loaded is shown as a whole: the slot's curve, band split and choices
    // come from the processor again, so that the next edit builds on what is loaded.
    if (processor->getStateLoadCount() != shownStateLoad)
        followLoadedState();
    else if (splineEditorStale)
        rebuildSplineEditor();

    // The host may have switched slots on or off (a state load, another editor).
    followProcessorSlotSwitches();

    // Both sources of a repaint are served at once; exchange clears the flag in the same step.
    if (isRepaintPending() || fullRepaintPending.exchange (false))
    {
        if (splineEditor != nullptr)
            splineEditor->repaint();
        if (leftReflector != nullptr && rightReflector != nullptr)
        {
            leftReflector->repaint();
            rightReflector->repaint();
        }
        logo.repaint();
        Colorable::colourSetChanged();
    }
}

//==============================================================================
void TheGui::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();

    // The picture is kept at the window's pixel scale, so that a scaled window shows it
    // sharp and copies it instead of resampling it on every frame.
    float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    // A non-finite or non-positive factor falls back to 1, and the limit keeps the image between
    // 0.1 and 4 times the window.
    if (! std::isfinite (scale) || scale <= 0.0f)
        scale = 1.0f;
    scale = juce::jlimit (0.1f, 4.0f, scale);
    // For example an 800 × 670 page at scale 1.5 gives a 1200 × 1005 image, at least 1 × 1.
    const int imageWidth = juce::jmax (1, juce::roundToInt ((float) w * scale));
    const int imageHeight = juce::jmax (1, juce::roundToInt ((float) h * scale));

    // A new size needs a new image, and the new image must be drawn.
    if (backgroundImage.getWidth() != imageWidth || backgroundImage.getHeight() != imageHeight)
    {
        backgroundImage = juce::Image (juce::Image::RGB, imageWidth, imageHeight, true);
        backgroundDirty = true;
    }

    if (backgroundDirty)
    {
        backgroundDirty = false;
        // Cleared before drawing so no earlier picture shows through.
        backgroundImage.clear (backgroundImage.getBounds());
        juce::Graphics bg (backgroundImage);
        // Drawing in page coordinates: the transform scales them up to the image's pixels.
        bg.addTransform (juce::AffineTransform::scale ((float) imageWidth / (float) juce::jmax (1, w),
                                                       (float) imageHeight / (float) juce::jmax (1, h)));
        const auto& colours = getColours();

        bg.fillAll (colours[ColourSet::background]);

        // The skin's tile is laid over the background colour at 15 % opacity.
        if (skinImages != nullptr && skinImages->getBackgroundTile().isValid())
        {
            bg.setTiledImageFill (skinImages->getBackgroundTile(), 0, 0, 0.15f);
            bg.fillRect (0, 0, w, h);
        }

        // A faint radial light spread over the whole page.
        bg.setGradientFill (juce::ColourGradient (juce::Colour (0x20ffffff), (float) (w / 3), (float) (h / 3),
                                                  juce::Colour (0x10000000), (float) w * 2.0f / 3.0f,
                                                  (float) h * 1.0f / 3.0f, true));
        bg.fillRect (0, 0, w, h);

        // Upper panel from y 5 to 570 behind the editor and effect area, lower panel from 575 to
        // 665 behind the knobs and logo.
        drawPanel (bg, 5.0f, 5.0f, (float) w - 10.0f, 565.0f, 5.0f, {}, false, 0.0f);
        drawPanel (bg, 5.0f, 575.0f, (float) w - 10.0f, 90.0f, 5.0f, {}, false, 0.0f);

        const int slot = getSelectedEffect();
        // Only slots 1, 2, 4 and 5 get a panel behind the effect area.
        if (slot == 1 || slot == 4 || slot == 2 || slot == 5)
            drawPanel (bg, (float) effectArea.getX(), (float) effectArea.getY(), (float) effectArea.getWidth(),
                       (float) effectArea.getHeight(), 2.0f, {}, true, 0.0f);

        // No tempo caption in free-rate mode, where rebuildTempoChoice puts the free-rate knob in
        // the choice's place.
        if (processor->getCycleMode (slot) != CycleMode::freeRate)
            drawControlCaption (bg, ParamIndex::tempoChoice, effectTypeNames[(size_t) slot] + " tempo");
        drawControlCaption (bg, ParamIndex::triggerChoice, "Trigger mode");
        if (slot == (int) EffectType::filter)
            drawControlCaption (bg, ParamIndex::filterTypeChoice, "Filter type");
    }

    // Drawn back down by the inverse scale, so one image pixel lands on one physical pixel.
    if (! g.getClipBounds().isEmpty())
        g.drawImageTransformed (backgroundImage, juce::AffineTransform::scale ((float) w / (float) imageWidth,
                                                                               (float) h / (float) imageHeight));
}

//==============================================================================
void TheGui::rebuildSplineEditor()
{
    const int slot = getSelectedEffect();
    const int drop = isMultibandSlot (slot) ? multibandEditorDrop : 0;
    // A slot without bands always shows band 0.
    if (! isMultibandSlot (slot))
        selectedBand = 0;
    // Published before the new editor connects, so a retrigger from now on is matched against the
    // new selection.
    noteSelection();

    // The old editor writes what it still holds before it goes.
    if (splineEditor != nullptr)
    {
        splineEditor->flushPendingWrites();
        removeChildComponent (splineEditor.get());
    }

    // Held by shared pointer and connected to the shown slot and band.
    auto editor = std::make_shared<SplineOscillatorEditor> ("spline editor", aggregator, &getColours(), nullptr,
                                                            repaintTimer);
    editor->connectToProcessor (*processor, slot, selectedBand);

    // The reflections were made over the old editor, so they go before splineEditor lets go of it.
    leftReflector.reset();
    rightReflector.reset();
    splineEditor = editor;
    leftReflector = std::make_unique<ComponentReflector> (editor.get());
    rightReflector = std::make_unique<ComponentReflector> (editor.get());
    leftReflector->setBufferedToImage (true);
    rightReflector->setBufferedToImage (true);

    // Non-multiband: y 50, height 420 − 70 = 350. Multiband: y 79, height 420 − 29 − 70 = 321.
    editor->setBounds (splineArea.getX(), splineArea.getY() + drop, splineArea.getWidth(),
                       splineArea.getHeight() - drop - 70);
    editor->setVisible (true);
    editor->independentEnds = false;

    // Filter and pan slots label values with frequencyText and panText; other slots show no value
    // text.
    if (slot == (int) EffectType::filter)
    {
        editor->showValueText = true;
        editor->valueToText = [] (float v) { return frequencyText (v); };
    }
    else if (isPanEffectType (slot))
    {
        editor->showValueText = true;
        editor->valueToText = [] (float v) { return panText (v); };
    }

    // Each editor callback checks the safe pointer, because an editor can outlive the page inside
    // pending calls.
    juce::Component::SafePointer<TheGui> safeThis (this);
    editor->onPointsChanged = [safeThis] (double* points) {
        if (safeThis != nullptr)
            safeThis->onSplinePointsChanged (points);
    };
    editor->onSaveShape = [safeThis] {
        if (safeThis != nullptr)
            safeThis->showSaveShapeDialog();
    };
    editor->onLoadShape = [safeThis] {
        if (safeThis != nullptr)
            safeThis->showLoadShapeDialog();
    };
    editor->getShapeNames = [safeThis] {
        return safeThis != nullptr ? safeThis->getShapeFiles() : std::vector<std::string>();
    };
    editor->onLoadShapeByName = [safeThis] (std::string id) {
        // Loading rebuilds the editor that asked: run it after the editor's own call returns.
        juce::MessageManager::callAsync ([safeThis, id] {
            if (safeThis != nullptr)
                safeThis->loadShape (id);
        });
    };
    // Only factory shape ids are accepted by name.
    editor->acceptsShapeId = [] (const std::string& id) { return isFactoryShape (id); };

    // An edit found the band replaced behind the editor's back (a state the host loaded
    // meanwhile, on whatever thread): the tick builds the editor again over the band as it is.
    editor->onBandReplaced = [safeThis] {
        if (safeThis != nullptr)
            safeThis->splineEditorStale = true;
    };

    // Read from the settings on each rebuild, while storeGridLock writes each change back.
    gridLockActive = processor->getSettings().getIntValue (SettingKeys::gridLocked, 0) != 0;
    editor->onGridLockChanged = [safeThis] (bool on) {
        if (safeThis != nullptr)
            safeThis->storeGridLock (on);
    };

    editor->initialisePoints();
    addAndMakeVisible (*editor);
    splineEditorStale = editor->isBandReplaced();   // the old editor's refusals are answered

    // Each reflection mirrors the editor from its own side.
    leftReflector->setFromLeft (false);
    rightReflector->setFromLeft (true);
    // Left reflection at x 10; the right one starts at the editor's right edge, e.g. 60 + 680 =
    // 740.
    leftReflector->setBounds (10, editor->getY(), mirrorWidth, editor->getHeight());
    rightReflector->setBounds (editor->getRight(), editor->getY(), mirrorWidth, editor->getHeight());
    for (auto* mirror : { leftReflector.get(), rightReflector.get() })
    {
        mirror->setAlpha (0.5f);
        mirror->setInterceptsMouseClicks (false, false);
        addAndMakeVisible (*mirror);
    }

    // The position view always covers the current editor.
    positionShower.setBounds (editor->getBounds());

    // The tempo and trigger controls are placed relative to the new editor's bottom, so they come
    // after it.
    rebuildTempoChoice();
    rebuildEffectPage();
    rebuildTriggerChoice();
}

void TheGui::rebuildEffectPage()
{
    const int slot = getSelectedEffect();

    // Multiband slots get a band split editor rebuilt from the unit's current split frequencies,
    // plus the band tabs.
    if (isMultibandSlot (slot))
    {
        auto& unit = processor->getEffectUnit (slot);
        if (bandSplitEditor != nullptr)
            removeChildComponent (bandSplitEditor.get());
        juce::Component::SafePointer<TheGui> safeThis (this);
        bandSplitEditor = std::make_unique<MultiBandComponent> ("multibandcomponent", aggregator, unit.getLowerSplitHz(),
                                                                unit.getUpperSplitHz(), [safeThis] {
                                                                    if (safeThis != nullptr)
                                                                        safeThis->onBandSplitChanged();
                                                                });
        bandSplitEditor->setBounds (effectArea.reduced (5));
        addAndMakeVisible (*bandSplitEditor);

        // The band tabs are created once and kept while multiband slots follow one another.
        if (bandSelector == nullptr)
        {
            bandSelector = std::make_unique<FenkTextMultiButton> ("band choice button", headingFont, aggregator,
                                                                  [this] { onBandSelected(); }, [] (int, bool) {});
            bandSelector->setLabels (bandLabels);
            bandSelector->setSelectedIndex (selectedBand);
            bandSelector->setBounds (splineArea.getX(), splineArea.getY(), splineArea.getWidth(), 30);
            bandSelector->roundBottomCorners = false;
            addAndMakeVisible (*bandSelector);
        }
    }
    else
    {
        // A slot without bands drops both the split editor and the tabs.
        if (bandSplitEditor != nullptr)
            removeChildComponent (bandSplitEditor.get());
        if (bandSelector != nullptr)
            removeChildComponent (bandSelector.get());
        bandSplitEditor.reset();
        bandSelector.reset();
    }

    if (slot == (int) EffectType::filter)
    {
        // With effectArea 480 wide, r is 460, so the cutoff knob sits at x 150 + 115 − 75 = 190.
        const float r = (float) (effectArea.getWidth() - 20);
        auto* cutoff = placeKnob ((int) ((float) effectArea.getX() + r * 0.25f - 75.0f), effectArea.getY() + 10,
                                  ParamIndex::baseCutoff, "base cutoff", 50, false);
        auto* resonance = placeKnob (cutoff->getRight() + 30, effectArea.getY() + 10, ParamIndex::resonance,
                                     "Resonance", 50, false);
        placeKnob (resonance->getRight() + 30, effectArea.getY() + 10, ParamIndex::drive, "drive", 50, false);

        // The filter type choice at x 150 + 345 + 10 − 75 = 430, 40 px below the panel's top.
        auto* choice = createMultiChoice ((int) ((float) effectArea.getX() + r * 3.0f * 0.25f + 10.0f - 75.0f),
                                          effectArea.getY() + 40, 150, ParamIndex::filterTypeChoice, filterTypeNames,
                                          filterTypeNames);
        showFilterType();
        choice->setOnChange ([this] (MultiChoice* c) { onFilterTypeChanged (c); });
    }
    else
    {
        // Other slots lose the filter's controls.
        for (int index : { ParamIndex::resonance, ParamIndex::drive, ParamIndex::filterTypeChoice, ParamIndex::baseCutoff })
            deleteControl (index);
    }

    if (slot == (int) EffectType::loFi)
    {
        const float r = (float) (effectArea.getWidth() - 20);
        auto* crush = placeKnob ((int) ((float) effectArea.getX() + r * 0.25f - 75.0f), effectArea.getY() + 10,
                                 ParamIndex::bitCrush, "bit crush", 50, false);
        auto* reduction = placeKnob (crush->getRight() + 30, effectArea.getY() + 10, ParamIndex::rateReduction,
                                     "rate reduction", 50, false);
        // A bounds-only component matching the lower panel, used as the row the two knobs are
        // spread across.
        juce::Component bottomRow;
        bottomRow.setBounds (5, 575, getWidth() - 10, 90);
        distributeHorizontally ({ { crush, crush->getWidth() }, { reduction, reduction->getWidth() } }, bottomRow,
                                crush->getY(), 0, 0);
        alignKnobLabels ({ ParamIndex::bitCrush, ParamIndex::rateReduction });
    }
    else
    {
        deleteControl (ParamIndex::bitCrush);
        deleteControl (ParamIndex::rateReduction);
    }
}

// Called to show a choice's state. Tempo, trigger and filter type come from the processor's own
// per-slot settings, and the rest is left to the base page.
void TheGui::showChoiceState (int index, MultiChoice& choice)
{
    // The choices show the settings that play, never a value the host wrote over them.
    const int slot = getSelectedEffect();
    if (index == ParamIndex::tempoChoice)
        selectChoiceIndex (&choice, processor->getTempoIndex (slot));
    else if (index == ParamIndex::triggerChoice)
        selectChoiceIndex (&choice, processor->getCycleMode (slot));
    else if (index == ParamIndex::filterTypeChoice)
        showFilterType();
    else
        GuiPage::showChoiceState (index, choice);
}

// Drive is enabled only for filter types 0 to 2, and resonance for every type but the notch.
void TheGui::showFilterType()
{
    const int type = processor->getFilterType();
    selectChoiceIndex (getChoice (ParamIndex::filterTypeChoice), type);
    if (auto* drive = getKnob (ParamIndex::drive))
        drive->setEnabled (type >= 0 && type <= 2);
    if (auto* resonance = getKnob (ParamIndex::resonance))
        resonance->setEnabled (type != (int) FilterType::svfNotch);
}

void TheGui::selectChoiceIndex (MultiChoice* choice, int index)
{
    // A control that does not exist is skipped.
    if (choice == nullptr)
        return;
    choice->setSelectedIndex (index);   // a negative index selects the last item
    choice->repaint();
}

void TheGui::rebuildTriggerChoice()
{
    const int mode = processor->getCycleMode (getSelectedEffect());
    // Created again on every editor rebuild, 88 px below the editor, with the slot's mode
    // selected.
    auto* choice = createMultiChoice (effectArea.getRight() + 10, splineEditor->getBottom() + 88, 140,
                                      ParamIndex::triggerChoice, triggerItems, triggerPopupItems);
    selectChoiceIndex (choice, mode);
    choice->setOnChange ([this] (MultiChoice* c) { onTriggerModeChanged (c); });
}

// Free-rate mode shows the free-rate knob and removes the tempo choice; every other mode shows the
// tempo choice and removes the knob.
void TheGui::rebuildTempoChoice()
{
    const int slot = getSelectedEffect();
    if (processor->getCycleMode (slot) == CycleMode::freeRate)
    {
        placeKnob (effectArea.getRight() + 55, splineEditor->getBottom() + 105, ParamIndex::freeRate, "Free tempo", 41,
                   false);
        deleteControl (ParamIndex::tempoChoice);
    }
    else
    {
        deleteControl (ParamIndex::freeRate);
        auto* choice = createMultiChoice (effectArea.getRight() + 10, splineEditor->getBottom() + 115, 100,
                                          ParamIndex::tempoChoice, tempoItems, tempoItems);
        choice->setSelectedIndex (processor->getTempoIndex (slot));
        choice->setOnChange ([this] (MultiChoice* c) { onTempoChanged (c); });
    }

    // Value 1 makes onEvent redraw the background, ask for the second repaint a second later and
    // pass the event to the base page, so the changed captions appear.
    if (aggregator != nullptr)
        aggregator->post (EventIds::coloursChanged, 1, false);
}

void TheGui::createGlobalButtons()
{
    // Each global button is created once and then kept; followLoadedState keeps its state in step.
    if (globalTempoButton == nullptr)
    {
        globalTempoButton = std::make_shared<FenkTextButton> ("Global tempo", true, true, false, labelFont, aggregator,
                                                              [this] (FenkTextButton* b) { onGlobalTempoClicked (b); });
        globalTempoButton->setToggleState (processor->isTempoGlobal());
        globalTempoButton->setBounds (effectArea.getX() - 130, effectArea.getY(), 120, 30);
        addAndMakeVisible (*globalTempoButton);
    }

    if (globalTriggerButton == nullptr)
    {
        globalTriggerButton = std::make_shared<FenkTextButton> ("Global trig. mode", true, true, false, labelFont,
                                                                aggregator,
                                                                [this] (FenkTextButton* b) { onGlobalTriggerClicked (b); });
        globalTriggerButton->setToggleState (processor->isCycleModeGlobal());
        globalTriggerButton->setBounds (effectArea.getX() - 130, globalTempoButton->getBottom() + 10, 120, 30);
        addAndMakeVisible (*globalTriggerButton);
    }
}

void TheGui::createMenuButton()
{
    juce::Component::SafePointer<TheGui> safeThis (this);
    // Safe pointer because the button's callback can come after the page is gone.
    menuButton = std::make_shared<FenkTextButton> ("Menu", false, true, false, labelFont, aggregator,
                                                   [safeThis] (FenkTextButton*) {
                                                       if (safeThis != nullptr)
                                                           safeThis->showSettingsMenu();
                                                   });
    menuButton->setBounds (15, 625, 50, 30);
    addAndMakeVisible (*menuButton);
}

//==============================================================================
void TheGui::onBandSelected()
{
    // Limited to the three bands before the editor is rebuilt for it.
    selectedBand = juce::jlimit (0, 2, bandSelector->getSelectedIndex());
    rebuildSplineEditor();
}

void TheGui::onBandSplitChanged()
{
    // Only possible while a multiband slot is shown.
    if (bandSplitEditor == nullptr)
        return;

    const float low = bandSplitEditor->getLowHz();
    const float high = bandSplitEditor->getHighHz();
    processor->getEffectUnit (getSelectedEffect()).setBandSplitFrequencies (low, high);
    // Shows the two split frequencies, e.g. "200hz 2000hz".
    parameterShower.showValueText (juce::String (saturatingInt (low)) + "hz " + juce::String (saturatingInt (high)) + "hz",
                                   false);
}

void TheGui::onFilterTypeChanged (MultiChoice* choice)
{
    // The road a host's value takes too: the processor stores the value, plays its type and
    // reports it to the host in one gesture.
    processor->setParameterFromEditor (ParamIndex::filterTypeChoice, choice->getValue());
    showFilterType();
}

void TheGui::onTriggerModeChanged (MultiChoice* choice)
{
    const int slot = getSelectedEffect();
    // The selected index is the cycle mode. The tempo control is swapped to match, since free rate
    // uses a knob.
    processor->setCycleMode (slot, choice->getSelectedIndex());
    rebuildTempoChoice();

    // A new mode may mean a new cycle length (free rate or back): render the tables of every
    // slot the change reached now, not at their next update.
    for (int s = 0; s < numEffectSlots; ++s)
        if (s == slot || processor->isCycleModeGlobal())
            processor->updateEnvelopeTables (s, -1);
}

void TheGui::onTempoChanged (MultiChoice* choice)
{
    // Stored for the shown slot.
    processor->setTempo (choice->getSelectedIndex(), getSelectedEffect());
}

void TheGui::onGlobalTempoClicked (FenkTextButton* button)
{
    processor->setTempoGlobal (button->getToggleState());
}

void TheGui::onGlobalTriggerClicked (FenkTextButton* button)
{
    processor->setCycleModeGlobal (button->getToggleState());
}

// Every point edit re-renders the band's envelope, and the reflections repaint to show the new
// curve.
void TheGui::onSplinePointsChanged (double*)
{
    processor->updateEnvelopeTables (getSelectedEffect(), selectedBand);
    if (leftReflector != nullptr)
        leftReflector->repaint();
    if (rightReflector != nullptr)
        rightReflector->repaint();
}

void TheGui::storeGridLock (bool on)
{
    // Kept in the processor's settings, so the next editor opens with it.
    processor->getSettings().setValue (SettingKeys::gridLocked, on);
}

std::string TheGui::frequencyText (float value)
{
    // Squared distance from 1, scaled to 22050: 1 gives 0 hz, 0.5 gives about 5512 hz, and 0 gives
    // 22050 hz.
    const float d = value - 1.0f;
    return std::to_string (saturatingInt (d * d * 22050.0f)) + "hz";
}

std::string TheGui::panText (float value)
{
    // Exactly 0.5 is the centre; otherwise the distance from it is doubled to a percentage, e.g.
    // 0.25 gives 50% Left and 0.75 gives 50% Right.
    if (value == 0.5f)
        return "mid";
    if (value < 0.5f)
        return std::to_string (saturatingInt ((1.0f - 2.0f * value) * 100.0f)) + "% Left";
    return std::to_string (saturatingInt (2.0f * (value - 0.5f) * 100.0f)) + "% Right";
}
