#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The host's test program runs with JUCE initialised on the main thread, which acts as
// the message thread that VST3 plug-ins expect for their controller and state calls.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
