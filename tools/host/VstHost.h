#pragma once

#include <pluginterfaces/fst/aeffectx.h>

#include <cstdint>
#include <string>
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
};

/** A minimal VST 2 host for one plug-in instance, driving it the way a DAW does:
    `dlopen`, the `VSTPluginMain` entry with a host callback, effOpen, rate and block size,
    effMainsChanged, then processReplacing with effProcessEvents before each block.

    Everything the plug-in hands back is treated as untrusted: the effect record is checked
    before use, channel counts are bounded, strings are read from zeroed buffers larger than
    any the format allows and cut at the first terminator, and chunk pointers and sizes are
    checked before a byte is copied. Not thread-safe: one thread drives one host. */
class VstHost
{
public:
    using EntryPoint = AEffect* (*) (audioMasterCallback);

    static constexpr int maxChannels = 64;
    static constexpr int maxBlockSize = 1 << 20;
    static constexpr std::int64_t maxChunkBytes = std::int64_t (256) << 20;
    static constexpr int hostVersion = 2400;

    VstHost();
    ~VstHost();
    VstHost (const VstHost&) = delete;
    VstHost& operator= (const VstHost&) = delete;

    /** Loads the shared library at `path` and opens its effect; false with a reason on failure. */
    bool load (const std::string& path, std::string& error);
    /** Opens an effect from an entry point already in the process (plug-ins linked in, tests). */
    bool open (EntryPoint entry, std::string& error);
    /** Suspends and closes the effect and unloads its library. */
    void unload();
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
    const Transport& getTransport() const noexcept { return transport; }
    /** Samples rendered while playing, the position the time info reports. */
    std::int64_t samplePosition() const noexcept { return position; }

    /** Processes one block of `numSamples` (≤ the prepared block size) from two input channels
        into two output channels, sending `events` first (events whose deltaFrames fall
        outside the block are dropped). Extra plug-in channels get silence in and are
        discarded out; a mono-output plug-in's channel is copied to both outputs. */
    bool processBlock (const float* const* inputs, float* const* outputs, int numSamples,
                       const MidiEvent* events, int numEvents, std::string& error);

    /** Raw dispatcher call for tests that speak the format directly; 0 when nothing is loaded. */
    VstIntPtr dispatch (int opcode, int index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.0f);
    AEffect* getEffect() const noexcept { return effect; }

    double getSampleRate() const noexcept { return sampleRate; }
    int getBlockSize() const noexcept { return blockSize; }

    /** How often the plug-in asked for the time info: a plug-in that never asks ignores the transport. */
    int timeInfoRequests() const noexcept { return timeRequests; }

private:
    static VstIntPtr VSTCALLBACK hostCallback (AEffect* effect, int opcode, int index, VstIntPtr value, void* ptr, float opt);
    VstIntPtr answer (int opcode, int index, VstIntPtr value, void* ptr, float opt);
    std::string readString (int opcode, int index);
    void updateTimeInfo() noexcept;
    int channelCount (int reported) const noexcept;

    void* library = nullptr;
    AEffect* effect = nullptr;
    bool resumed = false;
    double sampleRate = 44100.0;
    int blockSize = 512;
    Transport transport;
    std::int64_t position = 0;
    int timeRequests = 0;
    VstTimeInfo timeInfo {};

    std::vector<std::vector<float>> inputScratch, outputScratch;
    std::vector<float*> inputPointers, outputPointers;
    std::vector<VstMidiEvent> midiStorage;
    std::vector<VstIntPtr> eventsBlock; // a VstEvents header followed by its pointer array
    int eventCapacity = 0;
};

} // namespace tidewarp::host
