// The editor under what hosts really do with it: opened and closed over and over while its
// instance plays, opened by many instances in turn while they all play, and left open when
// the host closes the instance. None of it may crash, leave a thread running or leak (in the
// AddressSanitizer build LeakSanitizer checks the process at exit), and none of it may change
// a sample of what any instance puts out: every run is rendered once more without editors
// and the two compared bit for bit. TIDEWARP_STRESS_SCALE multiplies the openings.
//
// All instances in a process share the host's transport, so the instances of a run are
// rendered in step on one audio thread, one block of each in turn every period, as a DAW's
// engine renders its tracks: the same rounds rendered without editors then see exactly the
// same transport, whatever the threads' timing.

#include "AbiTestSupport.h"
#include "host/AudioData.h"
#include "host/AudioThread.h"
#include "host/EditorSession.h"
#include "host/EditorWindow.h"
#include "host/VstHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace tidewarp::host;
using namespace tidewarp::abitest;

namespace
{

constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;
constexpr int editorWidth = 800, editorHeight = 670;

// Parameters that shape the sound without asking for an envelope render, which would be
// swapped in at a block of the worker thread's choosing.
constexpr int mixIndex = 1, resonanceIndex = 4, driveIndex = 6, makeUpIndex = 9, cutoffIndex = 10;

/** One second of input, played in a loop: the same for every instance and every run. */
const AudioData& loopInput()
{
    static const AudioData input = [] {
        AudioData audio;
        audio.resize (2, 44100);
        for (std::size_t i = 0; i < audio.numFrames(); ++i)
        {
            const auto t = (float) i;
            audio.channels[0][i] = 0.4f * std::sin (0.013f * t) + 0.1f * std::sin (0.31f * t);
            audio.channels[1][i] = 0.3f * std::sin (0.021f * t + 1.0f) + 0.05f * std::sin (0.77f * t);
        }
        return audio;
    }();
    return input;
}

/** Loads and prepares an instance with settings `which` (0 to 6): the same `which` gives the
    same settings in every run. */
bool loadInstance (VstHost& host, int which, std::string& error)
{
    if (! host.load (TIDEWARP_PLUGIN_PATH, error) || ! host.prepare (sampleRate, blockSize, 0, error))
        return false;
    const float shade = (float) which / 7.0f;
    host.setParameter (mixIndex, 0.55f + 0.4f * shade);
    host.setParameter (makeUpIndex, 0.35f + 0.3f * shade);
    host.setParameter (resonanceIndex, 0.2f + 0.5f * shade);
    host.setParameter (driveIndex, 0.6f * shade);
    host.setParameter (cutoffIndex, 0.3f + 0.6f * shade);
    return true;
}

/** What one channel of a track put out, block after block, kept in chunks that never move
    once made. Keeping a block costs the same however long the run has gone on: the tests
    wait for the audio thread's next round with a deadline, which must bound the plug-in's
    work, never a copy of everything kept so far. */
class Recording
{
public:
    Recording() { chunks.reserve (reservedChunks); }

    void append (const float* block)
    {
        const auto offset = frames % chunkFrames;
        if (offset == 0)
            chunks.emplace_back (new float[chunkFrames]);
        std::copy (block, block + blockSize, chunks.back().get() + offset);
        frames += (std::size_t) blockSize;
    }

    std::size_t size() const noexcept { return frames; }
    bool empty() const noexcept { return frames == 0; }
    const float& operator[] (std::size_t i) const { return chunks[i / chunkFrames][i % chunkFrames]; }

private:
    static constexpr std::size_t chunkFrames = 256 * (std::size_t) blockSize; // half a MiB, three seconds of audio
    static constexpr std::size_t reservedChunks = 4096;                       // more than three hours

    std::vector<std::unique_ptr<float[]>> chunks;
    std::size_t frames = 0;
};

/** A DAW's audio engine for a few tracks: every round renders one block of each instance in
    turn, all from the same stretch of the looped input, and keeps what each put out. The
    rounds run on an audio thread of their own, paced to real time, or on the calling thread. */
class Tracks
{
public:
    explicit Tracks (std::vector<VstHost*> hostsToRender)
        : hosts (std::move (hostsToRender)), outputs (hosts.size() * 2)
    {
    }

    ~Tracks()
    {
        std::string ignored;
        stop (ignored);
    }

    void start()
    {
        stopRequested.store (false);
        thread = std::thread ([this] { run(); });
    }

