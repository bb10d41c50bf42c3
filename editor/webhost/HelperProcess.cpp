/*
 * Launches the helper with posix_spawn, joined to the caller by one end of a Unix socket pair
 * placed at kChildSocketFd in the child, with stdin from /dev/null, signals reset and the child
 * leading a new process group. HelperProcess then owns the child's pid and the parent's socket
 * end. takeSocket() hands the socket over, hasExited() and waitForExit() look without reaping, and
 * stop() waits, kills the group once the grace period runs out, reaps, and sweeps the group of
 * what the helper left behind. cleanedEnvironment() builds the child's environment from fixed
 * names and prefixes plus a fixed PATH.
 */
#include "HelperProcess.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace webhost
{

    namespace
    {
        using Clock = std::chrono::steady_clock;

        bool startsWith (const char* s, const char* prefix)
        {
            return std::strncmp (s, prefix, std::strlen (prefix)) == 0;
        }

        // Variables passed through by name; everything else is dropped.
        bool isKeptVariable (const char* entry)
        {
            static const char* const exact[] = {
                "DISPLAY", "XAUTHORITY", "HOME", "USER", "LOGNAME", "SHELL", "LANG", "LANGUAGE", "TZ",
                "TMPDIR", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME",
                "XDG_CONFIG_DIRS", "XDG_CACHE_HOME", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP",
                "DBUS_SESSION_BUS_ADDRESS", "GDK_SCALE", "GDK_DPI_SCALE", "GTK_IM_MODULE", "XMODIFIERS",
                "WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_DISABLE_DMABUF_RENDERER"
            };

            // An entry with no '=' is never kept.
            const char* eq = std::strchr (entry, '=');

            if (eq == nullptr)
                return false;

            const auto nameLength = (std::size_t) (eq - entry);

            // Lengths must match as well, so DISPLAY does not keep an entry named DISPLAY_X.
            for (auto* name : exact)
                if (std::strlen (name) == nameLength && std::strncmp (entry, name, nameLength) == 0)
                    return true;

            // Prefixes keep any name that begins with them, such as LC_ALL.
            return startsWith (entry, "LC_") || startsWith (entry, "TAVLO_WEBVIEW_");
        }

        int exitStatusOf (int status)
        {
            // A signal death comes back negative, so a helper killed by SIGKILL reports -9. Any
            // other status gives -1.
            if (WIFEXITED (status))
                return WEXITSTATUS (status);

            if (WIFSIGNALED (status))
                return -WTERMSIG (status);

            return -1;
        }

        // Orphans that ended are reaped by whoever adopted them, which in a container may be
        // never; a zombie is not left running, so only live members count.
        bool groupHasLiveMembers (pid_t group)
        {
            DIR* dir = ::opendir ("/proc");

            // When /proc cannot be read the group counts as live, so sweepGroup waits to its
            // deadline and then kills.
            if (dir == nullptr)
                return true;

            bool found = false;

            while (! found)
            {
                auto* e = ::readdir (dir);

                if (e == nullptr)
                    break;

                // Only entries that begin with a digit other than 0 can be process ids.
                if (e->d_name[0] < '1' || e->d_name[0] > '9')
                    continue;

                char path[300], line[512] = {};
                std::snprintf (path, sizeof (path), "/proc/%s/stat", e->d_name);

                if (FILE* f = std::fopen (path, "r"))
                {
                    const bool read = std::fgets (line, sizeof (line), f) != nullptr;
                    std::fclose (f);
                    // The command name in parentheses may itself hold spaces or ')', so parsing
                    // starts after the last ')'; state, parent and group follow it in that order.
                    const char* close = read ? std::strrchr (line, ')') : nullptr;
                    char state = 0;
                    int parent = 0, pgrp = 0;

                    if (close != nullptr && std::sscanf (close + 1, " %c %d %d", &state, &parent, &pgrp) == 3)
                        found = pgrp == group && state != 'Z' && state != 'X';
                }
            }

            ::closedir (dir);
            return found;
        }

        const char* valueOf (const std::vector<std::string>& environment, const char* name)
        {
            const auto length = std::strlen (name);

            // The '=' must come right after the name, so DBUS_SESSION_BUS_ADDRESS_X does not
            // match. The size test keeps e[length] inside the string.
            for (auto& e : environment)
                if (e.size() > length && e.compare (0, length, name) == 0 && e[length] == '=')
                    return e.c_str() + length + 1;

            return nullptr;
        }

        // A bus named in the environment, or the one systemd puts in the runtime folder, which
        // GLib and libdbus find by themselves.
        bool hasSessionBus (const std::vector<std::string>& environment)
        {
            // An empty address counts as no bus.
            if (auto* address = valueOf (environment, "DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != 0)
                return true;

            auto* runtime = valueOf (environment, "XDG_RUNTIME_DIR");
            return runtime != nullptr && *runtime != 0 && ::access ((std::string (runtime) + "/bus").c_str(), F_OK) == 0;
        }

        std::string describe (const char* what, int err)
        {
            return std::string (what) + ": " + std::strerror (err);
        }
    }

    std::optional<HelperProcess> HelperProcess::start (const std::string& executable,
                                                       const std::vector<std::string>& arguments,
                                                       const std::vector<std::string>& environment,
                                                       std::string* error)
    {
        auto fail = [error] (std::string why) -> std::optional<HelperProcess>
        {
            if (error != nullptr)
                *error = std::move (why);

            return std::nullopt;
        };

        // Checked first so that a missing or non-executable file is reported with its path and
        // errno.
        if (::access (executable.c_str(), X_OK) != 0)
            return fail (describe (executable.c_str(), errno));

        int ends[2] = { -1, -1 };

        // Both ends are close-on-exec so neither reaches other programs; the child end reaches the
        // helper only through the dup2, whose copy does not keep that flag.
        if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return fail (describe ("socketpair", errno));

        // dup2 onto the same number would keep close-on-exec set, so the child end must not
        // already be the target descriptor.
        if (ends[1] == kChildSocketFd)
        {
            // Moves the end to the lowest free number above the target, still close-on-exec.
            const int moved = ::fcntl (ends[1], F_DUPFD_CLOEXEC, kChildSocketFd + 1);
            ::close (ends[1]);
            ends[1] = moved;

            if (moved < 0)
            {
                ::close (ends[0]);
                return fail (describe ("fcntl", errno));
            }
        }

        std::vector<char*> argv;
        // argv[0] is the executable's path.
        argv.push_back (const_cast<char*> (executable.c_str()));

        for (auto& a : arguments)
            argv.push_back (const_cast<char*> (a.c_str()));

        argv.push_back (nullptr);

        std::vector<char*> envp;

        for (auto& e : environment)
            envp.push_back (const_cast<char*> (e.c_str()));

        envp.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        posix_spawn_file_actions_init (&actions);
        posix_spawnattr_init (&attributes);

        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2 (&actions, ends[1], kChildSocketFd);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        // On glibc 2.34 and later every descriptor above the socket is closed in the child, even
        // inherited ones without close-on-exec.
        posix_spawn_file_actions_addclosefrom_np (&actions, kChildSocketFd + 1);
#endif

        // Hosts block and catch signals on their threads; the helper starts clean. Its own
        // process group lets us end whatever it leaves behind.
        sigset_t noSignals, allSignals;
        sigemptyset (&noSignals);
        sigfillset (&allSignals);
        posix_spawnattr_setsigmask (&attributes, &noSignals);
        posix_spawnattr_setsigdefault (&attributes, &allSignals);
        // Group 0 makes the child's group id equal its pid, which kill(-pid, ...) in stop() and
        // sweepGroup() relies on.
        posix_spawnattr_setpgroup (&attributes, 0);
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

        pid_t child = -1;
        const int result = ::posix_spawn (&child, executable.c_str(), &actions, &attributes, argv.data(), envp.data());

        posix_spawn_file_actions_destroy (&actions);
        posix_spawnattr_destroy (&attributes);
        ::close (ends[1]);

        // posix_spawn returns the error number instead of setting errno.
        if (result != 0)
        {
            ::close (ends[0]);
            return fail (describe ("posix_spawn", result));
        }

        return HelperProcess (child, ends[0]);
    }

    HelperProcess::HelperProcess (HelperProcess&& other) noexcept
        : pid (other.pid), socketFd (other.socketFd), reaped (other.reaped), exitStatus (other.exitStatus)
    {
        other.pid = -1;
        other.socketFd = -1;
        other.reaped = true;
    }

    HelperProcess& HelperProcess::operator= (HelperProcess&& other) noexcept
    {
        if (this != &other)
        {
            // No grace: the current helper is killed at once unless it has already exited.
            stop (0);

            if (socketFd >= 0)
                ::close (socketFd);

            pid = other.pid;
            socketFd = other.socketFd;
            reaped = other.reaped;
            exitStatus = other.exitStatus;
            other.pid = -1;
            other.socketFd = -1;
            other.reaped = true;
        }

        return *this;
    }

    HelperProcess::~HelperProcess()
    {
        // The socket is closed first, so a helper still running sees end-of-file before stop(0)
        // kills it.
        if (socketFd >= 0)
            ::close (socketFd);

        stop (0);
    }

    int HelperProcess::takeSocket() noexcept
    {
        // The caller then owns the descriptor; the destructor no longer closes it.
        const int fd = socketFd;
        socketFd = -1;
        return fd;
    }

    bool HelperProcess::hasExited()
    {
        if (reaped || pid <= 0)
            return true;

        siginfo_t info {};

        // WNOWAIT leaves the child waitable so reapIfEnded() can still collect its status. With
        // WNOHANG, si_pid stays 0 while the child runs.
        if (::waitid (P_PID, (id_t) pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0)
            return errno == ECHILD;   // someone else (a host's SIGCHLD handler) reaped it

        return info.si_pid == pid;
    }

    bool HelperProcess::waitForExit (int timeoutMs, const std::atomic<bool>* cutShort)
    {
        // A timeout of 0 still checks once. cutShort lets another thread end the wait early.
        const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);

        for (;;)
        {
            if (hasExited())
                return true;

            if (Clock::now() >= deadline || (cutShort != nullptr && cutShort->load()))
                return false;

            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    }

    bool HelperProcess::reapIfEnded()
    {
        if (reaped || pid <= 0)
            return true;

        int status = 0;
        pid_t r;

        do
            r = ::waitpid (pid, &status, WNOHANG);
        while (r < 0 && errno == EINTR);

        if (r == pid)
        {
            exitStatus = exitStatusOf (status);
            reaped = true;
        }
        else if (r < 0 && errno == ECHILD)
        {
            // Reaped elsewhere: marked reaped, but exitStatus stays empty.
            reaped = true;
        }

        return reaped;
    }

    void HelperProcess::sweepGroup (int timeoutMs)
    {
        // The group keeps the helper's id while any member lives, so this reaches only what
        // the helper started. Give them a moment to end on their own first (WebKit's
        // processes end on their own a few tens of milliseconds after the helper).
        const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);

        // kill(-pid, 0) succeeds while any member exists, zombies included, so /proc is read to
        // find whether a live one remains.
        while (::kill (-pid, 0) == 0 && groupHasLiveMembers (pid))
        {
            if (Clock::now() >= deadline)
            {
                ::kill (-pid, SIGKILL);
                return;
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    }

    void HelperProcess::stop (int graceMs, const std::atomic<bool>* cutShort)
    {
        if (pid <= 0 || reaped)
            return;

        // The helper is also signalled by pid, which reaches it even if it has left its group. It
        // then gets up to a second to end.
        if (! waitForExit (graceMs, cutShort))
        {
            ::kill (-pid, SIGKILL);
            ::kill (pid, SIGKILL);
            waitForExit (1000);
        }

        // The group is swept only after this object collected the exit status itself; when another
        // handler reaped the helper, or it has still not ended, the group is left alone.
        const bool reapedByUs = reapIfEnded() && exitStatus.has_value();

        if (reapedByUs)
            sweepGroup (200);
    }

    std::vector<std::string> HelperProcess::cleanedEnvironment (const char* const* environment)
    {
        std::vector<std::string> kept;

        if (environment != nullptr)
            for (auto* e = environment; *e != nullptr; ++e)
                if (isKeptVariable (*e))
                    kept.emplace_back (*e);

        if (! hasSessionBus (kept))
        {
            // GLib and libdbus would otherwise run dbus-launch, whose daemon outlives the
            // helper outside its process group; with no bus there is no accessibility bus either.
            kept.erase (std::remove_if (kept.begin(), kept.end(), [] (const std::string& e)
                                        { return e.rfind ("DBUS_SESSION_BUS_ADDRESS=", 0) == 0; }),
                        kept.end());
            kept.emplace_back ("DBUS_SESSION_BUS_ADDRESS=disabled:");
            kept.emplace_back ("NO_AT_BRIDGE=1");
        }

        // Set whatever the caller's PATH was; PATH is not among the kept names.
        kept.emplace_back ("PATH=/usr/local/bin:/usr/bin:/bin");
        return kept;
    }

}   // namespace webhost
