/*
 * Hosts one VST 2 plug-in from a shared library. load opens the library and calls open, which runs
 * the entry with the host callback and registers the effect. prepare sizes the scratch buffers and
 * resumes the plug-in, processBlock feeds it one block with MIDI and time info, and unload closes
 * it. Calls from the plug-in arrive in hostCallback, which finds the owning VstHost through a
 * fixed lock-free table keyed by effect pointer, or through a thread-local during the entry call,
 * and passes them to answer. Parameter edits are recorded under a mutex, and editor size requests
 * from other threads are parked in one atomic until idleEditor.
 */
#include "host/VstHost.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace tidewarp::host
{

namespace
{
// The callback gets only the effect pointer; this table maps it back to its host.
// Plug-ins may call from their own threads, so the table is lock-free.
constexpr int registrySize = 64;
// Slot i of both arrays forms one pair, and up to 64 effects can be registered at once.
std::array<std::atomic<AEffect*>, registrySize> registeredEffects {};
std::array<std::atomic<VstHost*>, registrySize> registeredHosts {};

// During the entry call the plug-in has no effect pointer to give yet.
thread_local VstHost* hostBeingOpened = nullptr;

bool registerEffect (AEffect* effect, VstHost* host)
{
    for (int i = 0; i < registrySize; ++i)
    {
        AEffect* expected = nullptr;
        // compare_exchange_strong claims an empty slot atomically, so two hosts opening at the
        // same time never take the same slot.
        if (registeredEffects[(size_t) i].compare_exchange_strong (expected, effect))
        {
            registeredHosts[(size_t) i].store (host);
            return true;
        }
    }
    return false;
}

void unregisterEffect (AEffect* effect)
{
    for (int i = 0; i < registrySize; ++i)
        if (registeredEffects[(size_t) i].load() == effect)
        {
            // The host is cleared before the effect, so a concurrent lookup that still matches the
            // effect gets null instead of a host being torn down.
            registeredHosts[(size_t) i].store (nullptr);
            registeredEffects[(size_t) i].store (nullptr);
        }
}

VstHost* findHost (AEffect* effect)
{
    if (effect != nullptr)
        for (int i = 0; i < registrySize; ++i)
            if (registeredEffects[(size_t) i].load() == effect)
                return registeredHosts[(size_t) i].load();
    // The thread-local fallback answers calls made during the entry call, before the effect
    // pointer is registered; on other threads it is null, and such calls get 0.
    return hostBeingOpened;
}

// Copies a short text into a buffer the plug-in gave; the format promises at least 64 bytes.
VstIntPtr copyHostString (void* ptr, const char* text)
{
    if (ptr == nullptr)
        return 0;
    // strncpy copies at most 63 bytes and adds no terminator when it truncates, so byte 63 is set
    // by hand; the 1 returned tells the plug-in that text was given.
    std::strncpy (static_cast<char*> (ptr), text, 63);
    static_cast<char*> (ptr)[63] = '\0';
    return 1;
}

// Plug-in texts go to a terminal: control bytes could move the cursor or worse.
std::string printable (const char* text, std::size_t length)
{
    std::string result (text, length);
    for (auto& c : result)
        if ((unsigned char) c < 0x20 || (unsigned char) c == 0x7f)
            c = '?';
    return result;
}

// The numbers fst gives the calls it has no name for (the plug-in, built on the same
// headers, sends these), and the numbers other hosts' plug-ins send for the same calls.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
constexpr int fstUpdateDisplay = audioMasterUpdateDisplay;
constexpr int fstIdle = audioMasterIdle;
#pragma GCC diagnostic pop
constexpr int updateDisplay = 42;
constexpr int idle = 3;

std::string lowerCase (std::string text)
{
    for (auto& c : text)
        c = (char) std::tolower ((unsigned char) c);
    return text;
}
} // namespace

//==============================================================================
std::string PluginIdentity::uniqueIdText() const
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        // The bytes of uniqueId are read from the high byte down, each becoming one character; for
        // example, 0x41 0x42 0x00 0x43 gives "AB?C".
        const auto c = (unsigned char) (((std::uint32_t) uniqueId >> shift) & 0xff);
        text.push_back (c >= 0x20 && c < 0x7f ? (char) c : '?');
    }
    return text;
}

