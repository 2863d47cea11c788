// The editor under the three threads a host runs at once: its automation thread sets
// every parameter, its audio thread processes blocks whose notes restart the envelopes
// (so the retrigger callback reaches the page and its oscilloscope), and the message
// thread opens and closes the editor, switches slots and bands, drags points and loads
// shapes, with the page's timers and paints running in between. The ThreadSanitizer
// build runs this (its name holds "Concurrency").
//
// The threads overlap however they are scheduled: the message thread starts once both
// others run, and waits for another audio block every few steps. What is asserted holds
// under any scheduling: finite sound, finite parameters, renderable band arrays, a state
// that reads back unchanged, and, once the other threads have stopped, controls that show
// the host's last values. A thread that stops making progress shows as the test's time-out.

#include "editor/TheGui.h"
#include "editor/TidewarpAudioProcessorEditor.h"
#include "engine/TidewarpAudioProcessor.h"
#include "widgets/FenkJuceKnob.h"
#include "widgets/FenkTextMultiButton.h"
#include "widgets/ShapeLibrary.h"
#include "widgets/SplineOscillatorEditor.h"

#include "support/EditorStressSupport.h"
#include "support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

namespace
{
    constexpr int blockSize = 256;

    // Blocks as a host's audio thread sends them, with a note every few blocks, until told
    // to stop. The notes restart every slot's envelope (the slots loop on notes).
    struct AudioThread
    {
        explicit AudioThread (TidewarpAudioProcessor& p) : processor (p)
        {
            notes.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 10);
            notes.addEvent (juce::MidiMessage::noteOff (1, 60), 200);
            thread = std::thread ([this] { run(); });
        }

        ~AudioThread() { stopAndJoin(); }

        void run()
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer none;
            std::mt19937 random (41);
            std::uniform_real_distribution<float> noise (-0.5f, 0.5f);

            for (int block = 0; ! stop.load(); ++block)
            {
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < blockSize; ++i)
                        buffer.setSample (c, i, noise (random));
                processor.processBlock (buffer, block % 3 == 0 ? notes : none);

                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < blockSize; ++i)
                        if (! std::isfinite (buffer.getSample (c, i)))
                            nonFiniteSamples.fetch_add (1, std::memory_order_relaxed);
                blocks.fetch_add (1);
                std::this_thread::sleep_for (std::chrono::milliseconds (1));   // a host's pace, roughly
            }
        }

        /** Until the audio thread has finished `count` more blocks from now. */
        void waitForBlocks (int count = 1) const
        {
            const int target = blocks.load() + count;
            while (blocks.load() < target)
                std::this_thread::yield();
        }

        void stopAndJoin()
        {
            stop.store (true);
            if (thread.joinable())
                thread.join();
        }

        TidewarpAudioProcessor& processor;
        juce::MidiBuffer notes;
        std::atomic<bool> stop { false };
        std::atomic<int> blocks { 0 };
        std::atomic<int> nonFiniteSamples { 0 };
        std::thread thread;
    };

    // The host's automation: every one of the 100 parameters in turn, over and over, with
    // values within 0..1 (the mix never 0, which would skip the engine).
    struct AutomationThread
    {
        explicit AutomationThread (TidewarpAudioProcessor& p) : processor (p)
        {
            thread = std::thread ([this] { run(); });
        }

        ~AutomationThread() { stopAndJoin(); }

        void run()
        {
            std::mt19937 random (42);
            std::uniform_real_distribution<float> unit (0.0f, 1.0f);
            while (! stop.load())
            {
                for (int index = 0; index < numParameters; ++index)
                {
                    float value = unit (random);
                    if (index == ParamIndex::mix)
                        value = 0.2f + 0.8f * value;
                    processor.setParameter (index, value);
                }
                sweeps.fetch_add (1);
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        }

        void waitUntilRunning() const
        {
            while (sweeps.load() == 0)
                std::this_thread::yield();
        }

        void stopAndJoin()
        {
            stop.store (true);
            if (thread.joinable())
                thread.join();
        }

        TidewarpAudioProcessor& processor;
        std::atomic<bool> stop { false };
        std::atomic<int> sweeps { 0 };
        std::thread thread;
    };

    juce::MemoryBlock stateOf (TidewarpAudioProcessor& processor)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    /** Dispatches messages for about the given time, and no longer: under a sanitizer one
        paint of the page can outlast a repaint period, so the queue may never run empty. */
    void pumpFor (int milliseconds)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
        while (juce::Time::getMillisecondCounterHiRes() < end)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
    }

    juce::Point<float> segmentLabel (int slot) { return { (float) (10 + 130 * slot + 80), 25.0f }; }

    // One message-thread action on the open editor, with real mouse events where a user
    // would use the mouse.
    void editorStep (TheGui& page, guitest::Mouse& mouse, std::mt19937& random)
    {
        switch (random() % 5)
        {
            case 0:   // another slot
                mouse.click (segmentLabel ((int) (random() % numEffectSlots)));
                break;

            case 1:   // another band of a multiband slot
                if (auto* bands = page.getBandSelector())
                {
                    const auto where = bands->getBounds().toFloat();
                    mouse.click ({ where.getX() + where.getWidth() * (0.15f + 0.33f * (float) (random() % 3)),
                                   where.getCentreY() });
                }
                break;

            case 2:   // a point dragged somewhere else
            case 3:
                if (auto* editor = page.getSplineEditor())
                {
                    std::vector<juce::Point<float>> points;
                    for (auto* p = editor->firstPoint; p != nullptr && points.size() < 16; p = p->next)
                        points.push_back (editor->getPosition().toFloat() + juce::Point<double> (p->x, p->y).toFloat());
                    if (points.empty())
                        break;
                    const auto from = points[random() % points.size()];
                    const auto area = editor->getBounds().toFloat();
                    const juce::Point<float> to { area.getX() + area.getWidth() * (float) (random() % 1000) / 1000.0f,
                                                  area.getY() + area.getHeight() * (float) (random() % 1000) / 1000.0f };
                    mouse.dragFromTo (from, to, 4);
                }
                break;

            default:  // a factory shape into the shown band
            {
                const auto& names = ShapeLibrary::factoryShapeNames();
                page.loadShape (ShapeLibrary::factoryPrefix + names[random() % names.size()]);
                break;
            }
        }
    }
}

