#include "HelperReaper.h"
#include "ProcessScan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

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

    std::optional<Started> startEndingOnEof() { return startShell (endsOnEof); }
    std::optional<Started> startIgnoringEof() { return startShell (ignoresEof); }

    // Longer than the reaper's grace and its wait after the kill together.
    constexpr int kLateHelperHoldMs = 3000;

    // A helper that is held back from us for a while after its kill; no channel, since it
    // never reads. Empty where this system does not allow the tracing that holds it.
    std::optional<Started> startLateEnding()
    {
        auto p = HelperProcess::start (TAVLO_LATE_ENDING_HELPER_PATH, { std::to_string (kLateHelperHoldMs) }, {});
        EXPECT_TRUE (p);

        if (! p)
            return std::nullopt;

        const int fd = p->takeSocket();
        std::string line;
        char c = 0;

        while (line.size() < 32 && ::read (fd, &c, 1) == 1 && c != '\n')
            line += c;

        ::close (fd);

        if (std::atoi (line.c_str()) <= 0)
            return std::nullopt;

        return Started { std::move (*p), nullptr };
    }

    // A child of ours that has not been reaped yet, running or a zombie; asked without
    // reaping it.
    bool notReaped (pid_t pid)
    {
        siginfo_t info {};
        return ::waitid (P_PID, (id_t) pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
    }

    bool reapedWithin (pid_t pid, int ms)
    {
        const auto start = Clock::now();

        while (notReaped (pid))
        {
            if (msSince (start) > ms)
                return false;

            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        return true;
    }
}

TEST (HelperReaper, AdoptingNeverWaitsAndEveryHelperIsReaped)
{
    struct Case
    {
        const char* what;
        std::optional<Started> (*start)();
        int graceMs;
        int cycles;
    };
    const Case cases[] = {
        { "ends on end-of-file", startEndingOnEof, 1000, 40 },
        { "ignores end-of-file", startIgnoringEof, 100, 20 },
        { "ends long after its kill", startLateEnding, 100, 3 },
    };

    for (auto& c : cases)
    {
        HelperReaper reaper (10, c.graceMs);
        std::vector<pid_t> pids;

        for (int i = 0; i < c.cycles; ++i)
        {
            auto s = c.start();

            if (! s)
            {
                std::printf ("skipped \"%s\": tracing is not allowed here\n", c.what);
                break;
            }

            pids.push_back (s->process.getProcessId());

            if (s->channel != nullptr)
                s->channel->send (FrameType::quit, {});

            const auto start = Clock::now();
            reaper.adopt (std::move (s->channel), std::move (s->process));
            EXPECT_LT (msSince (start), 500.0) << c.what;   // a hang (a grace, a kill), not a speed figure
        }

        for (auto p : pids)
        {
            EXPECT_TRUE (groupGoneWithin (p, c.graceMs + 3000)) << c.what;
            EXPECT_TRUE (reapedWithin (p, c.graceMs + kLateHelperHoldMs + 3000)) << c.what << ": pid " << p << " left unreaped";
        }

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
