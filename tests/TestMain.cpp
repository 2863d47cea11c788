#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include "support/BareXServer.h"
#include "support/PrivateHome.h"

int main (int argc, char** argv)
{
    const privatehome::PrivateHome home ("tidewarp-test");

    // Bare Xvfb made usable for JUCE windows, for the whole run.
    const barex::AtomKeeper atomKeeper;

    ::testing::InitGoogleTest (&argc, argv);
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        result = RUN_ALL_TESTS();
    }

    return result;
}