std::string PluginIdentity::categoryName() const
{
    static const char* const names[] = { "unknown", "effect", "synth", "analysis", "mastering", "spacializer",
                                         "room fx", "surround fx", "restoration", "offline process", "shell", "generator" };
    // Codes outside the table print as "category N", negative ones included.
    if (category >= 0 && category < (std::int64_t) (sizeof (names) / sizeof (names[0])))
        return names[category];
    return "category " + std::to_string (category);
}

//==============================================================================
VstHost::VstHost()
{
    // Seeds the time info with the current rate, so a time request before prepare reports it.
    timeInfo.sampleRate = sampleRate;
}

VstHost::~VstHost()
{
    unload();
}

bool VstHost::load (const std::string& path, std::string& error)
{
    // Whatever was loaded before is closed first, so a VstHost holds at most one plug-in.
    unload();
    // Clears any stale message, so the dlerror read after a failure belongs to this dlopen.
    dlerror();
    // RTLD_NOW resolves every symbol at load time, so a missing one fails here and not in the
    // middle of a render; RTLD_LOCAL keeps the plug-in's symbols out of later lookups.
    library = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
    {
        const char* reason = dlerror();
        error = "cannot load " + path + ": " + (reason != nullptr ? reason : "unknown reason");
        return false;
    }

    // The older entry name main is tried only when VSTPluginMain is absent.
    auto entry = reinterpret_cast<EntryPoint> (dlsym (library, "VSTPluginMain"));
    if (entry == nullptr)
        entry = reinterpret_cast<EntryPoint> (dlsym (library, "main"));
    if (entry == nullptr)
    {
        error = path + " has no VSTPluginMain or main entry: not a VST 2 plug-in";
        unload();
        return false;
    }

    if (! open (entry, error))
    {
        unload();
        return false;
    }
    return true;
}

bool VstHost::open (EntryPoint entry, std::string& error)
{
    if (effect != nullptr)
    {
        error = "an effect is already open";
        return false;
    }
    if (entry == nullptr)
    {
        error = "no entry point";
        return false;
    }

    // The plug-in may call back before it has returned its effect record; the thread-local lets
    // findHost route those calls to this host, and it is cleared right after the entry returns.
    hostBeingOpened = this;
    AEffect* created = entry (&VstHost::hostCallback);
    hostBeingOpened = nullptr;

    if (created == nullptr)
    {
        error = "the plug-in's entry returned no effect";
        return false;
    }
    if (created->magic != kEffectMagic || created->dispatcher == nullptr)
    {
        // Without a valid record there is no safe way to even close it.
        error = "the plug-in returned a broken effect record (bad magic or no dispatcher)";
        // In this case and the registry-full case the effect is not closed; load then unloads the
        // library.
        return false;
    }
    if (! registerEffect (created, this))
    {
        error = "too many open effects";
        return false;
    }

    // The effect is stored before effOpen, so dispatch works; the plug-in then learns the current
    // rate and block size, which prepare sends again later.
    effect = created;
    dispatch (effOpen);
    dispatch (effSetSampleRate, 0, 0, nullptr, (float) sampleRate);
    dispatch (effSetBlockSize, 0, blockSize);
    return true;
}

void VstHost::unload (OpenEditor openEditor)
{
    if (effect != nullptr)
    {
        // The editor is closed only on request; editorOpen is cleared below in either case.
        if (openEditor == OpenEditor::close)
            closeEditor();
        // The plug-in is turned off before it is closed, matching the resume in prepare.
        suspend();
        dispatch (effClose);
        editorOpen.store (false);
        pendingSize.store (0);
        // Unregistering after effClose lets callbacks made during the close still reach this host.
        unregisterEffect (effect);
        effect = nullptr;
    }
    if (library != nullptr)
    {
        // The library is closed only after the effect is closed and unregistered, because the
        // effect's code lives in it.
        dlclose (library);
        library = nullptr;
    }
    timeRequests.store (0);
}

VstIntPtr VstHost::dispatch (int opcode, int index, VstIntPtr value, void* ptr, float opt)
{
    // With no effect, every dispatch answers 0, which callers read as no answer.
    if (effect == nullptr || effect->dispatcher == nullptr)
        return 0;
    return effect->dispatcher (effect, opcode, index, value, ptr, opt);
}

