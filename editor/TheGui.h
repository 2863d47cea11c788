#pragma once

#include "editor/GuiPage.h"
#include "editor/ShapeOperations.h"
#include "engine/EffectTypes.h"
#include "widgets/BigWaveShower.h"
#include "widgets/EnvelopePositionShower.h"
#include "widgets/LogoComponent.h"
#include "widgets/ParameterShower.h"
#include "widgets/PresetPreviewsComponent.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class ComponentRepaintTimer;
class ComponentReflector;
class FenkTextButton;
class FenkTextMultiButton;
class MultiBandComponent;
class MultiChoice;
class SplineOscillatorEditor;

/** The editor's main page.

    From top to bottom: the row that selects one of the six effect slots and switches each
    on or off; the spline editor of the selected slot and band, with the oscilloscope
    behind it, the play position over it and mirror strips at its sides; the strip of shape
    previews; the selected slot's own controls; and the bottom row with the settings button,
    the logo and the mix and make-up knobs. A read-out in the middle shows values and
    messages. Controls that depend on the selected slot are deleted and built again when the
    selection changes.

    Threads: everything runs on the message thread except two entry points. Event 1000
    (the host moved a parameter) may arrive on the host's thread: the page then only queues
    the index and raises a flag. The processor's note-restart callback arrives on the audio
    thread: it compares the band and slot with atomic copies of the selection and only asks
    the oscilloscope to start over, which sets flags.
*/
class TheGui : public GuiPage,
               public juce::DragAndDropContainer
{
public:
    static const juce::Rectangle<int> splineArea;
    static const juce::Rectangle<int> effectArea;

    TheGui (TidewarpAudioProcessor* processor, std::shared_ptr<juce::Font> labelFont,
            std::shared_ptr<juce::Font> headingFont, std::shared_ptr<EventAggregator> aggregator,
            SkinImages* skinImages, const juce::String& componentName, ParameterArray* parameters);
    ~TheGui() override;

    void paint (juce::Graphics&) override;
    void onEvent (int eventId, int value) override;
    void timerCallback() override;

    //==============================================================================
    int getSelectedEffect() const noexcept;
    int getSelectedBand() const noexcept { return selectedBand; }
    bool isSelectedMultiband() const noexcept;

    void onEffectSelected();
    void onEffectToggled (int segment, bool on);
    void updateOscilloscopeVisibility();
    float getShownPlayPosition() const;
    void onRetrigger (int band, EffectType effect);
    void showParameterValue (int index, float value);
    void refreshUserShapesLater();
    void refreshUserShapes();
    void deleteShapeFile (const std::string& path);
    void startVersionCheck();
    void markRepaintPending();

    // Shape operations.
    void loadShape (const std::string& id);
    void showLoadShapeDialog();
    void showSaveShapeDialog();
    std::vector<std::string> getShapeFiles() const;

    // The slot's controls.
    void rebuildSplineEditor();
    void rebuildEffectPage();
    void rebuildTriggerChoice();
    void rebuildTempoChoice();
    void createGlobalButtons();
    void createMenuButton();

    void onBandSelected();
    void onBandSplitChanged();
    void onFilterTypeChanged (MultiChoice* choice);
    void onTriggerModeChanged (MultiChoice* choice);
    void onTempoChanged (MultiChoice* choice);
    void onGlobalTempoClicked (FenkTextButton* button);
    void onGlobalTriggerClicked (FenkTextButton* button);
    void onSplinePointsChanged (double* bandArray);
    void storeGridLock (bool on);

    static std::string frequencyText (float value);
    static std::string panText (float value);

    /** Repaint period of the animated views for a host block size. */
    static int repaintPeriodForBlockSize (int blockSize) noexcept;

    //==============================================================================
    // For the editor window and tests.
    SplineOscillatorEditor* getSplineEditor() const noexcept { return splineEditor.get(); }
    FenkTextMultiButton* getEffectSelector() const noexcept { return effectSelector.get(); }
    FenkTextMultiButton* getBandSelector() const noexcept { return bandSelector.get(); }
    MultiBandComponent* getBandSplitEditor() const noexcept { return bandSplitEditor.get(); }
    FenkTextButton* getGlobalTempoButton() const noexcept { return globalTempoButton.get(); }
    FenkTextButton* getGlobalTriggerButton() const noexcept { return globalTriggerButton.get(); }
    FenkTextButton* getMenuButton() const noexcept { return menuButton.get(); }
    ComponentReflector* getLeftReflector() const noexcept { return leftReflector.get(); }
    ComponentReflector* getRightReflector() const noexcept { return rightReflector.get(); }
    BigWaveShower& getOscilloscope() noexcept { return oscilloscope; }
    EnvelopePositionShower& getPositionShower() noexcept { return positionShower; }
    ParameterShower& getParameterShower() noexcept { return parameterShower; }
    PresetPreviewsComponent& getPresetPreviews() noexcept { return presetPreviews; }
    LogoComponent& getLogo() noexcept { return logo; }
    ShapeOperations& getShapeOperations() noexcept { return *shapeOperations; }
    const std::shared_ptr<ComponentRepaintTimer>& getRepaintTimer() const noexcept { return repaintTimer; }

    /** The delayed start of the version check. */
    static constexpr int versionCheckKey = 321;
    static constexpr int versionCheckDelayMs = 5000;

private:
    std::shared_ptr<ComponentRepaintTimer> repaintTimer;
    std::shared_ptr<FenkTextButton> globalTempoButton, globalTriggerButton, menuButton;
    std::shared_ptr<SplineOscillatorEditor> splineEditor;
    EnvelopePositionShower positionShower;
    std::unique_ptr<ComponentReflector> leftReflector, rightReflector;
    std::unique_ptr<MultiBandComponent> bandSplitEditor;
    std::unique_ptr<FenkTextMultiButton> bandSelector;
    std::unique_ptr<FenkTextMultiButton> effectSelector;
    int selectedBand = 0;
    LogoComponent logo;
    ParameterShower parameterShower;
    PresetPreviewsComponent presetPreviews;
    BigWaveShower oscilloscope;
    juce::Image backgroundImage;
    bool backgroundDirty = true;
    std::atomic<bool> effectPageRebuildPending { false };
    std::atomic<bool> fullRepaintPending { false };
    std::atomic<bool> secondRepaintWanted { false };
    std::unique_ptr<ShapeOperations> shapeOperations;

    // Copies of the selection for the audio thread's note-restart callback.
    std::atomic<int> shownEffect { 0 }, shownBand { 0 };

    // The processor's state count the controls were last built from.
    int shownStateLoad = 0;

    // The spline editor's band was replaced behind its back: the tick builds a new one.
    bool splineEditorStale = false;

    void noteSelection() noexcept;
    void followProcessorSlotSwitches();
    void followLoadedState();
    void selectChoiceIndex (MultiChoice* choice, int index);
    void showChoiceState (int index, MultiChoice& choice) override;

    /** The filter-type choice and the knobs the type enables, as the type that plays. */
    void showFilterType();

    JUCE_DECLARE_NON_COPYABLE (TheGui)
};
