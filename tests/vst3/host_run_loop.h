#pragma once

#include "stack_object.h"

#include <chrono>
#include <vector>

// The run loop of a Linux host: it watches the descriptors and runs the timers that plug-in
// views register, on the thread that calls pump(). One object serves every view, as in
// JUCE's own plug-in host, so each view's frame hands out the same loop.
class HostRunLoop : public Steinberg::Linux::IRunLoop
{
public:
    Steinberg::tresult PLUGIN_API registerEventHandler (Steinberg::Linux::IEventHandler* handler, Steinberg::Linux::FileDescriptor fd) override;
    Steinberg::tresult PLUGIN_API unregisterEventHandler (Steinberg::Linux::IEventHandler* handler) override;
    Steinberg::tresult PLUGIN_API registerTimer (Steinberg::Linux::ITimerHandler* handler, Steinberg::Linux::TimerInterval ms) override;
    Steinberg::tresult PLUGIN_API unregisterTimer (Steinberg::Linux::ITimerHandler* handler) override;

    // Serves descriptors and timers for about ms milliseconds.
    void pump (int ms);

    // Descriptors some handler watches now.
    int watchedDescriptors() const { return (int) watches.size(); }

    TAVLO_STACK_OBJECT (Steinberg::Linux::IRunLoop)

private:
    using Clock = std::chrono::steady_clock;

    struct Watch
    {
        Steinberg::Linux::IEventHandler* handler;
        Steinberg::Linux::FileDescriptor fd;
    };

    struct Timer
    {
        Steinberg::Linux::ITimerHandler* handler;
        Clock::duration interval;
        Clock::time_point due;
    };

    std::vector<Watch> watches;
    std::vector<Timer> timers;

    bool isWatched (const Watch& w) const;
    void runDueTimers();
};
