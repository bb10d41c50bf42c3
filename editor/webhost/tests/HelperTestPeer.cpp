/*
 * Drives a helper program from a test: the constructor starts it with this process's pid and takes
 * its socket, send and sendRaw write to that socket, and receive, receiveOfType and waitForExit
 * wait against deadlines. Incoming bytes collect in one decoder that both receive calls share, so
 * a frame read ahead by one call stays buffered for the next. Once closeSocket has set the
 * descriptor to -1, sends fail and receives return nothing at once. helperEnvironment builds the
 * environment list that a test hands to the constructor.
 */
#include "HelperTestPeer.h"
#include "SocketIo.h"

#include <chrono>
#include <cstring>
#include <poll.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace webhost
{

    HelperTestPeer::HelperTestPeer (const std::string& executable, std::vector<std::string> environment,
                                    std::vector<std::string> extraArguments)
    {
        // The parent-pid argument always comes first and the caller's extra arguments follow it in
        // their given order.
        std::vector<std::string> args { "--parent-pid=" + std::to_string (getpid()) };
        args.insert (args.end(), extraArguments.begin(), extraArguments.end());
        // On failure process stays empty and error holds the reason, so fd keeps -1 and every
        // later send returns false.
        process = HelperProcess::start (executable, args, environment, &error);

        if (process)
            fd = process->takeSocket();
    }

    HelperTestPeer::~HelperTestPeer()
    {
        // The socket is closed before the helper is stopped, so the helper sees end-of-file first.
        closeSocket();

        if (process)
            process->stop (2000);
    }

    bool HelperTestPeer::send (FrameType type, const std::string& body)
    {
        return sendRaw (encodeFrame (type, body));
    }

    bool HelperTestPeer::sendRaw (const std::string& bytes)
    {
        return fd >= 0 && sendAll (fd, bytes);
    }

    std::optional<Frame> HelperTestPeer::receive (int timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

        while (fd >= 0)
        {
            // Frames already buffered are handed out before any new read, so one read that brought
            // several frames serves several calls.
            if (auto f = decoder.next())
                return f;

            if (decoder.hasFailed())
                return std::nullopt;

            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();

            if (left <= 0)
                return std::nullopt;

            pollfd p { fd, POLLIN, 0 };

            // A timeout or an interrupted poll just loops back, and the deadline check above ends
            // the wait.
            if (poll (&p, 1, (int) left) <= 0)
                continue;

            const auto r = readAvailable (fd, decoder);

            if (r == ReadResult::closed || r == ReadResult::error)
            {
                // Once the stream has ended, only frames still in the decoder can come out. This
                // returns the first of them, and later calls return the rest.
                while (auto f = decoder.next())
                    return f;

                return std::nullopt;
            }
        }

        return std::nullopt;
    }

    std::optional<Frame> HelperTestPeer::receiveOfType (FrameType type, int timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

        for (;;)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();

            if (left <= 0)
                return std::nullopt;

            // Each call gets only the time still left. With 1000 ms given and a wrong frame at 300
            // ms, the next receive waits about 700 ms.
            auto f = receive ((int) left);

            // Frames of other types are dropped for good. A timeout or failure comes back as
            // nothing.
            if (! f || f->type == type)
                return f;
        }
    }

    void HelperTestPeer::closeSocket()
    {
        if (fd >= 0)
            close (fd);

        // Calling it twice does no harm, so the destructor can call it after a test already has.
        fd = -1;
    }

    std::optional<int> HelperTestPeer::waitForExit (int timeoutMs)
    {
        if (! process)
            return std::nullopt;

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

        while (! process->hasExited())
        {
            if (std::chrono::steady_clock::now() >= deadline)
                return std::nullopt;

            // The helper's end is polled every 5 ms rather than awaited, so the timeout stays in
            // force.
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        // The helper has already ended, so stop is given no grace time before the status is read.
        process->stop (0);
        return process->getExitStatus();
    }

    std::vector<std::string> helperEnvironment (const char* display)
    {
        auto env = HelperProcess::cleanedEnvironment (environ);

        // erase returns the next element, so every DISPLAY entry is removed, duplicates too, and
        // none is skipped.
        for (auto it = env.begin(); it != env.end();)
            it = std::strncmp (it->c_str(), "DISPLAY=", 8) == 0 ? env.erase (it) : it + 1;

        // A null or empty display leaves the helper with no DISPLAY at all.
        if (display != nullptr && *display != 0)
            env.push_back (std::string ("DISPLAY=") + display);

        return env;
    }

}   // namespace webhost
