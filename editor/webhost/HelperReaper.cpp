/*
 * Ends handed-over helpers on worker threads and reaps, on one shared late thread, any child that
 * outlives its kill. `adopt` first joins workers that have finished, then starts one worker per
 * helper. Each worker drains and closes the channel, stops the helper, and then either counts it
 * as reaped or moves it to the `late` list. The late thread polls that list every 20 ms while it
 * holds children and sleeps on `lateAdded` while it is empty. `pending` counts every adopted
 * helper until it is reaped, whichever thread reaps it. The destructor raises `hurry`, joins every
 * worker, stops the late thread, then polls for up to a second before letting the rest go.
 */
#include "HelperReaper.h"

#include <chrono>
#include <functional>

namespace webhost
{

    namespace
    {
        constexpr int kSharedFlushMs = 50;
        constexpr int kSharedGraceMs = 1000;

        // How often a killed child that has not ended is asked after, and how long the
        // reaper's end waits for such children before letting them go.
        constexpr auto kLatePoll = std::chrono::milliseconds (20);
        constexpr auto kLateWaitAtEnd = std::chrono::milliseconds (1000);
    }

    // `lateThread` is the last member declared, so it starts only after the list, lock and flags
    // it touches have been constructed.
    HelperReaper::HelperReaper (int flush, int grace)
        : flushMs (flush), graceMs (grace), lateThread (&HelperReaper::reapLate, this)
    {
    }

    HelperReaper::~HelperReaper()
    {
        // Raised before the joins, so a worker that has not begun draining skips the flush, and
        // `stop` cuts its grace short.
        hurry = true;

        {
            const std::lock_guard<std::mutex> lock (workersLock);

            for (auto& w : workers)
                if (w.thread.joinable())
                    w.thread.join();

            workers.clear();
        }

        {
            const std::lock_guard<std::mutex> lock (lateLock);
            // Set under `lateLock`, so `reapLate`, which checks it under the same lock, cannot
            // miss it between its check and its wait.
            lateQuit = true;
        }

        lateAdded.notify_all();
        lateThread.join();

        const auto deadline = std::chrono::steady_clock::now() + kLateWaitAtEnd;

        // Stops as soon as no late child is left, or once `kLateWaitAtEnd` has passed; each pass
        // reaps before it sleeps.
        while (reapEndedLate() > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (kLatePoll);

        // Children still unreaped are let go without waiting or signalling.
        for (auto& helper : late)
            helper.abandon();
    }

    HelperReaper& HelperReaper::shared()
    {
        static HelperReaper reaper (kSharedFlushMs, kSharedGraceMs);
        return reaper;
    }

    void HelperReaper::adopt (std::unique_ptr<FrameChannel> channel, HelperProcess helper)
    {
        // Keeps `workers` from growing by one entry for every helper ever adopted.
        joinFinishedWorkers();

        const std::lock_guard<std::mutex> lock (workersLock);
        // Counted before the thread starts, so `pendingCount` includes this helper as soon as
        // `adopt` returns.
        ++pending;
        // A `std::list` keeps this `Worker` at the same address while other entries are erased, so
        // the reference the thread holds stays valid.
        auto& worker = workers.emplace_back();
        worker.thread = std::thread (&HelperReaper::reap, this, std::ref (worker), std::move (channel), std::move (helper));
    }

    // The worker thread owns what it ends, until it hands a child that outlived its kill
    // to the late reaper.
    void HelperReaper::reap (Worker& worker, std::unique_ptr<FrameChannel> channel, HelperProcess helper)
    {
        if (channel != nullptr)
        {
            channel->drain (hurry ? 0 : flushMs);
            channel->close();
        }

        // The channel is already closed, so a helper that ends on end-of-file can do so within the
        // grace.
        helper.stop (graceMs, &hurry);
        channel.reset();

        // Only a reaped helper leaves the count; one moved to the late list stays counted until
        // `reapEndedLate` removes it.
        if (helper.reapIfEnded())
            --pending;
        else
            keepLate (std::move (helper));

        // Set last, so `joinFinishedWorkers` joins only threads that have already handed the
        // helper on.
        worker.done = true;
    }

    void HelperReaper::joinFinishedWorkers()
    {
        const std::lock_guard<std::mutex> lock (workersLock);

        for (auto it = workers.begin(); it != workers.end();)
        {
            if (it->done)
            {
                it->thread.join();
                it = workers.erase (it);
            }
            else
            {
                ++it;
            }
        }
    }

    void HelperReaper::keepLate (HelperProcess helper)
    {
        {
            const std::lock_guard<std::mutex> lock (lateLock);
            late.push_back (std::move (helper));
        }

        lateAdded.notify_all();
    }

    void HelperReaper::reapLate()
    {
        std::unique_lock<std::mutex> lock (lateLock);

        while (! lateQuit)
        {
            if (late.empty())
                lateAdded.wait (lock);
            else
                lateAdded.wait_for (lock, kLatePoll);

            // Released because `reapEndedLate` takes `lateLock` itself, and a `std::mutex` cannot
            // be locked twice by one thread.
            lock.unlock();
            reapEndedLate();
            lock.lock();
        }
    }

    // Only our own children, each by its pid: never a wait for any child, which would take
    // the host's own.
    int HelperReaper::reapEndedLate()
    {
        const std::lock_guard<std::mutex> lock (lateLock);
        const auto before = late.size();
        late.remove_if ([] (HelperProcess& h)
                        { return h.reapIfEnded(); });
        // For example, with 3 late children before and 1 left after, `pending` drops by 2.
        pending -= (int) (before - late.size());
        return (int) late.size();
    }

}   // namespace webhost
