// What painting the editor costs.
//
// The editor is opened on the desktop as a host shows it (at 100 % and at 200 %), and
// each benchmark paints what one kind of frame invalidates, the way JUCE's Linux peer
// paints a frame: the invalidated region of the window, into a software image, through
// the window's own painting. The region is what the components really invalidated: a
// recorder on the editor's content component collects every area that reaches it.
//
//   PagePaint            the whole page with every cached picture dropped (opening, a
//                        colour change, a new size)
//   ScopeFrame           one tick of the views' repaint timer while audio plays: the
//                        oscilloscope and the play-position overlay move
//   IdleFrame            one tick with nothing playing
//   KnobDrag             one mouse drag event on the mix knob, with what it repaints
//
// Each reports the region it painted ("region_px", window pixels) and its share of one
// core at the default repaint period ("core_percent_at_66ms"; knob drags at one event per
// 16 ms). EditorCoreShare then measures the share directly over seconds of real ticks:
// the process's processor time minus the audio thread's, over the wall time, with an
// audio thread playing real-time blocks (or none, idle).
//
// Needs an X display (run it under xvfb-run -a -s "-screen 0 2560x1600x24"); without one
// it says so and reports nothing.
//
//   bench_editor [--benchmark_filter=...]   (TIDEWARP_BENCH=ON build)

#include "editor/TheGui.h"
#include "editor/TidewarpAudioProcessorEditor.h"
#include "engine/TidewarpAudioProcessor.h"
#include "engine/TransportGlobals.h"
#include "services/ComponentRepaintTimer.h"
#include "widgets/FenkJuceKnob.h"

#include "tests/support/BareXServer.h"
#include "tests/support/GuiTestSupport.h"
#include "tests/support/PrivateHome.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

#include <sys/resource.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

namespace
{
    constexpr double sampleRate = 44100.0;
    constexpr int hostBlockSize = 4096;   // the block size the process starts with: 66 ms repaints