    /** Stops the audio thread after the round in progress; false with the reason when a block failed. */
    bool stop (std::string& error)
    {
        stopRequested.store (true);
        if (thread.joinable())
            thread.join();
        error = failure;
        return failure.empty();
    }

    /** Renders `count` rounds on the calling thread. */
    bool renderHere (std::int64_t count, std::string& error)
    {
        for (std::int64_t i = 0; i < count; ++i)
            if (! renderRound())
                break;
        error = failure;
        return failure.empty();
    }

    std::int64_t rounds() const noexcept { return roundsDone.load(); }
    /** The longest time between the ends of two rounds on the audio thread, once it has stopped. */
    double longestGapSeconds() const noexcept { return std::chrono::duration<double> (longestGap).count(); }
    std::size_t trackCount() const noexcept { return hosts.size(); }
    const Recording& output (std::size_t track, int channel) const { return outputs[track * 2 + (std::size_t) channel]; }

private:
    bool renderRound()
    {
        const auto& input = loopInput();
        const auto frames = input.numFrames();
        const auto start = (std::size_t) ((roundsDone.load() * blockSize) % (std::int64_t) frames);
        for (int c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < (std::size_t) blockSize; ++i)
                in[c][i] = input.channels[(std::size_t) c][(start + i) % frames];

        const float* ins[2] = { in[0], in[1] };
        float* outs[2] = { out[0], out[1] };
        for (std::size_t t = 0; t < hosts.size(); ++t)
        {
            if (! hosts[t]->processBlock (ins, outs, blockSize, nullptr, 0, failure))
                return false;
            for (int c = 0; c < 2; ++c)
                outputs[t * 2 + (std::size_t) c].append (out[c]);
        }
        roundsDone.fetch_add (1);
        return true;
    }

    void run()
    {
        using Clock = std::chrono::steady_clock;
        const auto period = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (blockSize / sampleRate));
        auto deadline = Clock::now();
        auto lastRound = deadline;
        while (! stopRequested.load() && renderRound())
        {
            const auto rendered = Clock::now();
            longestGap = std::max (longestGap, rendered - lastRound);
            lastRound = rendered;
            // Real time; after a stall it carries on from now rather than racing through the backlog.
            deadline += period;
            const auto now = Clock::now();
            if (now > deadline + 8 * period)
                deadline = now;
            std::this_thread::sleep_until (deadline);
        }
    }

    std::vector<VstHost*> hosts;
    std::vector<Recording> outputs; // two channels a track, written by the rendering thread only
    float in[2][blockSize] {}, out[2][blockSize] {};
    std::thread thread;
    std::atomic<bool> stopRequested { false };
    std::atomic<std::int64_t> roundsDone { 0 };
    std::chrono::steady_clock::duration longestGap {}; // written by the rendering thread, read after it has been joined
    std::string failure; // written by the rendering thread, read after it has been joined
};

/** What every track of `heard` put out is the same, bit for bit, as the same settings put out
    when rendered for as many rounds without an editor, and something other than silence.
    `settings` gives each track's settings; tracks with the same settings put out the same,
    so one instance renders them for all. */
void expectTheSameSoundAsWithoutEditors (const Tracks& heard, const std::vector<int>& settings)
{
    ASSERT_EQ (heard.trackCount(), settings.size());
    std::vector<int> distinct (settings);
    std::sort (distinct.begin(), distinct.end());
    distinct.erase (std::unique (distinct.begin(), distinct.end()), distinct.end());

    std::string error;
    std::vector<std::unique_ptr<VstHost>> quiet;
    std::vector<VstHost*> pointers;
    for (int which : distinct)
    {
        quiet.push_back (std::make_unique<VstHost>());
        ASSERT_TRUE (loadInstance (*quiet.back(), which, error)) << error;
        pointers.push_back (quiet.back().get());
    }
    Tracks reference (pointers);
    ASSERT_TRUE (reference.renderHere (heard.rounds(), error)) << error;

    for (std::size_t t = 0; t < heard.trackCount(); ++t)
        for (int c = 0; c < 2; ++c)
        {
            const auto r = (std::size_t) (std::find (distinct.begin(), distinct.end(), settings[t]) - distinct.begin());
            const auto& a = heard.output (t, c);
            const auto& b = reference.output (r, c);
            ASSERT_EQ (a.size(), b.size()) << "track " << t;
            ASSERT_FALSE (a.empty()) << "track " << t;
            std::size_t first = 0;
            while (first < a.size() && std::memcmp (&a[first], &b[first], sizeof (float)) == 0)
                ++first;
            EXPECT_EQ (first, a.size()) << "track " << t << " channel " << c << " first differs at sample " << first << " of " << a.size()
                                        << ": " << a[std::min (first, a.size() - 1)] << " with editors, " << b[std::min (first, b.size() - 1)]
                                        << " without";
            std::size_t audible = 0;
            for (std::size_t i = 0; i < a.size(); ++i)
                audible += std::abs (a[i]) > 1.0e-3f ? 1 : 0;
            EXPECT_GT (audible, a.size() / 4) << "track " << t << " channel " << c << " is nearly silent";
        }
}