//==============================================================================
VstIntPtr VSTCALLBACK VstHost::hostCallback (AEffect* fromEffect, int opcode, int index, VstIntPtr value, void* ptr, float opt)
{
    // Version is answered before the lookup, so it works for any effect pointer, null included,
    // and from any thread.
    if (opcode == audioMasterVersion)
        return hostVersion;

    if (auto* host = findHost (fromEffect))
        return host->answer (opcode, index, value, ptr, opt);
    return 0;
}

VstIntPtr VstHost::answer (int opcode, int index, VstIntPtr value, void* ptr, float opt)
{
    switch (opcode)
    {
        case audioMasterAutomate:
        case audioMasterBeginEdit:
        case audioMasterEndEdit:
        {
            // Only audioMasterAutomate carries a value. Once maxRecordedEdits is reached, new
            // edits are dropped until takeParameterEdits empties the list.
            const std::lock_guard<std::mutex> guard (editsLock);
            if (edits.size() < maxRecordedEdits)
                edits.push_back ({ opcode == audioMasterBeginEdit ? ParameterEdit::begin
                                   : opcode == audioMasterEndEdit ? ParameterEdit::end : ParameterEdit::change,
                                   index, opcode == audioMasterAutomate ? opt : 0.0f });
            return 0;
        }
        case audioMasterVersion: return hostVersion;
        case audioMasterCurrentId: return 0;
        case audioMasterGetSampleRate: return (VstIntPtr) sampleRate;
        case audioMasterGetBlockSize: return (VstIntPtr) blockSize;
        // The process level follows transport.offline, so a plug-in can tell an offline render
        // from a realtime one.
        case audioMasterGetCurrentProcessLevel: return transport.offline ? kVstProcessLevelOffline : kVstProcessLevelRealtime;
        case audioMasterGetVendorString: return copyHostString (ptr, "FenkAudio");
        case audioMasterGetProductString: return copyHostString (ptr, "tidewarp-host");
        case audioMasterGetVendorVersion: return 160;
        case audioMasterGetTime:
            // The request is counted even when no time is reported, so a caller can see that the
            // plug-in asked.
            ++timeRequests;
            // The pointer refers to the host's own VstTimeInfo, which the next updateTimeInfo
            // rewrites; 0 tells the plug-in that no time is available.
            return transport.reportsTime ? reinterpret_cast<VstIntPtr> (&timeInfo) : 0;
        case audioMasterCanDo:
        {
            if (ptr == nullptr)
                return 0;
            const auto* text = static_cast<const char*> (ptr);
            // strnlen bounds the read to 64 bytes in case the plug-in's text has no terminator
            // there.
            const std::string request (text, strnlen (text, 64));
            return (request == "sendVstEvents" || request == "sendVstMidiEvent" || request == "sendVstTimeInfo"
                    || request == "sizeWindow") ? 1 : 0;
        }
        case audioMasterSizeWindow:
            // index is the width, value the height.
            return requestEditorSize (index, value);
        case fstUpdateDisplay:
        case updateDisplay:
        case fstIdle:
        case idle:
            // Nothing is cached that a display update would refresh, and the editor is idled
            // on a schedule anyway: calling back into the plug-in from here would re-enter it.
            return 0;
        default: return 0;
    }
}

std::vector<VstHost::ParameterEdit> VstHost::takeParameterEdits()
{
    const std::lock_guard<std::mutex> guard (editsLock);
    std::vector<ParameterEdit> taken;
    // Swapping under the lock leaves the list empty, so each edit is handed out exactly once.
    taken.swap (edits);
    return taken;
}

//==============================================================================
bool VstHost::hasEditor() const noexcept
{
    return effect != nullptr && (effect->flags & effFlagsHasEditor) != 0;
}

