// The host library against a small in-process plug-in that records what the host
// sends and can misbehave on purpose: transport, MIDI timing, and a plug-in that hands
// back broken records, texts and chunks must never bring the host down.

#include "host/Renderer.h"
#include "host/VstHost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace tidewarp::host;

namespace
{

// Each value makes the fake plug-in break one rule. `open()` stores the choice before the host
// calls `fakeEntry`.
enum class Misbehaviour
{
    none,
    noEffect,
    badMagic,
    unterminatedTexts,
    controlCharactersInTexts,
    nullChunk,
    hugeChunk,
    tooManyChannels,
    monoOutput,
    noEditor
};

struct SeenEvent
{
    // `block` is the number of blocks processed before the event arrived, which is the index of
    // the block the event belongs to.
    int block, deltaFrames, status, note, velocity;
};

/** The recording plug-in; one at a time, reached from the plain entry function. */
struct FakePlugin
{
    Misbehaviour misbehaviour = Misbehaviour::none;
    // This is the record handed to the host. The dispatcher ignores calls made on any other
    // record.
    AEffect effect {};
    // The host's callback is kept so that `fakeProcess` can ask for the time and tests can call
    // the host directly as the plug-in would.
    audioMasterCallback host = nullptr;
    // This holds the host's answer to `audioMasterVersion`; the first test expects 2400.
    VstIntPtr hostVersionSeen = 0;
    int blocks = 0;
    std::vector<VstTimeInfo> times;
    std::vector<SeenEvent> events;
    std::vector<char> chunkReceived;
    // Seven letters plus a terminator. `effGetChunk` reports a size of 7, so the terminator is not
    // part of the chunk.
    char chunk[8] = "abcdefg";
    bool resumed = false;

