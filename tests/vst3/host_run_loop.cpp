/*
 * Keeps the descriptors and timers that plug-in views register, and serves them from pump(). Each
 * pass of pump() takes the earliest timer deadline and polls every watched descriptor for input
 * until then. It then calls the handlers whose descriptors became readable, followed by the timers
 * that are due. Registering appends to one of two vectors and unregistering drops every entry of a
 * handler, so callbacks may do either; the dispatch loops walk copies and check the live vectors
 * before each call.
 */
#include "host_run_loop.h"

#include <algorithm>
#include <poll.h>

using namespace Steinberg;

namespace
{
    // Drops every entry of the handler: true when there was one.
    template <typename Entry, typename Handler>
    tresult removeAllOf (std::vector<Entry>& entries, Handler* handler)
    {
        const auto before = entries.size();
        entries.erase (std::remove_if (entries.begin(), entries.end(), [handler] (const Entry& e)
                                       { return e.handler == handler; }),
                       entries.end());
        // kResultTrue when at least one entry went, kResultFalse when the handler had none.
        return entries.size() < before ? kResultTrue : kResultFalse;
    }
}

tresult PLUGIN_API HostRunLoop::registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd)
{
    if (handler == nullptr || fd < 0)
        return kInvalidArgument;

    watches.push_back ({ handler, fd });
    return kResultTrue;
}

tresult PLUGIN_API HostRunLoop::unregisterEventHandler (Linux::IEventHandler* handler)
{
    return removeAllOf (watches, handler);
}

tresult PLUGIN_API HostRunLoop::registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval ms)
{
    if (handler == nullptr || ms == 0)
        return kInvalidArgument;

    const auto interval = std::chrono::milliseconds (ms);
    // The first firing comes one interval after registration, not at once.
    timers.push_back ({ handler, interval, Clock::now() + interval });
    return kResultTrue;
}

tresult PLUGIN_API HostRunLoop::unregisterTimer (Linux::ITimerHandler* handler)
{
    return removeAllOf (timers, handler);
}

bool HostRunLoop::isWatched (const Watch& w) const
{
    return std::any_of (watches.begin(), watches.end(), [&w] (const Watch& x)
                        { return x.handler == w.handler && x.fd == w.fd; });
}

void HostRunLoop::runDueTimers()
{
    const auto now = Clock::now();
    const auto due = timers;   // a handler may add or remove timers

    for (auto& t : due)
    {
        auto it = std::find_if (timers.begin(), timers.end(), [&t] (const Timer& x)
                                { return x.handler == t.handler; });

        // Looked up in the live vector by handler, so a timer that an earlier callback of this
        // pass unregistered is skipped; timers added during the pass wait for the next one.
        if (it != timers.end() && it->due <= now)
        {
            // Rescheduled from now and before the call, so a late pass gives one firing rather
            // than a burst of missed ones.
            it->due = now + it->interval;
            t.handler->onTimer();
        }
    }
}

void HostRunLoop::pump (int ms)
{
    const auto end = Clock::now() + std::chrono::milliseconds (ms);

    for (auto now = Clock::now(); now < end; now = Clock::now())
    {
        auto wake = end;

        for (auto& t : timers)
            wake = std::min (wake, t.due);

        std::vector<pollfd> fds;

        for (auto& w : watches)
            fds.push_back ({ w.fd, POLLIN, 0 });

        // An overdue timer gives a negative wait, clamped to 0 so poll returns at once; a timer
        // due in 30 ms inside a 100 ms pump makes poll wait at most 30 ms.
        const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds> (wake - now).count();
        ::poll (fds.data(), (nfds_t) fds.size(), (int) std::max<decltype (waitMs)> (0, waitMs));

        // Handlers may change what is watched: each is called only while still registered.
        const auto before = watches;

        // fds and before line up index by index, since no handler has run since fds was built from
        // watches.
        for (size_t i = 0; i < fds.size(); ++i)
            if (fds[i].revents != 0 && isWatched (before[i]))
                before[i].handler->onFDIsSet (before[i].fd);

        runDueTimers();
    }
}