    double threadSeconds()
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
    }

    double processSeconds()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return (double) usage.ru_utime.tv_sec + (double) usage.ru_utime.tv_usec * 1.0e-6
             + (double) usage.ru_stime.tv_sec + (double) usage.ru_stime.tv_usec * 1.0e-6;
    }

    /** A host's transport, playing at 120 BPM from bar one. */
    struct PlayingTransport : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setBpm (120.0);
            info.setIsPlaying (true);
            info.setPpqPosition (ppq.load());
            return info;
        }

        void advance (int samples) { ppq.store (ppq.load() + (double) samples * 2.0 / sampleRate); }

        std::atomic<double> ppq { 0.0 };
    };

    void invalidateEveryCachedPicture (juce::Component& component)
    {
        if (auto* cached = component.getCachedComponentImage())
            cached->invalidateAll();
        for (auto* child : component.getChildren())
            invalidateEveryCachedPicture (*child);
    }

    /** An editor open on the desktop, with its frames painted the way the window's peer
        paints them. */
    struct OpenEditor
    {
        explicit OpenEditor (int percent)
        {
            processor.prepareToPlay (sampleRate, hostBlockSize);
            processor.setPlayHead (&transport);
            processor.setParameter (ParamIndex::mix, 1.0f);
            processor.getSettings().setValue (SettingKeys::guiSize, percent);
            processor.getSettings().setValue (SettingKeys::oscilloscope, 1);

            editor.reset (dynamic_cast<TidewarpAudioProcessorEditor*> (processor.createEditor()));
            page = editor->getMainPage();
            page->cancel (TheGui::versionCheckKey);
            editor->setTopLeftPosition (0, 0);
            editor->addToDesktop (0);
            editor->setVisible (true);

            auto& content = editor->getContentComponent();
            recorder = &guitest::recordRepaints (content);

            // Past the opening: the logo's first moves and the read-out's greeting, which
            // fades for some seconds.
            guitest::pump (1500);
            guitest::pumpUntil ([this] { return ! page->getParameterShower().isRepaintActive(); }, 30000);
            recorder->areas.clear();
        }

        ~OpenEditor()
        {
            editor->getContentComponent().setCachedComponentImage (nullptr);
            editor.reset();
            processor.setPlayHead (nullptr);
            guitest::pump (20);
        }

        /** Audio as a host's audio thread would have sent it since the last frame. */
        void playAudio (int samples)
        {
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            for (int done = 0; done < samples; done += 512)
            {
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 512; ++i)
                        buffer.setSample (c, i, 0.5f * std::sin ((float) (phase++) * 0.03f));
                processor.processBlock (buffer, midi);
                transport.advance (512);
            }
        }

        /** Paints what was invalidated since the last frame, as the peer would; returns the
            number of window pixels painted. */
        double paintFrame()
        {
            auto& content = editor->getContentComponent();
            juce::RectangleList<int> area;
            for (const auto& r : recorder->areas)
                area.add (editor->getLocalArea (&content, r));
            recorder->areas.clear();
            area.clipTo (editor->getLocalBounds());

            const auto total = area.getBounds();
            if (total.isEmpty())
                return 0.0;

            if (frame.isNull() || frame.getWidth() < total.getWidth() || frame.getHeight() < total.getHeight())
                frame = juce::Image (juce::Image::RGB, editor->getWidth(), editor->getHeight(), false);

            area.offsetAll (-total.getX(), -total.getY());
            juce::LowLevelGraphicsSoftwareRenderer context (frame, -total.getPosition(), area);
            editor->getPeer()->handlePaint (context);

            double pixels = 0.0;
            for (const auto& r : area)
                pixels += (double) r.getWidth() * (double) r.getHeight();
            return pixels;
        }

        TidewarpAudioProcessor processor;
        PlayingTransport transport;
        std::unique_ptr<TidewarpAudioProcessorEditor> editor;
        TheGui* page = nullptr;
        guitest::RepaintRecorder* recorder = nullptr;   // owned by the content component
        juce::Image frame;
        long phase = 0;
    };

    int repaintPeriod() { return TheGui::repaintPeriodForBlockSize (hostBlockSize); }

    void reportFrames (benchmark::State& state, double seconds, double pixels, double framesPerSecond,
                       const char* shareName)
    {
        const double perFrame = state.iterations() > 0 ? seconds / (double) state.iterations() : 0.0;
        state.counters["region_px"] = state.iterations() > 0 ? pixels / (double) state.iterations() : 0.0;
        state.counters[shareName] = 100.0 * perFrame * framesPerSecond;
    }

    void pagePaint (benchmark::State& state)
    {
        OpenEditor open ((int) state.range (0));
        double seconds = 0.0, pixels = 0.0;
        for (auto _ : state)
        {
            invalidateEveryCachedPicture (*open.editor);
            open.editor->repaint();
            const double start = threadSeconds();
            pixels += open.paintFrame();
            seconds += threadSeconds() - start;
        }
        reportFrames (state, seconds, pixels, 1000.0 / repaintPeriod(), "core_percent_at_66ms");
    }

    void viewFrames (benchmark::State& state, bool playing)
    {
        OpenEditor open ((int) state.range (0));
        const int samplesPerFrame = (int) (sampleRate * repaintPeriod() / 1000.0);
        auto& timer = *open.page->getRepaintTimer();
        double seconds = 0.0, pixels = 0.0;

        for (auto _ : state)
        {
            if (playing)
            {
                state.PauseTiming();
                open.playAudio (samplesPerFrame);
                state.ResumeTiming();
            }
            const double start = threadSeconds();
            timer.timerCallback();
            pixels += open.paintFrame();
            seconds += threadSeconds() - start;
        }
        reportFrames (state, seconds, pixels, 1000.0 / repaintPeriod(), "core_percent_at_66ms");
    }

    void knobDrag (benchmark::State& state)
    {
        OpenEditor open ((int) state.range (0));
        auto* knob = open.page->getKnob (ParamIndex::mix);
        const auto centre = open.editor->getLocalArea (knob->getParentComponent(), knob->getBounds()).getCentre().toFloat();
        guitest::Mouse mouse (*open.editor);
        mouse.move (centre);
        mouse.down (centre);
        open.paintFrame();

        double seconds = 0.0, pixels = 0.0;
        float offset = 0.0f, direction = 1.0f;
        for (auto _ : state)
        {
            offset += direction;
            if (std::abs (offset) > 60.0f)
                direction = -direction;
            const double start = threadSeconds();
            mouse.drag (centre.translated (0.0f, -offset));
            pixels += open.paintFrame();
            seconds += threadSeconds() - start;
        }
        mouse.up (centre);
        reportFrames (state, seconds, pixels, 1000.0 / 16.0, "core_percent_at_16ms");
    }

    /** Runs the message loop for about the given time the way a host's event loop does:
        asleep until the next message (a timer's, an X event), so that what the process
        spends is the editor's and not the polling of a test loop. */
    void runMessageLoop (int milliseconds)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
        while (juce::Time::getMillisecondCounterHiRes() < end)
            juce::dispatchNextMessageOnSystemQueue (false);
    }

    /** Seconds of real ticks: the editor's share of one core, audio thread excluded. */
    void editorCoreShare (benchmark::State& state)
    {
        const bool playing = state.range (1) != 0;
        OpenEditor open ((int) state.range (0));

        std::atomic<bool> stop { false };
        std::atomic<double> audioSeconds { 0.0 };   // the audio thread's processor time so far
        std::thread audio;
        if (playing)
            audio = std::thread ([&] {
                // Blocks of the host's size, each when its time has come.
                juce::AudioBuffer<float> buffer (2, hostBlockSize);
                juce::MidiBuffer midi;
                long phase = 0;
                auto due = std::chrono::steady_clock::now();
                const auto blockTime = std::chrono::microseconds ((long long) (1.0e6 * hostBlockSize / sampleRate));
                while (! stop.load())
                {
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < hostBlockSize; ++i)
                            buffer.setSample (c, i, 0.5f * std::sin ((float) (phase + i) * 0.03f));
                    phase += hostBlockSize;
                    open.processor.processBlock (buffer, midi);
                    open.transport.advance (hostBlockSize);
                    audioSeconds.store (threadSeconds());
                    due += blockTime;
                    std::this_thread::sleep_until (due);
                }
                audioSeconds.store (threadSeconds());
            });

        // Let the scope's fade settle, then measure.
        guitest::pump (2000);
        for (auto _ : state)
        {
            const double audio0 = audioSeconds.load();
            const double process0 = processSeconds();
            const auto wall0 = std::chrono::steady_clock::now();
            runMessageLoop (4000);
            const double process1 = processSeconds();
            const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - wall0).count();
            const double audio1 = audioSeconds.load();

            // At most one block's time is counted on the wrong side of the window's edges.
            const double editorSeconds = (process1 - process0) - (audio1 - audio0);
            state.counters["core_percent"] = 100.0 * std::max (0.0, editorSeconds) / wall;
            state.counters["audio_core_percent"] = 100.0 * (audio1 - audio0) / wall;
        }
        stop.store (true);
        if (audio.joinable())
            audio.join();
    }
}