/** One editor as a Linux DAW shows it: a window of the host's own with the plug-in's editor
    inside, a new window at every opening. */
struct Editor
{
    explicit Editor (VstHost& h) : host (h), session (h, window)
    {
        // In the screen's bottom right corner, out of the way of the windows other tests open
        // at its top left corner (the test command runs them side by side on one display).
        // The editor opens at its design size under the tests' own settings.
        std::string ignored;
        if (window.connect (ignored))
            window.setOrigin (std::max (0, window.screenWidth() - editorWidth), std::max (0, window.screenHeight() - editorHeight));
    }

    bool open (std::string& error) { return session.open ("EditorChurnTest", error); }
    void close() { session.close(); }
    bool isOpen() const noexcept { return session.isOpen(); }

    /** What the host's GUI thread does for an open editor at every tick. */
    void idle()
    {
        host.idleEditor();
        window.pumpEvents();
    }

    /** The plug-in's window covers the host's: the host window's own background shows on less
        than 1 % of a grab. Nothing here depends on what the editor draws. */
    bool covered()
    {
        RgbImage image;
        std::string error;
        if (! window.grab (image, error) || image.width < 1 || image.height < 1)
            return false;
        long long backdrop = 0;
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                backdrop += image.pixel (x, y) == EditorWindow::backgroundColour ? 1 : 0;
        return backdrop * 100 < (long long) image.width * image.height;
    }

    VstHost& host;
    EditorWindow window;
    EditorSession session;
};

/** Seconds since `start`, for the figures a test prints. */
double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

/** Idles the open editors tick by tick until `done` holds; false when a generous deadline
    passed first. Every open editor is idled at least once. */
