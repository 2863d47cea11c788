#pragma once

#include "engine/EffectTypes.h"
#include "engine/EffectUnit.h"
#include "engine/ParameterArray.h"
#include "engine/PluginState.h"
#include "engine/ScopeRingBuffer.h"
#include "services/EventAggregator.h"
#include "services/PropertyProxy.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class CheckVersionOnlineThread;

/** The plug-in as the host sees it.

    Owns the 100 parameters, the six effect slots that run in fixed order on a
    processed ("wet") copy of every block, the dry/wet mix with make-up gain, the
    oscilloscope feed, the settings store, the event bus shared with the editor and
    the version-check thread. The host drives it through JUCE's VST 2 wrapper; the
    editor reads and changes it through the accessors below.
*/
class TidewarpAudioProcessor : public juce::AudioProcessor,
                               private juce::Timer
{
public:
    TidewarpAudioProcessor();
    ~TidewarpAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override { return "Tidewarp"; }
    void prepareToPlay (double sampleRate, int estimatedBlockSize) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
    int getNumParameters() override { return numParameters; }
    const juce::String getParameterName (int index) override;
    float getParameter (int index) override;
    juce::String getParameterText (int index, int maximumLength) override;
    const juce::String getParameterText (int index) override;
    void setParameter (int index, float value) override;
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE

    /** A value the user set in the editor: stored as the host's would be (as a float), then
        reported to the host so its automation and project follow. The value the processor
        already holds (a click re-announcing it) is kept to the bit, even one a state
        loaded that no float can hold; the host hears it as the float it reads anyway.
        Message thread. */
    void setParameterFromEditor (int index, double value);

    /** The user took hold of a parameter's control in the editor (a knob pressed or turned
        by the wheel): the host hears that the parameter's change gesture begins, and the
        values the editor sets until endEditorGesture belong to it, so that a host's Touch
        and Latch automation record them and leave the control to the user meanwhile. A
        value the editor sets outside a held gesture (a choice clicked, a knob's reset)
        comes between a begin and an end of its own. A begin for a parameter already held,
        or an end for one not held, changes nothing. Message thread. */
    void beginEditorGesture (int index);
    void endEditorGesture (int index);

    /** Ends every gesture still held: the editor goes, or a state was loaded under it. */
    void endEditorGestures();
    bool isEditorGestureHeld (int index) const noexcept;

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** Everything the state document holds, as it stands now (every part present). Any
        thread but the audio thread; takes only the units' band locks. */
    PluginState captureState() const;

    /** Applies each part of the state that is present and leaves the others as they were:
        band points go in whole under the band lock, values are stored as given (the engine
        clamps them where it uses them; a tempo index outside the table is ignored, split
        frequencies only reach the multiband slots, as a finite pair), point values and
        parameters that are not finite go in as 0, parameters loaded are marked changed,
        and finally every envelope is updated. The audio thread may be processing
        meanwhile; it only ever sees whole arrays and single values. */
    void applyState (const PluginState& state);

    /** How many states have been applied since construction (the default state counts).
        The editor compares it on its tick to show a state the host loaded as a whole.
        Any thread; it moves on only once a state is completely in. */
    int getStateLoadCount() const noexcept { return stateLoads.load(); }

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** Waits until every envelope has the table last asked for drawn, so that the next
        block plays it; at most `timeoutMs` milliseconds. False when the time ran out first.
        A state load and a prepare wait so themselves; never the audio thread of a real-time
        host. */
    bool waitForEnvelopeTables (int timeoutMs);

    /** How long a state load or a prepare waits for the tables it asked for. Ten tables of
        a usual project take milliseconds; the longest cycles a state can ask for (four
        beats at 20 BPM and 384 kHz) take about half a second in all. */
    static constexpr int maxRenderWaitMs = 2000;

    /** How long an offline block waits for tables still being drawn. Every render ends by
        itself; this only bounds a host thread that the renderers could not be given. */
    static constexpr int offlineRenderWaitMs = 10000;

    //==============================================================================
    // Accessors for the editor.
    int getCycleMode (int effect) const;
    void setCycleMode (int effect, int mode);
    /** The "Filter" slot's type: both filters take it at the start of the next block; the
        type they play already plays on untouched. Any thread, the audio thread included (a
        host's setParameter of "filter type" may come there): it neither locks nor allocates. */
    int getFilterType() const;
    void setFilterType (int type);
    int getTempoIndex (int effect) const;
    void setTempo (int tempoIndex, int effect);
    void setEffectEnabled (int effect, bool on);
    bool isEffectEnabled (int effect) const;
    float getPlayPosition (int band, int effect) const;
    double* getBandArray (int band, int effect);

    /** The whole band point array out or in, safe against a save or load on another thread
        (never the audio thread's business). Setting does not re-render: call
        updateEnvelopeTables afterwards. False for a slot or band without points.

        Each band has a generation that every write moves on (a state or shape load, an
        editor's edit); a copy out can give the generation of what it copied. The editor
        writes with setBandArrayIfUnchanged: checked and written under the band lock in one
        go, it writes only while the band still has the generation the editor last saw, and
        returns the new one (nothing when refused). */
    bool copyBandArray (int band, int effect, double* destination, std::uint64_t* generation = nullptr) const;
    bool setBandArray (int band, int effect, const double* source);
    std::optional<std::uint64_t> setBandArrayIfUnchanged (int band, int effect, const double* source,
                                                          std::uint64_t expectedGeneration);

    /** Whether the host (or a state load) changed the parameter since the last call, which
        clears the mark. The editor's timer polls this, so a host change whose event could
        not be delivered is still shown. Any thread. */
    bool takeParameterChanged (int index) noexcept { return parameters.takeChanged (index); }
    void updateEnvelopeTables (int effect, int band);
    void clearScopeBuffers();
    void setOscilloscopeEnabled (bool on);
    bool isOscilloscopeEnabled() const noexcept { return oscilloscopeEnabled; }
    void notifyRetrigger (int band, EffectType effect);

    /** Installs (or, with an empty function, clears) the editor's retrigger callback. */
    void setRetriggerCallback (std::function<void (int, EffectType)> callback);

    /** Message thread: re-renders the envelope tables when the host's tempo or sample
        rate moved since they were last rendered. Runs on the processor's timer. */
    void refreshStaleEnvelopeLengths();

    /** An editor opened (true) or closed (false): while one is open, blocks feed the
        oscilloscope. */
    void setEditorActive (bool active) noexcept;

    std::string getShapeXml (int effect, int band);
    bool loadShapeXml (const std::string& shapeText, int effect, int band);

    EffectUnit& getEffectUnit (int effect) { return *effects[(size_t) juce::jlimit (0, numEffectSlots - 1, effect)]; }
    const EffectUnit& getEffectUnit (int effect) const { return *effects[(size_t) juce::jlimit (0, numEffectSlots - 1, effect)]; }

    ParameterArray& getParameters() noexcept { return parameters; }
    PropertyProxy& getSettings() noexcept { return settings; }
    std::shared_ptr<EventAggregator> getEventAggregator() const { return eventAggregator; }
    std::shared_ptr<CheckVersionOnlineThread> getVersionCheck() const { return versionCheck; }
    ScopeRingBuffer& getScopeRing (int channel) noexcept { return scopeRings[(size_t) juce::jlimit (0, 1, channel)]; }

    bool isTempoGlobal() const noexcept { return tempoIsGlobal.load(); }
    void setTempoGlobal (bool global) noexcept { tempoIsGlobal.store (global); }
    bool isCycleModeGlobal() const noexcept { return cycleModeIsGlobal.load(); }
    void setCycleModeGlobal (bool global) noexcept { cycleModeIsGlobal.store (global); }

    juce::CriticalSection generalLock;
    juce::CriticalSection audioLock;

    /** Text shown for a parameter value, as the host displays it. */
    static juce::String parameterTextFor (int index, float value);

    /** MIDI bytes (events with their headers) that one piece of a long block can carry:
        the piece buffer is reserved up front, and events beyond it are left out of their
        piece rather than allocated on the audio thread. */
    static constexpr int maxMidiBytesPerPiece = 1 << 16;

private:
    std::shared_ptr<CheckVersionOnlineThread> versionCheck;
    std::array<ScopeRingBuffer, 2> scopeRings;
    std::function<void (int, EffectType)> retriggerCallback;
    bool oscilloscopeEnabled = false;
    std::array<std::unique_ptr<EffectUnit>, numEffectSlots> effects;
    std::array<std::atomic<bool>, numEffectSlots> effectEnabled;
    PropertyProxy settings { "Tidewarp" };
    ParameterArray parameters;
    std::shared_ptr<EventAggregator> eventAggregator;
    std::shared_ptr<juce::AudioBuffer<float>> wetBuffer;
    std::atomic<bool> isReady { false };
    std::atomic<bool> tempoIsGlobal { false };
    std::atomic<bool> cycleModeIsGlobal { false };
    std::atomic<int> stateLoads { 0 };

    // The parameters whose change gesture the editor holds open (message thread only).
    std::array<bool, numParameters> editorGestures {};

    // Work other threads hand to the audio thread, carried out at the start of a block.
    std::atomic<int> nanScrubRequests { 0 };      // bit per slot; bit 6: the wet buffer

    // Cycle lengths follow the host's tempo and rate: the audio thread notices a change
    // and the message thread re-renders the tables.
    std::atomic<double> renderedBpm { 0.0 };
    std::atomic<float> renderedSampleRate { 0.0f };
    std::atomic<bool> lengthsStale { false };
    std::atomic<int> openEditors { 0 };

    // The MIDI of one piece of a block longer than maxBlockSize, moved to the piece's start.
    juce::MidiBuffer pieceMidi;

    void storeParameter (int index, double value);

    /** The value parameter 5 must take to name the type that plays, when `value` names
        another; nothing when it names that type already. */
    std::optional<double> filterTypeParameterFor (double value) const noexcept;
    void updateGlobalSampleRate();
    void processPiece (juce::AudioBuffer<float>& buffer, int start, int numSamples, juce::MidiBuffer& midi,
                       int channels) noexcept;
    void collectPieceMidi (const juce::MidiBuffer& midi, int start, int numSamples, int total) noexcept;
    void carryOutRequests() noexcept;
    void settleTablesForOfflineBlock();
    void feedScope (int numSamples, int numChannels) noexcept;
    void noteRenderedTiming() noexcept;
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TidewarpAudioProcessor)
};