bool VstHost::editorRect (int& width, int& height, std::string& error)
{
    width = height = 0;
    if (effect == nullptr)
    {
        error = "no plug-in loaded";
        return false;
    }
    if (! hasEditor())
    {
        error = "the plug-in reports no editor";
        return false;
    }
    // rect stays null if the plug-in ignores the call, which the check below catches.
    ERect* rect = nullptr;
    dispatch (effEditGetRect, 0, 0, &rect, 0.0f);
    if (rect == nullptr)
    {
        error = "the plug-in returned no editor rectangle";
        return false;
    }
    const int w = (int) rect->right - (int) rect->left;
    const int h = (int) rect->bottom - (int) rect->top;
    // Both sides must lie in 1..maxEditorSize; an inverted rectangle gives a negative size and is
    // refused.
    if (w < 1 || h < 1 || w > maxEditorSize || h > maxEditorSize)
    {
        error = "the plug-in returned an implausible editor size of " + std::to_string (w) + " x " + std::to_string (h);
        return false;
    }
    width = w;
    height = h;
    return true;
}

bool VstHost::openEditor (unsigned long windowId, std::string& error)
{
    if (effect == nullptr || ! hasEditor())
    {
        error = effect == nullptr ? "no plug-in loaded" : "the plug-in reports no editor";
        return false;
    }
    if (editorOpen.load())
    {
        error = "the editor is already open";
        return false;
    }
    if (windowId == 0)
    {
        error = "no window to open the editor in";
        return false;
    }
    // Remembers the opening thread, so size requests from any other thread are deferred to it.
    editorThread.store (std::this_thread::get_id());
    pendingSize.store (0);
    editorOpen.store (true); // before the call: the plug-in may ask for a size from inside it
    if (dispatch (effEditOpen, 0, 0, reinterpret_cast<void*> (windowId), 0.0f) == 0)
    {
        // JUCE's wrapper answers 1 once its window is in the host's; 0 means no editor came up.
        dispatch (effEditClose);
        editorOpen.store (false);
        error = "the plug-in did not open its editor";
        return false;
    }
    return true;
}

void VstHost::idleEditor()
{
    if (! editorOpen.load())
        return;
    // A size parked by another thread is applied here, on the editor's thread, before the plug-in
    // idles.
    applyPendingEditorSize();
    dispatch (effEditIdle);
}

void VstHost::closeEditor()
{
    if (! editorOpen.load())
        return;
    dispatch (effEditClose);
    editorOpen.store (false);
    pendingSize.store (0);
}

VstIntPtr VstHost::requestEditorSize (std::int64_t width, std::int64_t height)
{
    ++sizeRequests;
    // Every request is counted, but requests while no editor is open, or outside 1..maxEditorSize,
    // are refused with 0.
    if (! editorOpen.load() || width < 1 || height < 1 || width > maxEditorSize || height > maxEditorSize)
        return 0;
    if (std::this_thread::get_id() != editorThread.load())
    {
        // The window belongs to the editor's thread: a request from elsewhere waits there
        // for the next idle call.
        pendingSize.store (((std::uint32_t) width << 16) | (std::uint32_t) height);
    }
    else if (resizeHandler && ! resizeHandler ((int) width, (int) height))
        return 0;
    // Records every accepted size, parked ones included.
    requestedWidth.store ((int) width);
    requestedHeight.store ((int) height);
    return 1;
}

void VstHost::applyPendingEditorSize()
{
    // exchange takes the parked size and clears it in one step, so each one is applied once even
    // if a new request arrives meanwhile.
    const auto packed = pendingSize.exchange (0);
    if (packed != 0 && resizeHandler)
        resizeHandler ((int) (packed >> 16), (int) (packed & 0xffff));
}

//==============================================================================
std::string VstHost::readString (int opcode, int index)
{
    // Larger than any text the format allows, so an over-long write stays inside.
    std::array<char, 1024> buffer {};
    // The buffer starts zeroed, so a plug-in that writes nothing yields an empty string.
    dispatch (opcode, index, 0, buffer.data(), 0.0f);
    // A terminator is forced at the end in case the plug-in filled the whole buffer.
    buffer.back() = '\0';
    return printable (buffer.data(), strnlen (buffer.data(), buffer.size()));
}

int VstHost::channelCount (int reported) const noexcept
{
    // Negative counts become 0, and counts above maxChannels become maxChannels.
    return std::clamp (reported, 0, maxChannels);
}

