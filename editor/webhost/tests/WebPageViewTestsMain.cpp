// The tests run on a thread of their own while the main thread, JUCE's message thread,
// runs the message loop until they are done.

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <thread>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    int result = 1;

    std::thread tests ([&result]
                       {
        result = RUN_ALL_TESTS();
        juce::MessageManager::getInstance()->stopDispatchLoop(); });

    juce::MessageManager::getInstance()->runDispatchLoop();
    tests.join();
    return result;
}
