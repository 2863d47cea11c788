// The oscilloscope view painting on the message thread while an audio thread fills its
// rings and restarts it, as a host's audio thread does when notes retrigger the shown
// envelope. The ThreadSanitizer build runs these (their names hold "Concurrency"); they
// assert only what holds under any scheduling: counts within the rings, positions on the
// view, and what a reset leaves once the audio thread has stopped.

#include "engine/TidewarpAudioProcessor.h"
#include "widgets/BigWaveShower.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

namespace
{
    constexpr int width = 680;
    constexpr int height = 120;

    void paintOnce (BigWaveShower& view)
    {
        juce::Image canvas (juce::Image::ARGB, width, height, true);
        juce::Graphics g (canvas);
        view.paint (g);
    }

    // Everything the view may assume about the rings and itself after a paint.
    void expectConsistent (BigWaveShower& view, ScopeRingBuffer& left, ScopeRingBuffer& right)
    {
        for (auto* ring : { &left, &right })
        {
            const int available = ring->getAvailable();
            EXPECT_TRUE (available >= 0 && available <= ScopeRingBuffer::capacity) << available;
        }
        for (int c = 0; c < 2; ++c)
        {
            EXPECT_TRUE (view.getLastX (c) >= 0 && view.getLastX (c) <= width) << view.getLastX (c);
            EXPECT_TRUE (view.getLastPosition (c) >= 0.0f && view.getLastPosition (c) <= 1.0f);
        }
    }
}

TEST (ScopeViewConcurrency, AudioThreadWritesAndResetsWhileTheViewPaints)
{
    auto left = std::make_unique<ScopeRingBuffer>();
    auto right = std::make_unique<ScopeRingBuffer>();
    std::atomic<float> position { 0.0f };
    BigWaveShower view ("bigwaveshower", std::make_shared<EventAggregator> ("test"), { left.get(), right.get() },
                        [&position] { return position.load(); });
    view.setSize (width, height);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&]
    {
        std::mt19937 random (5);
        std::vector<float> block (8192);
        static constexpr int lengths[] = { 1, 64, 441, 512, 4096, 8192 };
        float phase = 0.0f;

        while (! stop.load())
        {
            const int n = lengths[random() % 6];
            for (int i = 0; i < n; ++i)
                block[(size_t) i] = std::sin (phase += 0.05f);
            left->write (block.data(), n);
            right->write (block.data(), n);

            if (random() % 5 == 0)
                view.resetScope();   // a note restarted the envelope
            blocks.fetch_add (1);
        }
    });

    int paints = 0;
    while (paints < 200 || blocks.load() < 1000)
    {
        position.store (std::fmod (position.load() + 0.013f, 1.0f));
        paintOnce (view);
        expectConsistent (view, *left, *right);

        if (++paints % 40 == 0)
        {
            // The main page deciding the view anew: both rings and the picture cleared.
            view.clearImage();
            left->clear();
            right->clear();
        }
    }

    stop.store (true);
    audio.join();

    // With the audio thread gone, a reset leaves nothing to read.
    view.resetScope();
    position.store (0.5f);
    paintOnce (view);
    EXPECT_EQ (left->getAvailable(), 0);
    EXPECT_EQ (right->getAvailable(), 0);
}

TEST (ScopeViewConcurrency, ProcessorRetriggersResetTheViewWhileItPaints)
{
    TidewarpAudioProcessor processor;
    processor.prepareToPlay (44100.0, 512);
    processor.setParameter (ParamIndex::mix, 1.0f);
    processor.setCycleMode (0, CycleMode::noteLoop);
    processor.updateEnvelopeTables (666, -1);
    processor.setEditorActive (true);

    BigWaveShower view ("bigwaveshower", processor.getEventAggregator(),
                        { &processor.getScopeRing (0), &processor.getScopeRing (1) },
                        [&processor] { return processor.getPlayPosition (0, 0); });
    view.setSize (width, height);

    // The main page's retrigger callback: the shown slot and band reset the view.
    std::atomic<int> resets { 0 };
    processor.setRetriggerCallback ([&] (int band, EffectType effect)
    {
        if (band == 0 && effect == EffectType::amp)
        {
            view.resetScope();
            resets.fetch_add (1);
        }
    });

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer notes;
        notes.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 100);
        notes.addEvent (juce::MidiMessage::noteOff (1, 60), 300);
        juce::MidiBuffer none;
        std::mt19937 random (9);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);

        while (! stop.load())
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (c, i, noise (random));
            processor.processBlock (buffer, blocks.load() % 4 == 0 ? notes : none);
            blocks.fetch_add (1);
        }
    });

    int paints = 0;
    while (paints < 150 || blocks.load() < 200)
    {
        paintOnce (view);
        expectConsistent (view, processor.getScopeRing (0), processor.getScopeRing (1));
        if (++paints % 40 == 0)
        {
            processor.clearScopeBuffers();
            view.clearImage();
        }
    }

    stop.store (true);
    audio.join();

    // Nothing else holds the processor's general lock here, so every note reached the view.
    EXPECT_GT (resets.load(), 0);

    // The page goes: the callback is cleared first, then a last reset leaves nothing behind.
    processor.setRetriggerCallback ({});
    processor.setEditorActive (false);
    view.resetScope();
    paintOnce (view);
    EXPECT_EQ (processor.getScopeRing (0).getAvailable(), 0);
    EXPECT_EQ (processor.getScopeRing (1).getAvailable(), 0);
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