TEST (EditorConcurrency, HostAutomationNotesAndEditorWorkAllAtOnce)
{
    TidewarpAudioProcessor processor;
    processor.prepareToPlay (44100.0, blockSize);
    processor.setParameter (ParamIndex::mix, 1.0f);
    for (int slot = 0; slot < numEffectSlots; ++slot)
    {
        processor.setEffectEnabled (slot, true);
        processor.setCycleMode (slot, CycleMode::noteLoop);
    }
    processor.updateEnvelopeTables (allEffectSlots, -1);

    const int cycles = 4 * editorstress::stressScale();
    constexpr int stepsPerCycle = 12;
    std::mt19937 random (43);

    AudioThread audio (processor);
    AutomationThread host (processor);
    host.waitUntilRunning();
    audio.waitForBlocks (2);

    std::unique_ptr<TidewarpAudioProcessorEditor> editor;
    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        editor = editorstress::openEditorOnDesktop (processor);
        ASSERT_NE (editor, nullptr);
        ASSERT_NE (editor->getMainPage(), nullptr);
        guitest::Mouse mouse (*editor);
        pumpFor (20);

        for (int step = 0; step < stepsPerCycle; ++step)
        {
            editorStep (*editor->getMainPage(), mouse, random);
            pumpFor ((int) (random() % 30));   // timers, the page's tick, repaints
            if (step % 4 == 3)
                audio.waitForBlocks();
        }

        // Every cycle but the last closes the editor while the others keep going; the page
        // clears the retrigger callback on its way out.
        if (cycle + 1 < cycles)
        {
            editor.reset();
            pumpFor (5);
        }
    }

    host.stopAndJoin();
    audio.waitForBlocks (5);
    audio.stopAndJoin();

    EXPECT_EQ (audio.nonFiniteSamples.load(), 0);
    editorstress::expectParametersFinite (processor, "after the race");

    // With the host quiet, the open editor catches up with its last values, whichever of
    // the event or the change mark brought each one.
    auto* page = editor->getMainPage();
    auto knobsShowTheParameters = [&] {
        for (int index = 0; index < numParameters; ++index)
            if (auto* knob = page->getKnob (index))
                if (std::abs (knob->getValue() - processor.getParameters().get (index)) > 0.0006)
                    return false;
        return true;
    };
    EXPECT_TRUE (guitest::pumpUntil (knobsShowTheParameters)) << "the knobs never came to show the host's last values";

    // A write-back the spline editor still holds goes to its band when the editor closes.
    editor.reset();
    editorstress::expectBandArraysRender (processor, "after the race");

    // The closed page is out of reach of the audio thread's note restarts.
    processor.notifyRetrigger (0, EffectType::amp);

    // What the processor saves after the race, a fresh instance reads back unchanged.
    const auto after = stateOf (processor);
    TidewarpAudioProcessor fresh;
    fresh.setStateInformation (after.getData(), (int) after.getSize());
    EXPECT_EQ (stateOf (fresh), after);
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
