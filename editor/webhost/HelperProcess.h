#pragma once

// A child program started with posix_spawn, holding one end of a socketpair as its fd 3.
// Plain POSIX C++ with no JUCE. Spawn it from a long-lived thread: a helper that watches
// for its parent's death with PR_SET_PDEATHSIG is told when the spawning *thread* ends.

#include <atomic>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace webhost
{

    class HelperProcess
    {
    public:
        // The helper's socket is always this descriptor in the child.
        static constexpr int kChildSocketFd = 3;

        // Starts the program in its own process group, with default signal handling, stdin on
        // /dev/null and no descriptors inherited but 0, 1, 2 and the socket. Returns nothing on
        // failure and, when error is given, says why.
        static std::optional<HelperProcess> start (const std::string& executable,
                                                   const std::vector<std::string>& arguments,
                                                   const std::vector<std::string>& environment,
                                                   std::string* error = nullptr);

        HelperProcess (HelperProcess&&) noexcept;
        HelperProcess& operator= (HelperProcess&&) noexcept;
        ~HelperProcess();

        // Hands over the parent's end of the socket; the caller closes it. -1 once taken.
        int takeSocket() noexcept;

        pid_t getProcessId() const noexcept { return pid; }

        // True once the child has ended (whether or not it has been reaped). Never blocks.
        bool hasExited();

        // Gives the child up to graceMs to end by itself (less once cutShort, when given,
        // turns true), then kills its process group, reaps it and sweeps anything left in
        // its group. Returns within about graceMs + 1.2 s at the worst, even when the child
        // has not ended by then (reapIfEnded reaps it later). Idempotent.
        void stop (int graceMs, const std::atomic<bool>* cutShort = nullptr);

        // Reaps the child if it has ended; never blocks. True once it is reaped (by us, or by
        // a host that reaps its children itself).
        bool reapIfEnded();

        // Exit code, or minus the signal number that ended it; nothing while not reaped.
        std::optional<int> getExitStatus() const noexcept { return exitStatus; }

        // Lets go of a child that is still not reaped, without waiting or signalling: for
        // a reaper that can wait no longer.
        void abandon() noexcept { pid = -1; }

        // The variables a helper needs from the host's environment (display, locale, user
        // folders), without the host's library paths, preloads or toolkit overrides.
        static std::vector<std::string> cleanedEnvironment (const char* const* environment);

    private:
        HelperProcess (pid_t childPid, int parentSocket) : pid (childPid), socketFd (parentSocket) { }

        pid_t pid = -1;
        int socketFd = -1;
        bool reaped = false;
        std::optional<int> exitStatus;

        bool waitForExit (int timeoutMs, const std::atomic<bool>* cutShort = nullptr);
        void sweepGroup (int timeoutMs);
    };

}   // namespace webhost