PluginIdentity VstHost::identity()
{
    PluginIdentity id;
    if (effect == nullptr)
        return id;

    id.effectName = readString (effGetEffectName, 0);
    id.vendor = readString (effGetVendorString, 0);
    id.product = readString (effGetProductString, 0);
    id.programName = readString (effGetProgramName, 0);
    id.vendorVersion = dispatch (effGetVendorVersion);
    id.category = dispatch (effGetPlugCategory);
    id.uniqueId = effect->uniqueID;
    id.version = effect->version;
    id.flags = effect->flags;
    id.numInputs = effect->numInputs;
    id.numOutputs = effect->numOutputs;
    id.numParams = effect->numParams;
    id.numPrograms = effect->numPrograms;
    id.initialDelay = effect->initialDelay;
    // effCanDo takes a non-const pointer, so the request is placed in a writable local array.
    char request[] = "receiveVstMidiEvent";
    id.canDoReceiveMidi = dispatch (effCanDo, 0, 0, request, 0.0f);
    return id;
}

int VstHost::numParameters() const noexcept
{
    // A count outside 0..100000 is treated as none, so every index check against numParameters
    // fails.
    if (effect == nullptr || effect->numParams < 0 || effect->numParams > 100000)
        return 0;
    return effect->numParams;
}

float VstHost::getParameter (int index)
{
    if (effect == nullptr || effect->getParameter == nullptr || index < 0 || index >= numParameters())
        return 0.0f;
    return effect->getParameter (effect, index);
}

void VstHost::setParameter (int index, float value)
{
    if (effect == nullptr || effect->setParameter == nullptr || index < 0 || index >= numParameters())
        return;
    effect->setParameter (effect, index, value);
}

std::string VstHost::parameterName (int index)
{
    return index >= 0 && index < numParameters() ? readString (effGetParamName, index) : std::string();
}

std::string VstHost::parameterDisplay (int index)
{
    return index >= 0 && index < numParameters() ? readString (effGetParamDisplay, index) : std::string();
}

std::string VstHost::parameterLabel (int index)
{
    return index >= 0 && index < numParameters() ? readString (effGetParamLabel, index) : std::string();
}

int VstHost::findParameter (const std::string& name)
{
    const auto wanted = lowerCase (name);
    // Names are compared without regard to ASCII case, and the lowest matching index wins when
    // several match.
    for (int i = 0; i < numParameters(); ++i)
        if (lowerCase (parameterName (i)) == wanted)
            return i;
    return -1;
}

//==============================================================================
bool VstHost::getState (std::vector<char>& state, std::string& error)
{
    if (effect == nullptr)
    {
        error = "no plug-in loaded";
        return false;
    }
    if ((effect->flags & effFlagsProgramChunks) == 0)
    {
        error = "the plug-in does not save its state as a chunk";
        return false;
    }
    void* chunk = nullptr;
    // The plug-in keeps ownership of the chunk, so its bytes are copied out before any further
    // call.
    const VstIntPtr size = dispatch (effGetChunk, 0, 0, &chunk, 0.0f);
    if (chunk == nullptr || size <= 0)
    {
        error = "the plug-in returned no state";
        return false;
    }
    if (size > maxChunkBytes)
    {
        error = "the plug-in returned an implausible state size of " + std::to_string (size) + " bytes";
        return false;
    }
    const auto* bytes = static_cast<const char*> (chunk);
    state.assign (bytes, bytes + size);
    return true;
}

bool VstHost::setState (const std::vector<char>& state, std::string& error)
{
    if (effect == nullptr)
    {
        error = "no plug-in loaded";
        return false;
    }
    if (state.empty() || (std::int64_t) state.size() > maxChunkBytes)
    {
        error = "state of " + std::to_string (state.size()) + " bytes refused";
        return false;
    }
    // The plug-in may keep the pointer only for the call; it gets its own copy to read.
    std::vector<char> copy (state);
    dispatch (effSetChunk, 0, (VstIntPtr) copy.size(), copy.data(), 0.0f);
    return true;
}