template <typename Condition>
bool idleUntil (std::initializer_list<Editor*> editors, Condition done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    for (;;)
    {
        for (auto* editor : editors)
            if (editor != nullptr && editor->isOpen())
                editor->idle();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
}

/** Opens the editor once until it has painted and closes it, so that the threads JUCE runs
    for the whole process while any instance lives (its timer thread, and the message thread
    it runs while no editor is open) are up before threads are counted. */
void warmUp (Editor& editor)
{
    std::string error;
    ASSERT_TRUE (editor.open (error)) << error;
    EXPECT_TRUE (idleUntil ({ &editor }, [&] { return editor.covered(); })) << "the editor never painted its window";
    editor.close();
}

//==============================================================================
TEST (EditorChurnTest, OpensAndClosesTwoHundredTimesWhileItsInstancePlays)
{
    std::string error;
    if (! displayAvailable (error))
        GTEST_SKIP() << error;

    VstHost host;
    ASSERT_TRUE (loadInstance (host, 3, error)) << error;
    Editor editor (host);
    warmUp (editor);
    const int threadsBefore = threadsInProcess();

    Tracks audio ({ &host });
    const auto started = std::chrono::steady_clock::now();
    audio.start();
    const int openings = 200 * stressScale();
    for (int opening = 0; opening < openings; ++opening)
    {
        ASSERT_TRUE (editor.open (error)) << "opening " << opening + 1 << ": " << error;
        // Blocks are rendered while the editor is up; every so often it paints first.
        const auto roundsAtOpening = audio.rounds();
        const bool untilPainted = opening % 20 == 0;
        ASSERT_TRUE (idleUntil ({ &editor }, [&] { return audio.rounds() > roundsAtOpening && (! untilPainted || editor.covered()); }))
            << "opening " << opening + 1 << ": no block rendered" << (untilPainted ? " or nothing painted" : "");
        editor.close();
    }
    ASSERT_TRUE (audio.stop (error)) << error;
    const double seconds = secondsSince (started);

    EXPECT_EQ (threadsAfterSettling (threadsBefore), threadsBefore) << "threads left after " << openings << " openings";
    expectTheSameSoundAsWithoutEditors (audio, { 3 });
    std::printf ("[ figures  ] %d openings in %.1f s, %lld blocks rendered meanwhile, at most %.3f s apart\n", openings, seconds,
                 (long long) audio.rounds(), audio.longestGapSeconds());
}

TEST (EditorChurnTest, TwentyInstancesOpenAndCloseTheirEditorsInTurnWhileAllPlay)
{
    std::string error;
    if (! displayAvailable (error))
        GTEST_SKIP() << error;

    constexpr int instanceCount = 20;
    std::vector<std::unique_ptr<VstHost>> hosts;
    std::vector<std::unique_ptr<Editor>> editors;
    std::vector<VstHost*> pointers;
    std::vector<int> settings;
    for (int i = 0; i < instanceCount; ++i)
    {
        settings.push_back (i % 7);
        hosts.push_back (std::make_unique<VstHost>());
        ASSERT_TRUE (loadInstance (*hosts.back(), settings.back(), error)) << error;
        editors.push_back (std::make_unique<Editor> (*hosts.back()));
        pointers.push_back (hosts.back().get());
    }
    warmUp (*editors.front());
    const int threadsBefore = threadsInProcess();

    Tracks audio (pointers);
    const auto started = std::chrono::steady_clock::now();
    audio.start();
    // Each editor opens while the one before is still up and closes after the next has
    // opened, so one or two editors of different instances are open at any moment.
    const int rounds = stressScale();
    Editor* previous = nullptr;
    for (int round = 0; round < rounds; ++round)
        for (int i = 0; i < instanceCount; ++i)
        {
            auto& editor = *editors[(std::size_t) i];
            ASSERT_TRUE (editor.open (error)) << "instance " << i << ": " << error;
            const auto roundsAtOpening = audio.rounds();
            const bool untilPainted = i % 5 == 0;
            ASSERT_TRUE (idleUntil ({ &editor, previous }, [&] { return audio.rounds() > roundsAtOpening && (! untilPainted || editor.covered()); }))
                << "instance " << i << ": no block rendered" << (untilPainted ? " or nothing painted" : "");
            if (previous != nullptr)
                previous->close();
            previous = &editor;
        }
    previous->close();
    ASSERT_TRUE (audio.stop (error)) << error;
    const double seconds = secondsSince (started);

    EXPECT_EQ (threadsAfterSettling (threadsBefore), threadsBefore) << "threads left after " << rounds * instanceCount << " openings";
    editors.clear();
    hosts.clear(); // before the reference instances come: each holds its oscilloscope rings
    expectTheSameSoundAsWithoutEditors (audio, settings);
    std::printf ("[ figures  ] %d openings over %d instances in %.1f s, %lld rounds rendered meanwhile, at most %.3f s apart\n",
                 rounds * instanceCount, instanceCount, seconds, (long long) audio.rounds(), audio.longestGapSeconds());
}

TEST (EditorChurnTest, InstancesClosedWithTheirEditorsOpenLeaveTheOthersPlaying)
{
    std::string error;
    if (! displayAvailable (error))
        GTEST_SKIP() << error;

    const std::vector<int> settings { 0, 2, 5 };
    std::vector<std::unique_ptr<VstHost>> others;
    std::vector<VstHost*> pointers;
    for (int which : settings)
    {
        others.push_back (std::make_unique<VstHost>());
        ASSERT_TRUE (loadInstance (*others.back(), which, error)) << error;
        pointers.push_back (others.back().get());
    }
    Editor neighbour (*others[1]);
    warmUp (neighbour);
    const int threadsBefore = threadsInProcess();

    Tracks audio (pointers);
    const auto started = std::chrono::steady_clock::now();
    audio.start();
    const int closings = 9 * stressScale();
    for (int closing = 0; closing < closings; ++closing)
    {
        SCOPED_TRACE (closing);
        VstHost doomed;
        ASSERT_TRUE (loadInstance (doomed, 6, error)) << error;
        // Its own audio thread, as a DAW renders another track; without a transport the
        // instance reads no time info, so it cannot move the transport the others share.
        Transport noTransport;
        noTransport.reportsTime = false;
        doomed.setTransport (noTransport);
        AudioThread doomedAudio (doomed, loopInput());
        ASSERT_TRUE (doomedAudio.start (error)) << error;

        // Every other time another instance's editor is open too, so the host's thread keeps
        // driving the event loop after the doomed editor has gone.
        const bool withNeighbour = closing % 2 == 1;
        if (withNeighbour)
            ASSERT_TRUE (neighbour.open (error)) << error;

        Editor editor (doomed);
        ASSERT_TRUE (editor.open (error)) << error;
        // Closed before its first idle call (its first paint and anything posted still
        // pending), after one, or once it has painted with blocks rendered meanwhile.
        const auto roundsAtOpening = audio.rounds();
        const auto doomedBlocks = doomedAudio.blocksProcessed();
        switch (closing % 3)
        {
            case 0: break;
            case 1: editor.idle(); break;
            default:
                EXPECT_TRUE (idleUntil ({ &editor, &neighbour }, [&] {
                    return editor.covered() && audio.rounds() > roundsAtOpening && doomedAudio.blocksProcessed() > doomedBlocks;
                })) << "no block rendered or nothing painted";
        }

        // A host stops a track's audio before it closes the plug-in, then closes it with the
        // editor still up, and destroys its own window afterwards.
        doomedAudio.stop();
        EXPECT_TRUE (doomedAudio.failure().empty()) << doomedAudio.failure();
        EXPECT_EQ (doomedAudio.nonFiniteSamples(), 0);
        doomed.unload (VstHost::OpenEditor::leaveOpen);
        EXPECT_FALSE (editor.isOpen());
        editor.close();

        if (withNeighbour)
        {
            const auto roundsAfterClosing = audio.rounds();
            EXPECT_TRUE (idleUntil ({ &neighbour }, [&] { return neighbour.covered() && audio.rounds() > roundsAfterClosing; }))
                << "the other editor stopped painting";
            neighbour.close();
        }
    }
    ASSERT_TRUE (audio.stop (error)) << error;
    const double seconds = secondsSince (started);

    EXPECT_EQ (threadsAfterSettling (threadsBefore), threadsBefore) << "threads left after " << closings << " instances closed with their editors open";
    expectTheSameSoundAsWithoutEditors (audio, settings);
    std::printf ("[ figures  ] %d instances closed with their editors open in %.1f s, %lld rounds of the others rendered meanwhile, "
                 "at most %.3f s apart\n", closings, seconds, (long long) audio.rounds(), audio.longestGapSeconds());
}

// The process's last instance closed with its editor open takes JUCE's editor machinery
// down with it; the next instance must find it whole again. Threads are counted with no
// instance loaded, when JUCE has ended its own.
TEST (EditorChurnTest, TheLastInstanceClosedWithItsEditorOpenLeavesTheNextOneAWorkingEditor)
{
    std::string error;
    if (! displayAvailable (error))
        GTEST_SKIP() << error;

    {
        VstHost first;
        ASSERT_TRUE (loadInstance (first, 1, error)) << error;
        Editor editor (first);
        warmUp (editor);
    }
    const int threadsBefore = threadsInProcess();

    const int closings = 3 * stressScale();
    for (int closing = 0; closing < closings; ++closing)
    {
        SCOPED_TRACE (closing);
        VstHost last;
        ASSERT_TRUE (loadInstance (last, 1, error)) << error;
        AudioThread lastAudio (last, loopInput());
        ASSERT_TRUE (lastAudio.start (error)) << error;
        Editor editor (last);
        ASSERT_TRUE (editor.open (error)) << error;
        if (closing % 2 == 0)
            EXPECT_TRUE (idleUntil ({ &editor }, [&] { return editor.covered() && lastAudio.blocksProcessed() > 0; }))
                << "no block rendered or nothing painted";
        lastAudio.stop();
        EXPECT_TRUE (lastAudio.failure().empty()) << lastAudio.failure();
        last.unload (VstHost::OpenEditor::leaveOpen);
        editor.close();
    }

    {
        VstHost next;
        ASSERT_TRUE (loadInstance (next, 1, error)) << error;
        Editor editor (next);
        ASSERT_TRUE (editor.open (error)) << error;
        EXPECT_TRUE (idleUntil ({ &editor }, [&] { return editor.covered(); })) << "the next instance's editor never painted";
        editor.close();
    }

    EXPECT_EQ (threadsAfterSettling (threadsBefore), threadsBefore) << "threads left after " << closings << " last instances closed with their editors open";
}

} // namespace
