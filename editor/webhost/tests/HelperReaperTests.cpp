#include "HelperReaper.h"
#include "ProcessScan.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace webhost;

namespace
{
    using Clock = std::chrono::steady_clock;

    double msSince (Clock::time_point start)
    {
        return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
    }

    // A helper as the plug-in starts it: socket handed to a channel; the script decides
    // whether it ends on end-of-file.
    struct Started
    {
        HelperProcess process;
        std::unique_ptr<FrameChannel> channel;
    };

    Started startShell (const char* script)
    {
        auto p = HelperProcess::start ("/bin/sh", { "-c", script }, { "PATH=/usr/bin:/bin" });
        EXPECT_TRUE (p);
        auto channel = std::make_unique<FrameChannel> (
            p->takeSocket(), [] {}, [] {});
        return { std::move (*p), std::move (channel) };
    }

    bool groupGoneWithin (pid_t group, int ms)
    {
        const auto start = Clock::now();

        while (! runningMembersOfGroup (group).empty())
        {
            if (msSince (start) > ms)
                return false;

            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        return true;
    }

    constexpr const char* endsOnEof = "cat <&3 > /dev/null; exit 0";
    constexpr const char* ignoresEof = "trap '' TERM INT HUP; exec 3>&-; sleep 30 & while :; do sleep 1; done";
}

TEST (HelperReaper, AdoptingNeverWaitsAndEveryHelperEnds)
{
    struct Case
    {
        const char* what;
        const char* script;
        int graceMs;
    };
    const Case cases[] = {
        { "ends on end-of-file", endsOnEof, 1000 },
        { "ignores end-of-file", ignoresEof, 100 },
    };

    for (auto& c : cases)
    {
        HelperReaper reaper (10, c.graceMs);
        std::vector<pid_t> groups;

        for (int i = 0; i < 5; ++i)
        {
            auto s = startShell (c.script);
            groups.push_back (s.process.getProcessId());
            s.channel->send (FrameType::quit, {});

            const auto start = Clock::now();
            reaper.adopt (std::move (s.channel), std::move (s.process));
            EXPECT_LT (msSince (start), 50.0) << c.what;   // a hang, not a speed figure
        }

        for (auto g : groups)
            EXPECT_TRUE (groupGoneWithin (g, c.graceMs + 3000)) << c.what;

        // The group can be empty a moment before the worker has finished its sweep.
        const auto start = Clock::now();

        while (reaper.pendingCount() > 0 && msSince (start) < 3000)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));

        EXPECT_EQ (reaper.pendingCount(), 0) << c.what;
    }
}

TEST (HelperReaper, DestroyingItEndsWhatIsLeftAndJoinsItsThreads)
{
    // As at module unload: the grace is far off, yet nothing may outlive the reaper.
    std::vector<pid_t> groups;
    const auto start = Clock::now();

    {
        HelperReaper reaper (10, 60000);

        for (int i = 0; i < 3; ++i)
        {
            auto s = startShell (ignoresEof);
            groups.push_back (s.process.getProcessId());
            reaper.adopt (std::move (s.channel), std::move (s.process));
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }

    EXPECT_LT (msSince (start), 10000.0);

    for (auto g : groups)
        EXPECT_TRUE (runningMembersOfGroup (g).empty());
}