//==============================================================================
bool VstHost::prepare (double rate, int maxBlock, int maxEvents, std::string& error)
{
    if (effect == nullptr)
    {
        error = "no plug-in loaded";
        return false;
    }
    // Written as a negation so that a NaN rate fails too; rates from 1000 to 1536000 Hz pass.
    if (! (rate >= 1000.0 && rate <= 1536000.0) || maxBlock < 1 || maxBlock > maxBlockSize || maxEvents < 0 || maxEvents > 1 << 20)
    {
        error = "sample rate, block size or event count out of range";
        return false;
    }
    if (effect->processReplacing == nullptr && effect->process == nullptr)
    {
        error = "the plug-in has no process function";
        return false;
    }

    // A DAW hands one buffer pointer per reported channel; a count it cannot honour is refused
    // rather than passing the plug-in a shorter pointer array than it will read.
    if (effect->numInputs > maxChannels || effect->numOutputs > maxChannels)
    {
        error = "the plug-in reports " + std::to_string (effect->numInputs) + " inputs and "
              + std::to_string (effect->numOutputs) + " outputs; at most " + std::to_string (maxChannels) + " are hosted";
        return false;
    }

    // The plug-in is turned off before the rate and block size change and turned on again below,
    // as a host does between sessions.
    suspend();
    sampleRate = rate;
    blockSize = maxBlock;

    const int ins = channelCount (effect->numInputs);
    const int outs = channelCount (effect->numOutputs);
    // Each side gets at least one scratch channel, so the pointer arrays are never empty, even for
    // a plug-in that reports 0 channels.
    inputScratch.assign ((size_t) std::max (ins, 1), std::vector<float> ((size_t) blockSize, 0.0f));
    outputScratch.assign ((size_t) std::max (outs, 1), std::vector<float> ((size_t) blockSize, 0.0f));
    inputPointers.clear();
    outputPointers.clear();
    for (auto& channel : inputScratch)
        inputPointers.push_back (channel.data());
    for (auto& channel : outputScratch)
        outputPointers.push_back (channel.data());

    eventCapacity = maxEvents;
    // midiStorage holds the events and eventsBlock holds the VstEvents header and pointer array;
    // both are sized once here, so processBlock never allocates.
    midiStorage.assign ((size_t) eventCapacity, VstMidiEvent {});
    // VstEvents: numEvents and a pad word, then the flexible array of event pointers.
    static_assert (offsetof (VstEvents, events) == 2 * sizeof (VstIntPtr), "unexpected VstEvents layout");
    // Two words cover numEvents and the pad, followed by one pointer per event, so 3 events take 5
    // words.
    eventsBlock.assign ((size_t) eventCapacity + 2, 0);

    // Every prepare restarts the transport at sample 0 and beat 0 at the current tempo.
    position = 0;
    tempoStartPosition = 0;
    tempoStartPpq = 0.0;
    updateTimeInfo();

    dispatch (effSetSampleRate, 0, 0, nullptr, (float) sampleRate);
    dispatch (effSetBlockSize, 0, blockSize);
    // This resumes the plug-in, and resumed makes suspend send the matching 0 exactly once.
    dispatch (effMainsChanged, 0, 1);
    resumed = true;
    return true;
}

void VstHost::suspend()
{
    if (resumed)
    {
        dispatch (effMainsChanged, 0, 0);
        resumed = false;
    }
}

void VstHost::changeTempo (double bpm) noexcept
{
    // The beats played at the old tempo are folded into tempoStartPpq before the switch; for
    // example, 44100 samples at 44100 Hz and 120 bpm add 2 beats.
    tempoStartPpq += (double) (position - tempoStartPosition) / sampleRate * transport.bpm / 60.0;
    tempoStartPosition = position;
    transport.bpm = bpm;
}

void VstHost::updateTimeInfo() noexcept
{
    timeInfo = VstTimeInfo {};
    timeInfo.samplePos = (double) position;
    timeInfo.sampleRate = sampleRate;
    timeInfo.tempo = transport.bpm;
    // The beats since the last tempo change are added to those before it plus the transport's
    // offset, so at 120 bpm, 22050 samples at 44100 Hz add 1 beat.
    timeInfo.ppqPos = tempoStartPpq + (double) (position - tempoStartPosition) / sampleRate * transport.bpm / 60.0
                      + transport.ppqOffset;
    // Bars assume 4/4, so a ppq of 9.5 gives a bar start of 8.
    timeInfo.barStartPos = std::floor (timeInfo.ppqPos / 4.0) * 4.0;
    timeInfo.timeSigNumerator = 4;
    timeInfo.timeSigDenominator = 4;
    timeInfo.flags = kVstTempoValid | kVstPpqPosValid | kVstBarsValid | kVstTimeSigValid
                     | (transport.playing ? kVstTransportPlaying : 0);
}