int main (int argc, char** argv)
{
    // A private settings folder: the benchmark sets the size and the scope on and off.
    const privatehome::PrivateHome home ("tidewarp-bench");

    int result = 0;
    {
        const barex::AtomKeeper atoms;
        if (! atoms.hasDisplay())
        {
            std::printf ("bench_editor: no X display (DISPLAY unset or unreachable); nothing measured.\n"
                         "Run it under xvfb-run -a -s \"-screen 0 2560x1600x24\".\n");
        }
        else
        {
            juce::ScopedJuceInitialiser_GUI juceInitialiser;

            for (int percent : { 100, 200 })
            {
                const auto suffix = "/" + std::to_string (percent);
                benchmark::RegisterBenchmark (("PagePaint" + suffix).c_str(), pagePaint)
                    ->Arg (percent)->Unit (benchmark::kMillisecond)->MinTime (1.0);
                benchmark::RegisterBenchmark (("ScopeFrame" + suffix).c_str(),
                                              [] (benchmark::State& s) { viewFrames (s, true); })
                    ->Arg (percent)->Unit (benchmark::kMillisecond)->MinTime (1.0);
                benchmark::RegisterBenchmark (("IdleFrame" + suffix).c_str(),
                                              [] (benchmark::State& s) { viewFrames (s, false); })
                    ->Arg (percent)->Unit (benchmark::kMillisecond)->MinTime (1.0);
                benchmark::RegisterBenchmark (("KnobDrag" + suffix).c_str(), knobDrag)
                    ->Arg (percent)->Unit (benchmark::kMillisecond)->MinTime (1.0);
                for (int playing : { 0, 1 })
                    benchmark::RegisterBenchmark (("EditorCoreShare" + suffix + (playing ? "/scope" : "/idle")).c_str(),
                                                  editorCoreShare)
                        ->Args ({ percent, playing })->Iterations (1)->Unit (benchmark::kMillisecond);
            }

            benchmark::Initialize (&argc, argv);
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
        }
    }

    return result;
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
