#pragma once

// Test helpers for programs whose main thread runs JUCE's message loop while the test
// body runs on a thread of its own: the shipped code is built without modal loops, so a
// test cannot pump messages itself. What touches components goes to the message thread.

#include <juce_events/juce_events.h>

#include <optional>
#include <type_traits>
#include <utility>

namespace webhost
{

    constexpr int kWaitMs = 30000;   // a hang, not a speed limit

    // Runs fn on the message thread, waits for it and hands back what it returned.
    template <typename Fn>
    auto onMessageThread (Fn&& fn) -> decltype (fn())
    {
        using Result = decltype (fn());
        juce::WaitableEvent done;

        if constexpr (std::is_void_v<Result>)
        {
            juce::MessageManager::callAsync ([&]
                                             { fn(); done.signal(); });
            done.wait();
        }
        else
        {
            std::optional<Result> result;
            juce::MessageManager::callAsync ([&]
                                             { result.emplace (fn()); done.signal(); });
            done.wait();
            return std::move (*result);
        }
    }

    // Checks condition on the message thread until it holds or timeoutMs have passed.
    template <typename Condition>
    bool waitUntil (Condition condition, int timeoutMs = kWaitMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! onMessageThread (condition))
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;

            juce::Thread::sleep (5);
        }

        return true;
    }

    // Lets the message loop run for ms, then waits until it has handled what came meanwhile.
    inline void letTheMessageLoopRun (int ms)
    {
        juce::Thread::sleep (ms);
        onMessageThread ([] {});
    }

}   // namespace webhost