    // The editor: the rectangle effEditGetRect hands back (none when `rectIsNull`) and the
    // calls seen, in order.
    ERect rect { 10, 20, 680, 820 };
    // When set, `effEditGetRect` hands back a null rectangle and returns 0.
    bool rectIsNull = false;
    void* editorWindow = nullptr;
    std::vector<int> editorCalls;
};

// The entry, dispatcher and process functions are plain functions with no context pointer, so they
// reach the fixture's plug-in through this global. `SetUp` sets it and `TearDown` clears it.
FakePlugin* fake = nullptr;

VstIntPtr fakeDispatcher (AEffect* effect, int opcode, int, VstIntPtr value, void* ptr, float)
{
    // Any opcode not listed below returns 0.
    auto& f = *fake;
    if (effect != &f.effect)
        return 0;
    switch (opcode)
    {
        case effGetEffectName:
        case effGetParamName:
            // The unterminated case writes 1024 bytes of 'A' and no terminator; the test expects
            // the host to keep 1023 of them. The control-character case writes an escape sequence
            // and a line feed.
            if (f.misbehaviour == Misbehaviour::unterminatedTexts)
                std::memset (ptr, 'A', 1024);
            else if (f.misbehaviour == Misbehaviour::controlCharactersInTexts)
                std::strcpy (static_cast<char*> (ptr), "x\x1b[2Jy\n");
            else
                std::strcpy (static_cast<char*> (ptr), "Fake");
            return 1;
        case effGetChunk:
            // A null data pointer comes back with a nonzero size of 100.
            if (f.misbehaviour == Misbehaviour::nullChunk)
            {
                *static_cast<void**> (ptr) = nullptr;
                return 100;
            }
            *static_cast<void**> (ptr) = f.chunk;
            // In the huge case a size of 2^40 bytes is claimed, although the data is only 8 bytes
            // long.
            return f.misbehaviour == Misbehaviour::hugeChunk ? (VstIntPtr) 1 << 40 : 7;
        case effSetChunk:
            // `value` is the chunk's length in bytes.
            f.chunkReceived.assign (static_cast<char*> (ptr), static_cast<char*> (ptr) + value);
            return 0;
        case effMainsChanged:
            // A value of 1 resumes the plug-in and 0 suspends it. `fakeProcess` checks the flag on
            // every block.
            f.resumed = value != 0;
            return 0;
        case effEditGetRect:
            *static_cast<ERect**> (ptr) = f.rectIsNull ? nullptr : &f.rect;
            f.editorCalls.push_back (opcode);
            return f.rectIsNull ? 0 : 1;
        case effEditOpen:
            f.editorWindow = ptr;
            f.editorCalls.push_back (opcode);
            return 1;
        case effEditIdle:
        case effEditClose:
        case effClose:
            f.editorCalls.push_back (opcode);
            return 0;
        case effProcessEvents:
        {
            // Each event is checked to be a full-size MIDI event, then recorded with the current
            // block count.
            const auto* list = static_cast<const VstEvents*> (ptr);
            for (int i = 0; i < list->numEvents; ++i)
            {
                const auto* midi = reinterpret_cast<const VstMidiEvent*> (list->events[i]);
                EXPECT_EQ (midi->type, kVstMidiType);
                EXPECT_EQ (midi->byteSize, (int) sizeof (VstMidiEvent));
                f.events.push_back ({ f.blocks, midi->deltaFrames, midi->midiData[0], midi->midiData[1], midi->midiData[2] });
            }
            return 1;
        }
        default: return 0;
    }
}

// On every block the fake asks for the time, with the PPQ-position and tempo flags, and writes
// twice the input. Outputs beyond the input count read input channel 0. With mono output only
// channel 0 is written.
void fakeProcess (AEffect* effect, float** inputs, float** outputs, int frames)
{
    auto& f = *fake;
    EXPECT_TRUE (f.resumed) << "processed before effMainsChanged 1";
    if (auto* time = reinterpret_cast<const VstTimeInfo*> (f.host (effect, audioMasterGetTime, 0, kVstPpqPosValid | kVstTempoValid, nullptr, 0)))
        f.times.push_back (*time);
    for (int c = 0; c < effect->numOutputs; ++c)
        for (int i = 0; i < frames; ++i)
            outputs[c][i] = 2.0f * inputs[c < effect->numInputs ? c : 0][i];
    ++f.blocks;
}

AEffect* fakeEntry (audioMasterCallback host)
{
    auto& f = *fake;
    f.host = host;
    // The host is asked for its version before the effect is built, so even the no-effect case
    // records an answer.
    f.hostVersionSeen = host (nullptr, audioMasterVersion, 0, 0, nullptr, 0);
    if (f.misbehaviour == Misbehaviour::noEffect)
        return nullptr;
    f.effect.magic = f.misbehaviour == Misbehaviour::badMagic ? 0x12345678 : kEffectMagic;
    f.effect.dispatcher = fakeDispatcher;
    f.effect.processReplacing = fakeProcess;
    f.effect.numParams = 3;
    f.effect.numPrograms = 1;
    // 100000 inputs tests the host's limit on channel counts.
    f.effect.numInputs = f.misbehaviour == Misbehaviour::tooManyChannels ? 100000 : 2;
    f.effect.numOutputs = f.misbehaviour == Misbehaviour::monoOutput ? 1 : 2;
    // Chunk support is always announced; the editor flag is dropped only in the no-editor case.
    f.effect.flags = effFlagsCanReplacing | effFlagsProgramChunks | (f.misbehaviour == Misbehaviour::noEditor ? 0 : effFlagsHasEditor);
    return &f.effect;
}

class VstHostTest : public ::testing::Test
{
protected:
    void SetUp() override { fake = &plugin; }
    void TearDown() override
    {
        // `unload` dispatches `effClose` through `fake`, so it must run before the pointer is
        // cleared.
        host.unload();
        fake = nullptr;
    }

    bool open (Misbehaviour misbehaviour = Misbehaviour::none)
    {
        // The misbehaviour is set before `host.open` calls `fakeEntry`, which reads it while
        // building the record.
        plugin.misbehaviour = misbehaviour;
        return host.open (&fakeEntry, error);
    }

    // The sample values give each frame's position: channel 0 counts 0, 1, 2 and so on, and
    // channel 1 is its negative. After the fake doubles them, frame 449 reads 898 and -898.
    AudioData ramp (std::size_t frames) const
    {
        AudioData audio;
        audio.resize (2, frames);
        for (std::size_t i = 0; i < frames; ++i)
        {
            audio.channels[0][i] = (float) i;
            audio.channels[1][i] = -(float) i;
        }
        return audio;
    }

