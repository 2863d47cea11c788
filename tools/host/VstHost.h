#pragma once

#include <pluginterfaces/fst/aeffectx.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tidewarp::host
{

/** What a plug-in says about itself, read through the dispatcher and the effect record. */
struct PluginIdentity
{
    std::string effectName, vendor, product, programName;
    std::int64_t vendorVersion = 0;
    std::int32_t uniqueId = 0;
    std::int32_t version = 0;
    std::int64_t category = 0;
    std::int64_t flags = 0;
    int numInputs = 0, numOutputs = 0, numParams = 0, numPrograms = 0, initialDelay = 0;
    std::int64_t canDoReceiveMidi = 0; ///< effCanDo "receiveVstMidiEvent": 1 yes, -1 no, 0 don't know

    bool hasFlag (int flag) const noexcept { return (flags & flag) != 0; }
    /** The unique id as its four characters ("TdW1"), '?' for bytes that are not printable. */
    std::string uniqueIdText() const;
    std::string categoryName() const;
};

/** A MIDI message for the next block, `deltaFrames` samples into it. */
struct MidiEvent
{
    int deltaFrames = 0;
    unsigned char data[3] {};
};

/** The transport the host reports through audioMasterGetTime. While playing, the position
    advances with every processed block: ppq = samples / sampleRate × bpm / 60. */
struct Transport
{
    double bpm = 120.0;
    bool playing = true;
    /** False: audioMasterGetTime answers null, as a host without a transport does. */
    bool reportsTime = true;
    /** Added to the reported song position, so it can start negative (a pre-roll). */
    double ppqOffset = 0.0;
    /** Reported as the process level: offline, as a DAW's export, instead of real time. */
    bool offline = false;
};

/** A minimal VST 2 host for one plug-in instance, driving it the way a DAW does:
    `dlopen`, the `VSTPluginMain` entry with a host callback, effOpen, rate and block size,
    effMainsChanged, then processReplacing with effProcessEvents before each block; and,
    for a plug-in with an editor, effEditGetRect, effEditOpen into an X11 window of the
    host's, effEditIdle and effEditClose, answering the editor's size requests.

    Everything the plug-in hands back is treated as untrusted: the effect record is checked
    before use, channel counts are bounded, strings are read from zeroed buffers larger than
    any the format allows and cut at the first terminator, and chunk pointers and sizes are
    checked before a byte is copied, and an editor size must be positive and plausible.

    One thread drives the host, except that block processing may run on an audio thread of
    its own while another thread (the host's GUI thread) makes the editor calls, as a DAW
    does; the editor calls all come from that one GUI thread. */
class VstHost
{
public:
    using EntryPoint = AEffect* (*) (audioMasterCallback);

    static constexpr int maxChannels = 64;
    static constexpr int maxBlockSize = 1 << 20;
    static constexpr std::int64_t maxChunkBytes = std::int64_t (256) << 20;
    static constexpr int hostVersion = 2400;
    /** The largest editor width or height accepted from the plug-in, in pixels. */
    static constexpr int maxEditorSize = 8192;

    VstHost();
    ~VstHost();
    VstHost (const VstHost&) = delete;
    VstHost& operator= (const VstHost&) = delete;

    /** Loads the shared library at `path` and opens its effect; false with a reason on failure. */
    bool load (const std::string& path, std::string& error);
    /** Opens an effect from an entry point already in the process (plug-ins linked in, tests). */
    bool open (EntryPoint entry, std::string& error);
    /** What unload() does with an open editor: closes it first (effEditClose), as most hosts
        do, or leaves it open, so that effClose finds it open, as a host may that removes a
        plug-in from a project while its window is up. */
    enum class OpenEditor
    {
        close,
        leaveOpen
    };

    /** Suspends and closes the effect and unloads its library. An editor left open goes with
        the effect: the host's window can be destroyed afterwards. */
    void unload (OpenEditor openEditor = OpenEditor::close);
    bool isLoaded() const noexcept { return effect != nullptr; }

    PluginIdentity identity();

    /** The parameter count from the effect record, 0 when it is negative or absurd. */
    int numParameters() const noexcept;
    float getParameter (int index);
    void setParameter (int index, float value);
    std::string parameterName (int index);
    std::string parameterDisplay (int index);
    std::string parameterLabel (int index);
    /** Index of the first parameter whose name equals `name` (case-insensitive), -1 when none does. */
    int findParameter (const std::string& name);

    /** The whole state as the plug-in saves it (effGetChunk, bank). */
    bool getState (std::vector<char>& state, std::string& error);
    bool setState (const std::vector<char>& state, std::string& error);

    /** Sets rate and block size and resumes (effMainsChanged 1); `maxEvents` bounds the MIDI
        events one block may carry. Resets the transport position to 0. */
    bool prepare (double sampleRate, int maxBlockSize, int maxEvents, std::string& error);
    /** effMainsChanged 0, when resumed. */
    void suspend();
    bool isResumed() const noexcept { return resumed; }

    void setTransport (const Transport& newTransport) noexcept { transport = newTransport; }
    /** A new tempo from the current position on: the song position goes on from where it
        is, at the new rate of beats. */
    void changeTempo (double bpm) noexcept;
    const Transport& getTransport() const noexcept { return transport; }
    /** Samples rendered while playing, the position the time info reports. */
    std::int64_t samplePosition() const noexcept { return position; }

    /** Processes one block of `numSamples` (≤ the prepared block size) from two input channels
        into two output channels, sending `events` first (events whose deltaFrames fall
        outside the block are dropped). Extra plug-in channels get silence in and are
        discarded out; a mono-output plug-in's channel is copied to both outputs. */
    bool processBlock (const float* const* inputs, float* const* outputs, int numSamples,
                       const MidiEvent* events, int numEvents, std::string& error);

    /** The effect record's effFlagsHasEditor. */
    bool hasEditor() const noexcept;
    /** effEditGetRect: the editor's size as the plug-in reports it. False (with a reason) when
        it returns no rectangle or one with a side below 1 or above maxEditorSize. */
    bool editorRect (int& width, int& height, std::string& error);
    /** effEditOpen with the host's X11 window, into which the plug-in puts its own; the calling
        thread becomes the editor's thread. */
    bool openEditor (unsigned long windowId, std::string& error);
    /** effEditIdle, which runs the plug-in's GUI work under a Linux host: call it every 20-50 ms
        while the editor is open. Also hands on a size request that arrived on another thread. */
    void idleEditor();
    /** effEditClose, when open; unload() closes an open editor first unless told to leave it. */
    void closeEditor();
    bool isEditorOpen() const noexcept { return editorOpen.load(); }

    /** Called on the editor's thread when the plug-in asks for a new editor size
        (audioMasterSizeWindow); it resizes the host's window and says whether it did. */
    void setEditorResizeHandler (std::function<bool (int width, int height)> handler) { resizeHandler = std::move (handler); }
    /** The last editor size the plug-in asked for and this host accepted; 0 x 0 when none. */
    int requestedEditorWidth() const noexcept { return requestedWidth.load(); }
    int requestedEditorHeight() const noexcept { return requestedHeight.load(); }
    /** How many size requests the plug-in made, accepted or not. */
    int editorSizeRequests() const noexcept { return sizeRequests.load(); }

    /** Raw dispatcher call for tests that speak the format directly; 0 when nothing is loaded. */
    VstIntPtr dispatch (int opcode, int index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.0f);
    AEffect* getEffect() const noexcept { return effect; }

    double getSampleRate() const noexcept { return sampleRate; }
    int getBlockSize() const noexcept { return blockSize; }

    /** How often the plug-in asked for the time info: a plug-in that never asks ignores the transport. */
    int timeInfoRequests() const noexcept { return timeRequests.load(); }

    /** A parameter edit the plug-in reported through the host callback, which a DAW's
        automation records: the user took hold of a parameter (audioMasterBeginEdit), set
        it to a value (audioMasterAutomate) or let go of it (audioMasterEndEdit). */
    struct ParameterEdit
    {
        enum Kind { begin, change, end } kind = change;
        int index = 0;
        float value = 0.0f;   ///< the new value of a change
    };
    /** The edits reported since the last call, oldest first (any thread may report; past
        maxRecordedEdits the newest are dropped). */
    std::vector<ParameterEdit> takeParameterEdits();
    static constexpr std::size_t maxRecordedEdits = 100000;

private:
    static VstIntPtr VSTCALLBACK hostCallback (AEffect* effect, int opcode, int index, VstIntPtr value, void* ptr, float opt);
    VstIntPtr answer (int opcode, int index, VstIntPtr value, void* ptr, float opt);
    std::string readString (int opcode, int index);
    void updateTimeInfo() noexcept;
    int channelCount (int reported) const noexcept;
    VstIntPtr requestEditorSize (std::int64_t width, std::int64_t height);
    void applyPendingEditorSize();

    void* library = nullptr;
    AEffect* effect = nullptr;
    bool resumed = false;
    double sampleRate = 44100.0;
    int blockSize = 512;
    Transport transport;
    std::int64_t position = 0;
    // Where the current tempo took over: the song position runs from here at its rate.
    std::int64_t tempoStartPosition = 0;
    double tempoStartPpq = 0.0;
    std::atomic<int> timeRequests { 0 }; // the plug-in may ask from any of its threads
    std::mutex editsLock;                // edits may be reported from any thread too
    std::vector<ParameterEdit> edits;
    VstTimeInfo timeInfo {};

    // Read by the size request, which the plug-in may make from any of its threads.
    std::atomic<bool> editorOpen { false };
    std::atomic<std::thread::id> editorThread {};
    std::function<bool (int, int)> resizeHandler;
    std::atomic<int> requestedWidth { 0 }, requestedHeight { 0 }, sizeRequests { 0 };
    // A size request made off the editor's thread, applied at the next idle call: packed
    // width << 16 | height, 0 when none.
    std::atomic<std::uint32_t> pendingSize { 0 };

    std::vector<std::vector<float>> inputScratch, outputScratch;
    std::vector<float*> inputPointers, outputPointers;
    std::vector<VstMidiEvent> midiStorage;
    std::vector<VstIntPtr> eventsBlock; // a VstEvents header followed by its pointer array
    int eventCapacity = 0;
};

} // namespace tidewarp::host
