#include "HelperReaper.h"

#include <chrono>

namespace webhost
{

    namespace
    {
        constexpr int kSharedFlushMs = 50;
        constexpr int kSharedGraceMs = 1000;
        constexpr int kPollMs = 2;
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

        // The lambda owns what it ends; std::function would need them copyable.
        worker.thread = std::thread ([this, &worker, ch = std::move (channel), h = std::move (helper)]() mutable
                                     {
        reap (ch.get(), h);
        ch.reset();
        --pending;
        worker.done = true; });
    }

    void HelperReaper::reap (FrameChannel* channel, HelperProcess& helper)
    {
        using Clock = std::chrono::steady_clock;

        if (channel != nullptr)
        {
            channel->drain (hurry ? 0 : flushMs);
            channel->close();
        }

        const auto deadline = Clock::now() + std::chrono::milliseconds (graceMs);

        while (! hurry && ! helper.hasExited() && Clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (kPollMs));

        helper.stop (0);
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