bool VstHost::processBlock (const float* const* inputs, float* const* outputs, int numSamples,
                            const MidiEvent* events, int numEvents, std::string& error)
{
    if (effect == nullptr || ! resumed)
    {
        error = "the plug-in is not prepared";
        return false;
    }
    if (numSamples < 0 || numSamples > blockSize || inputs == nullptr || outputs == nullptr)
    {
        error = "block of " + std::to_string (numSamples) + " samples exceeds the prepared " + std::to_string (blockSize);
        return false;
    }

    updateTimeInfo();

    int sent = 0;
    // At most eventCapacity events are sent; any event whose deltaFrames falls outside the block
    // is skipped rather than sent.
    for (int i = 0; events != nullptr && i < numEvents && sent < eventCapacity; ++i)
    {
        if (events[i].deltaFrames < 0 || events[i].deltaFrames >= numSamples)
            continue;
        auto& midi = midiStorage[(size_t) sent];
        midi = VstMidiEvent {};
        midi.type = kVstMidiType;
        midi.byteSize = (int) sizeof (VstMidiEvent);
        midi.deltaFrames = events[i].deltaFrames;
        std::memcpy (midi.midiData, events[i].data, 3);
        // Pointer slots begin after the two header words, and each points into midiStorage, which
        // lives as long as the plug-in may read it.
        eventsBlock[(size_t) sent + 2] = reinterpret_cast<VstIntPtr> (&midi);
        ++sent;
    }
    if (sent > 0)
    {
        // The pad word is zeroed, and the header is then laid over the start of the same buffer.
        eventsBlock[0] = 0;
        auto* header = reinterpret_cast<VstEvents*> (eventsBlock.data());
        header->numEvents = sent;
        dispatch (effProcessEvents, 0, 0, header, 0.0f);
    }

    const auto frames = (size_t) numSamples;
    for (size_t c = 0; c < inputScratch.size(); ++c)
    {
        // Only the first two plug-in inputs get host audio; any further input, or one given a null
        // pointer, gets silence.
        if (c < 2 && inputs[c] != nullptr)
            std::copy (inputs[c], inputs[c] + frames, inputScratch[c].begin());
        else
            std::fill (inputScratch[c].begin(), inputScratch[c].begin() + (std::ptrdiff_t) frames, 0.0f);
    }
    // Outputs are zeroed first, because process adds into them rather than overwriting.
    for (auto& channel : outputScratch)
        std::fill (channel.begin(), channel.begin() + (std::ptrdiff_t) frames, 0.0f);

    // The effect record is re-read each block: nothing stops a plug-in from changing it.
    if (channelCount (effect->numInputs) > (int) inputScratch.size() || channelCount (effect->numOutputs) > (int) outputScratch.size())
    {
        error = "the plug-in changed its channel counts after it was prepared";
        return false;
    }
    if (effect->processReplacing != nullptr)
        effect->processReplacing (effect, inputPointers.data(), outputPointers.data(), numSamples);
    else if (effect->process != nullptr)
        effect->process (effect, inputPointers.data(), outputPointers.data(), numSamples); // accumulates into the silence
    else
    {
        error = "the plug-in lost its process function";
        return false;
    }

    const int outs = channelCount (effect->numOutputs);
    // The host always receives two channels, and plug-in outputs past the second are not copied
    // out.
    for (int c = 0; c < 2; ++c)
    {
        if (outputs[c] == nullptr)
            continue;
        if (outs == 0)
            std::fill (outputs[c], outputs[c] + frames, 0.0f);
        else
        {
            // min(c, outs - 1) sends a mono plug-in's only output to both host channels.
            const auto& source = outputScratch[(size_t) std::min (c, outs - 1)];
            std::copy (source.begin(), source.begin() + (std::ptrdiff_t) frames, outputs[c]);
        }
    }

    // The position advances only while playing, so a stopped transport reports the same time on
    // every block.
    if (transport.playing)
        position += numSamples;
    return true;
}

} // namespace tidewarp::host
