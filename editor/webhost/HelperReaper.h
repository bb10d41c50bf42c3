#pragma once

// Ends helpers off the caller's thread. A closing view hands over its helper and the
// channel to it; a worker thread flushes the channel, closes it (the helper sees
// end-of-file), waits a grace for the helper to end, then kills its process group, reaps
// it and sweeps the group. A helper that has still not ended by then (one that takes long
// to die, or one held by a tracer) is kept and reaped whenever it ends, by one thread that
// asks after each such child by its own pid. Plain C++ with no JUCE.

#include "FrameChannel.h"
#include "HelperProcess.h"

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace webhost
{

    class HelperReaper
    {
    public:
        HelperReaper (int flushMs, int graceMs);

        // Kills whatever has not ended yet and joins every thread, so that no thread of ours
        // outlives the module's code. A child that has not ended a moment after its kill is
        // then let go: only the host can reap it once the module is gone.
        ~HelperReaper();

        // Never blocks on the helper. The channel may be null.
        void adopt (std::unique_ptr<FrameChannel> channel, HelperProcess helper);

        // Helpers handed over and not yet reaped.
        int pendingCount() const noexcept { return pending.load(); }

        // The one the plug-in's views use; destroyed with the module.
        static HelperReaper& shared();

        HelperReaper (const HelperReaper&) = delete;
        HelperReaper& operator= (const HelperReaper&) = delete;

    private:
        struct Worker
        {
            std::thread thread;
            std::atomic<bool> done { false };
        };

        const int flushMs, graceMs;
        std::atomic<bool> hurry { false };
        std::atomic<int> pending { 0 };
        std::mutex workersLock;
        std::list<Worker> workers;

        // Killed helpers not reaped yet, and the thread that reaps them as they end.
        std::mutex lateLock;
        std::condition_variable lateAdded;
        std::list<HelperProcess> late;
        bool lateQuit = false;
        std::thread lateThread;

        void reap (Worker& worker, std::unique_ptr<FrameChannel> channel, HelperProcess helper);
        void joinFinishedWorkers();
        void keepLate (HelperProcess helper);
        void reapLate();
        int reapEndedLate();
    };

}   // namespace webhost