    FakePlugin plugin;
    VstHost host;
    std::string error;
};

TEST_F (VstHostTest, ReportsTheTransportAdvancingWithTheRenderedSamples)
{
    ASSERT_TRUE (open()) << error;
    EXPECT_EQ (plugin.hostVersionSeen, 2400);

    RenderSettings settings;
    settings.sampleRate = 48000.0;
    settings.blockSize = 100;
    settings.transport.bpm = 90.0;
    AudioData output;
    ASSERT_TRUE (Renderer::render (host, ramp (450), settings, output, error)) << error;

    // 450 frames in blocks of 100 make five blocks, four full and one of 50, and the fake asks for
    // the time once per block.
    ASSERT_EQ (plugin.times.size(), 5u);
    for (size_t k = 0; k < plugin.times.size(); ++k)
    {
        const auto& t = plugin.times[k];
        EXPECT_DOUBLE_EQ (t.samplePos, 100.0 * (double) k);
        // PPQ is seconds times beats per second. For block 1: 100 / 48000 × 90 / 60 = 0.003125.
        EXPECT_DOUBLE_EQ (t.ppqPos, 100.0 * (double) k / 48000.0 * 90.0 / 60.0);
        EXPECT_DOUBLE_EQ (t.tempo, 90.0);
        EXPECT_DOUBLE_EQ (t.sampleRate, 48000.0);
        EXPECT_EQ (t.flags & (kVstTempoValid | kVstPpqPosValid | kVstTransportPlaying),
                   kVstTempoValid | kVstPpqPosValid | kVstTransportPlaying);
    }
    EXPECT_EQ (host.samplePosition(), 450);
    // The plug-in was resumed during the render and must be suspended again once it ends.
    EXPECT_FALSE (plugin.resumed) << "the render suspends the plug-in when it is done";

    // The last block is short: the output keeps the input's length and every sample.
    ASSERT_EQ (output.numFrames(), 450u);
    EXPECT_EQ (output.channels[0][449], 2.0f * 449.0f);
    EXPECT_EQ (output.channels[1][449], -2.0f * 449.0f);
}

TEST_F (VstHostTest, AStoppedTransportStaysAtItsPositionWithoutThePlayingFlag)
{
    ASSERT_TRUE (open()) << error;
    RenderSettings settings;
    settings.blockSize = 64;
    settings.transport.playing = false;
    AudioData output;
    ASSERT_TRUE (Renderer::render (host, ramp (256), settings, output, error)) << error;
    // 256 / 64 gives four blocks. The position stays at 0 while the tempo is still reported as
    // valid.
    ASSERT_EQ (plugin.times.size(), 4u);
    for (const auto& t : plugin.times)
    {
        EXPECT_EQ (t.ppqPos, 0.0);
        EXPECT_EQ (t.flags & kVstTransportPlaying, 0);
        EXPECT_NE (t.flags & kVstTempoValid, 0);
    }
}

TEST_F (VstHostTest, SendsNoteOnsBeforeTheirBlockRelativeToItsStart)
{
    ASSERT_TRUE (open()) << error;
    RenderSettings settings;
    settings.blockSize = 100;
    // The notes are given out of order. With blocks of 100, the note at 150 lands in block 1 at
    // offset 50, and the note at 399 lands in block 3 at offset 99. The note at 5000 falls past
    // the 400 frames and is never sent.
    settings.notes = { { 399, 72, 1 }, { 0, 60, 100 }, { 150, 64, 90 }, { 150, 67, 80 }, { 5000, 1, 1 } };
    AudioData output;
    ASSERT_TRUE (Renderer::render (host, ramp (400), settings, output, error)) << error;

    ASSERT_EQ (plugin.events.size(), 4u) << "a note past the end is not sent";
    // Events arrive in time order, and the two notes at frame 150 keep their given order. Every
    // note is a note-on, status 0x90.
    const SeenEvent expected[] = { { 0, 0, 0x90, 60, 100 }, { 1, 50, 0x90, 64, 90 }, { 1, 50, 0x90, 67, 80 }, { 3, 99, 0x90, 72, 1 } };
    for (size_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (plugin.events[i].block, expected[i].block);
        EXPECT_EQ (plugin.events[i].deltaFrames, expected[i].deltaFrames);
        EXPECT_EQ (plugin.events[i].status, expected[i].status);
        EXPECT_EQ (plugin.events[i].note, expected[i].note);
        EXPECT_EQ (plugin.events[i].velocity, expected[i].velocity);
    }
}

TEST_F (VstHostTest, RefusesBlocksItWasNotPreparedFor)
{
    ASSERT_TRUE (open()) << error;
    std::vector<float> left (200), right (200);
    const float* ins[2] = { left.data(), right.data() };
    // Each buffer serves as both input and output, which is enough for the fake, since it reads
    // before it writes.
    float* outs[2] = { left.data(), right.data() };
    EXPECT_FALSE (host.processBlock (ins, outs, 10, nullptr, 0, error)) << "not resumed yet";
    ASSERT_TRUE (host.prepare (44100.0, 100, 0, error)) << error;
    // After `prepare` with a maximum of 100 frames, a block of 101 is refused and a block of 100
    // goes through.
    EXPECT_FALSE (host.processBlock (ins, outs, 101, nullptr, 0, error));
    EXPECT_TRUE (host.processBlock (ins, outs, 100, nullptr, 0, error)) << error;
    EXPECT_EQ (plugin.blocks, 1);
}

TEST_F (VstHostTest, StateChunksAreCopiedBothWays)
{
    ASSERT_TRUE (open()) << error;
    std::vector<char> state;
    ASSERT_TRUE (host.getState (state, error)) << error;
    EXPECT_EQ (std::string (state.begin(), state.end()), "abcdefg");
    ASSERT_TRUE (host.setState ({ 'x', 'y', 'z' }, error)) << error;
    EXPECT_EQ (std::string (plugin.chunkReceived.begin(), plugin.chunkReceived.end()), "xyz");
    // An empty state is refused.
    EXPECT_FALSE (host.setState ({}, error));
}

TEST_F (VstHostTest, EntryWithoutAnEffectOrWithABrokenRecordIsRefused)
{
    EXPECT_FALSE (open (Misbehaviour::noEffect));
    EXPECT_NE (error.find ("no effect"), std::string::npos) << error;
    EXPECT_FALSE (host.isLoaded());
    EXPECT_FALSE (open (Misbehaviour::badMagic));
    EXPECT_NE (error.find ("broken effect record"), std::string::npos) << error;
    EXPECT_FALSE (host.isLoaded());
    // After a refused open, the identity and parameter names come back empty.
    EXPECT_EQ (host.identity().effectName, "");
    EXPECT_EQ (host.parameterName (0), "");
}

TEST_F (VstHostTest, TextsWithoutTerminatorOrWithControlBytesAreCutAndCleaned)
{
    ASSERT_TRUE (open (Misbehaviour::unterminatedTexts)) << error;
    const auto name = host.identity().effectName;
    // The 1024 unterminated bytes are cut to 1023.
    EXPECT_EQ (name.size(), 1023u);
    EXPECT_EQ (name.find_first_not_of ('A'), std::string::npos);
    host.unload();

    ASSERT_TRUE (open (Misbehaviour::controlCharactersInTexts)) << error;
    // Both the escape byte and the line feed become '?'. Parameter index 3 is past the three
    // parameters the fake reports.
    EXPECT_EQ (host.parameterName (2), "x?[2Jy?");
    EXPECT_EQ (host.parameterName (3), "") << "past the reported parameter count";
}

TEST_F (VstHostTest, ChunksWithoutDataOrOfAbsurdSizeAreRefused)
{
    std::vector<char> state;
    ASSERT_TRUE (open (Misbehaviour::nullChunk)) << error;
    // A null chunk is refused even though it reports a size.
    EXPECT_FALSE (host.getState (state, error));
    host.unload();
    ASSERT_TRUE (open (Misbehaviour::hugeChunk)) << error;
    EXPECT_FALSE (host.getState (state, error));
    EXPECT_NE (error.find ("implausible"), std::string::npos) << error;
    // The claimed size is refused before anything is copied, so `state` stays empty.
    EXPECT_TRUE (state.empty());
}

TEST_F (VstHostTest, ChannelCountsAreBoundedAndMonoIsSpreadToBothOutputs)
{
    ASSERT_TRUE (open (Misbehaviour::tooManyChannels)) << error;
    // `prepare` refuses 100000 inputs, and its message names the limit.
    EXPECT_FALSE (host.prepare (44100.0, 64, 0, error));
    EXPECT_NE (error.find ("at most"), std::string::npos) << error;
    host.unload();

    ASSERT_TRUE (open (Misbehaviour::monoOutput)) << error;
    RenderSettings settings;
    settings.blockSize = 16;
    AudioData output;
    ASSERT_TRUE (Renderer::render (host, ramp (32), settings, output, error)) << error;
    // With a mono output, frame 31 of the ramp is doubled to 62 and copied to channel 1 as well,
    // where the ramp's own channel 1 would have given -62.
    EXPECT_EQ (output.channels[1][31], 62.0f);
    EXPECT_EQ (output.channels[0], output.channels[1]);
}

TEST_F (VstHostTest, EditorOpensIntoTheHostWindowIdlesAndClosesBeforeTheEffect)
{
    ASSERT_TRUE (open()) << error;
    int width = 0, height = 0;
    ASSERT_TRUE (host.editorRect (width, height, error)) << error;
    // `ERect` fields are top, left, bottom, right. For {10, 20, 680, 820}, the width is 820 - 20 =
    // 800 and the height is 680 - 10 = 670.
    EXPECT_EQ (width, 800);
    EXPECT_EQ (height, 670);

    ASSERT_TRUE (host.openEditor (0x2a00001, error)) << error;
    EXPECT_EQ (plugin.editorWindow, reinterpret_cast<void*> (0x2a00001)) << "the window id goes to the plug-in as the pointer";
    EXPECT_FALSE (host.openEditor (0x2a00001, error)) << "an open editor is not opened again";
    host.idleEditor();
    host.idleEditor();
    host.unload(); // with the editor still open
    // Unloading with the editor open sends `effEditClose` first, then `effClose`.
    EXPECT_EQ (plugin.editorCalls, (std::vector<int> { effEditGetRect, effEditOpen, effEditIdle, effEditIdle, effEditClose, effClose }));
}

TEST_F (VstHostTest, UnloadCanLeaveTheEditorOpenForTheEffectToClose)
{
    ASSERT_TRUE (open()) << error;
    int width = 0, height = 0;
    ASSERT_TRUE (host.editorRect (width, height, error)) << error;
    ASSERT_TRUE (host.openEditor (0x2a00001, error)) << error;
    host.idleEditor();
    host.unload (VstHost::OpenEditor::leaveOpen);
    EXPECT_FALSE (host.isEditorOpen());
    host.idleEditor();
    host.closeEditor();
    // With `leaveOpen` no `effEditClose` is sent, and once the effect is closed, later idle and
    // close calls reach nothing.
    EXPECT_EQ (plugin.editorCalls, (std::vector<int> { effEditGetRect, effEditOpen, effEditIdle, effClose }))
        << "effClose with the editor open, and nothing after it";
}

TEST_F (VstHostTest, EditorRectanglesThatAreMissingOrAbsurdAreRefused)
{
    ASSERT_TRUE (open()) << error;
    struct Case
    {
        ERect rect;
        bool isNull;
        int width, height; // 0 x 0: refused
    };
    // Rectangles are {top, left, bottom, right}. A 1 × 1 rectangle is accepted. Refused are a null
    // pointer, a zero height, negative sizes, a height of 60000 and a width of 32767.
    for (const auto& c : { Case { { 0, 0, 670, 800 }, false, 800, 670 },
                           Case { { 0, 0, 1, 1 }, false, 1, 1 },
                           Case { { 0, 0, 0, 0 }, true, 0, 0 },
                           Case { { 0, 0, 0, 800 }, false, 0, 0 },
                           Case { { 670, 800, 0, 0 }, false, 0, 0 },
                           Case { { -30000, 0, 30000, 800 }, false, 0, 0 },
                           Case { { 0, 0, 670, 32767 }, false, 0, 0 } })
    {
        SCOPED_TRACE (std::to_string (c.rect.right - c.rect.left) + " x " + std::to_string (c.rect.bottom - c.rect.top));
        plugin.rect = c.rect;
        plugin.rectIsNull = c.isNull;
        int width = -1, height = -1;
        error.clear();
        // On refusal, width and height are reset from -1 to 0 and an error is set; on success the
        // error stays empty.
        EXPECT_EQ (host.editorRect (width, height, error), c.width != 0);
        EXPECT_EQ (width, c.width);
        EXPECT_EQ (height, c.height);
        EXPECT_EQ (error.empty(), c.width != 0) << error;
    }
    host.unload();

    ASSERT_TRUE (open (Misbehaviour::noEditor)) << error;
    int width = 0, height = 0;
    // Without the editor flag, neither the rectangle nor the editor is asked for.
    EXPECT_FALSE (host.editorRect (width, height, error));
    EXPECT_FALSE (host.openEditor (1, error));
    EXPECT_NE (error.find ("no editor"), std::string::npos) << error;
}

TEST_F (VstHostTest, SizeRequestsResizeTheWindowOnTheEditorsThreadOnly)
{
    ASSERT_TRUE (open()) << error;
    std::vector<std::pair<int, int>> resized;
    std::vector<std::thread::id> resizedOn;
    host.setEditorResizeHandler ([&] (int w, int h) {
        resized.emplace_back (w, h);
        resizedOn.push_back (std::this_thread::get_id());
        return true;
    });
    auto callHost = [&] (int opcode, int index, VstIntPtr value, void* ptr = nullptr) {
        // The plug-in's side is played directly. For `audioMasterSizeWindow`, `index` carries the
        // width and `value` the height.
        return plugin.host (&plugin.effect, opcode, index, value, ptr, 0.0f);
    };
    char sizeWindow[] = "sizeWindow";
    EXPECT_EQ (callHost (audioMasterCanDo, 0, 0, sizeWindow), 1);
    EXPECT_EQ (callHost (audioMasterSizeWindow, 1200, 1005), 0) << "no editor is open: nothing to resize";

    ASSERT_TRUE (host.openEditor (7, error)) << error;
    EXPECT_EQ (callHost (audioMasterSizeWindow, 1200, 1005), 1);
    // A zero width, a negative height, a width of 100000 and a height of 2^40 are all refused
    // without reaching the handler.
    for (const auto& absurd : { std::pair<int, VstIntPtr> { 0, 670 }, { 800, -1 }, { 100000, 670 }, { 800, (VstIntPtr) 1 << 40 } })
        EXPECT_EQ (callHost (audioMasterSizeWindow, absurd.first, absurd.second), 0) << absurd.first << " x " << absurd.second;
    ASSERT_EQ (resized, (std::vector<std::pair<int, int>> { { 1200, 1005 } }));
    EXPECT_EQ (host.requestedEditorWidth(), 1200);
    EXPECT_EQ (host.requestedEditorHeight(), 1005);
    // Every request is counted, refused ones included: one made with no editor, one applied, and
    // four absurd ones, six in all.
    EXPECT_EQ (host.editorSizeRequests(), 6);

    // A request from another of the plug-in's threads waits for the editor thread's next idle call.
    std::thread other ([&] { EXPECT_EQ (callHost (audioMasterSizeWindow, 400, 335), 1); });
    other.join();
    // The other thread's request was accepted with 1, but the handler has not run yet. It runs on
    // the next idle call made on this thread, and only once.
    EXPECT_EQ (resized.size(), 1u);
    host.idleEditor();
    ASSERT_EQ (resized.size(), 2u);
    EXPECT_EQ (resized[1], (std::pair<int, int> { 400, 335 }));
    EXPECT_EQ (resizedOn[1], std::this_thread::get_id());
    host.idleEditor();
    EXPECT_EQ (resized.size(), 2u) << "a request is applied once";

    host.setEditorResizeHandler ([] (int, int) { return false; });
    EXPECT_EQ (callHost (audioMasterSizeWindow, 640, 480), 0) << "a window that could not be resized is reported as such";
    // A resize the handler could not make leaves the requested size at the last applied one, 400
    // wide.
    EXPECT_EQ (host.requestedEditorWidth(), 400);
}

} // namespace
