#pragma once

// The harness a fuzz target keeps for its whole run (a processor, and JUCE around it), and
// its teardown at exit.

#include "engine/SplineEnvelope.h"
#include "engine/TidewarpAudioProcessor.h"

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace fuzzharness
{
    /** The Harness every input of the run shares: made by the first input, torn down at
        exit before any of the process-wide objects that it and its threads use is destroyed.

        libFuzzer ends a run with exit(), which calls the functions given to atexit and
        destroys the function-local statics in the reverse order of their making: a function
        registered after a static was made runs before that static goes. A processor and its
        threads use such statics, made on first use: JUCE's record of the current
        juce::Thread, which every thread reads as it starts and which, left alone, the first
        thread to start would make (after the harness, so that exit would destroy it first,
        while an envelope worker the last input started may not have begun to run); the
        envelopes' render lock and first-table store; and what a processor's life and end
        need (the event registry and its locks), which a processor made and destroyed once
        makes. All of that comes first, then the harness, and only then is its teardown
        registered: exit deletes the harness before anything else, its processor's threads
        stopped and waited for (a worker started but not yet running included), then JUCE
        shut down with its timer thread. */
    template <typename Harness>
    Harness& sharedHarness()
    {
        static Harness* harness = [] {
            juce::Thread::getCurrentThread();
            SplineEnvelope::getSplineRenderLock();
            SplineEnvelope::forgetSharedFirstTables();   // makes the store, which holds nothing yet
            auto* made = new Harness();
            std::make_unique<TidewarpAudioProcessor>().reset();
            std::atexit ([] {
                delete harness;
                harness = nullptr;
            });
            return made;
        }();
        return *harness;
    }
}
