#include "HelperReaper.h"

#include <functional>

namespace webhost
{

    namespace
    {
        constexpr int kSharedFlushMs = 50;
        constexpr int kSharedGraceMs = 1000;
    }

    HelperReaper::HelperReaper (int flush, int grace) : flushMs (flush), graceMs (grace) { }

    HelperReaper::~HelperReaper()
    {
        hurry = true;
        const std::lock_guard<std::mutex> lock (workersLock);

        for (auto& w : workers)
            if (w.thread.joinable())
                w.thread.join();

        workers.clear();
    }

    HelperReaper& HelperReaper::shared()
    {
        static HelperReaper reaper (kSharedFlushMs, kSharedGraceMs);
        return reaper;
    }

    void HelperReaper::adopt (std::unique_ptr<FrameChannel> channel, HelperProcess helper)
    {
        joinFinishedWorkers();

        const std::lock_guard<std::mutex> lock (workersLock);
        ++pending;
        auto& worker = workers.emplace_back();
        worker.thread = std::thread (&HelperReaper::reap, this, std::ref (worker), std::move (channel), std::move (helper));
    }

    // The worker thread owns what it ends.
    void HelperReaper::reap (Worker& worker, std::unique_ptr<FrameChannel> channel, HelperProcess helper)
    {
        if (channel != nullptr)
        {
            channel->drain (hurry ? 0 : flushMs);
            channel->close();
        }

        helper.stop (graceMs, &hurry);
        channel.reset();
        --pending;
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

}   // namespace webhost
