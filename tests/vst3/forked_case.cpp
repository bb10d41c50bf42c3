/*
 * Runs one test case in a forked child, so a crash, a hang or an escaping exception ends only the
 * child and not the test program. The child records failures in a CaseReport, writes its text
 * through a pipe and exits with 1 if anything failed. The parent polls the pipe and waitpid every
 * 5 ms until the child exits or the time limit passes. The case passes only on a normal exit with
 * status 0.
 */
#include "forked_case.h"

#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <thread>

void CaseReport::check (bool holds, const std::string& what)
{
    if (! holds)
        failures += what + "\n";
}

namespace
{
    void drain (int fd, std::string& into)
    {
        char buffer[4096];

        // On the non-blocking pipe, read returns -1 once the pipe is empty and 0 after the child
        // closes it, so draining never blocks.
        for (ssize_t n; (n = read (fd, buffer, sizeof (buffer))) > 0;)
            into.append (buffer, (size_t) n);
    }
}

ForkedResult runForked (const std::function<void (CaseReport&)>& body, int timeLimitSeconds)
{
    int channel[2];

    if (pipe (channel) != 0)
        return { false, "pipe failed" };

    const pid_t child = fork();

    if (child < 0)
        return { false, "fork failed" };

    if (child == 0)
    {
        close (channel[0]);
        CaseReport report;

        // An exception out of the plug-in would end a host: here it ends the case.
        try
        {
            body (report);
        }
        catch (const std::exception& e)
        {
            report.check (false, std::string ("an exception left the plug-in: ") + e.what());
        }
        catch (...)
        {
            report.check (false, "an exception left the plug-in");
        }

        const auto& text = report.text();
        for (size_t written = 0; written < text.size();)
        {
            const auto n = write (channel[1], text.data() + written, text.size() - written);
            // On a write error the loop stops, and any text not yet sent is lost.
            if (n <= 0)
                break;
            written += (size_t) n;
        }

        // No static destructors of the test program in the child.
        _exit (report.failed() ? 1 : 0);
    }

    close (channel[1]);
    // Draining while the child runs keeps the child from blocking on a full pipe. Non-blocking
    // reads keep the parent from stalling while the child is still alive.
    fcntl (channel[0], F_SETFL, O_NONBLOCK);

    ForkedResult result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (timeLimitSeconds);
    int status = 0;

    for (;;)
    {
        drain (channel[0], result.text);

        if (waitpid (child, &status, WNOHANG) == child)
            break;

        if (std::chrono::steady_clock::now() > deadline)
        {
            kill (child, SIGKILL);
            // Waiting for the killed child reaps it, so no zombie process is left behind.
            waitpid (child, &status, 0);
            close (channel[0]);
            result.text += "did not finish within " + std::to_string (timeLimitSeconds) + " s\n";
            return result;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    // A final drain picks up text written between the last poll and the child's exit.
    drain (channel[0], result.text);
    close (channel[0]);

    if (WIFSIGNALED (status))
        result.text += std::string ("ended by signal ") + strsignal (WTERMSIG (status)) + "\n";
    else if (WIFEXITED (status) && WEXITSTATUS (status) != 0 && result.text.empty())
        result.text += "exited with status " + std::to_string (WEXITSTATUS (status)) + "\n";

    result.passed = WIFEXITED (status) && WEXITSTATUS (status) == 0;
    return result;
}
