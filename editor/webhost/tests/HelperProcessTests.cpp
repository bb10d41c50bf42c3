/*
 * These tests check HelperProcess, using /bin/sh scripts in place of the real helper. ShellHelper
 * starts a script, takes our end of the socket, and reads whatever the script writes to its fd 3
 * until end of file; its destructor closes that end first and then stops the child. The tests
 * cover descriptor inheritance, the signal mask and process group, environment cleaning, failure
 * to start, stopping a child that ignores signals, clearing its group, and ending promptly on end
 * of file. processExists reads the state field of /proc/<pid>/stat, so a zombie counts as gone.
 */
#include "HelperProcess.h"
#include "HelperTestPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pthread.h>
#include <unistd.h>

using namespace webhost;

namespace
{
    // Runs a shell script as the helper; its fd 3 is our socket.
    struct ShellHelper
    {
        // When start fails, process is empty and fd stays -1, and the destructor then does
        // nothing.
        std::optional<HelperProcess> process;
        int fd = -1;

        // The default environment holds only a PATH, so the shell can find the utilities the
        // scripts call.
        explicit ShellHelper (const std::string& script, std::vector<std::string> env = { "PATH=/usr/bin:/bin" })
        {
            process = HelperProcess::start ("/bin/sh", { "-c", script }, env);

            if (process)
                fd = process->takeSocket();
        }

        // Our end is closed before stop, so a child that ends on end of file can exit by itself
        // first.
        ~ShellHelper()
        {
            if (fd >= 0)
                close (fd);

            if (process)
                process->stop (0);
        }

        // Reads until end of file, which only comes once every holder of the child's end has
        // closed it. That is why background children in the scripts close fd 3.
        std::string readAll()
        {
            std::string out;
            char buf[1024];
            ssize_t n;

            while ((n = read (fd, buf, sizeof (buf))) > 0)
                out.append (buf, (std::size_t) n);

            return out;
        }
    };

    // Alive and not a zombie (a container's init may never reap what it inherits).
    bool processExists (pid_t pid)
    {
        FILE* f = fopen (("/proc/" + std::to_string (pid) + "/stat").c_str(), "r");

        if (f == nullptr)
            return false;

        char line[512] = {};
        fgets (line, sizeof (line), f);
        fclose (f);

        // The state letter follows the last ')', because the command name in parentheses may
        // itself hold ')' or spaces. Z (zombie) and X (dead) count as not existing.
        const char* close = strrchr (line, ')');
        return close != nullptr && close[1] == ' ' && close[2] != 'Z' && close[2] != 'X';
    }
}

TEST (HelperProcess, ChildGetsTheSocketAsFd3AndNothingElseOfOurs)
{
    // Descriptors without close-on-exec, as hosts often leave lying around.
    const int opened = open ("/dev/null", O_RDONLY);
    // Descriptors made with F_DUPFD do not get close-on-exec, so only the start code can keep them
    // out of the child.
    const int leaked = fcntl (opened, F_DUPFD, 4);
    const int leakedHigh = fcntl (opened, F_DUPFD, 40);
    close (opened);
    ASSERT_GE (leaked, 4);
    ASSERT_GE (leakedHigh, 40);

    const auto fdPath = [] (int fd)
    {
        // $$ expands in the child shell, so the paths refer to the child's own descriptor table.
        return "/proc/$$/fd/" + std::to_string (fd);
    };
    // Any leaked descriptor visible in the child produces a "leaked" line. The script also prints
    // the first 7 characters of fd 3's link target and fd 0's target.
    ShellHelper helper ("for f in " + fdPath (leaked) + " " + fdPath (leakedHigh) + "; do test -e $f && echo leaked $f >&3; done; "
                                                                                    "readlink /proc/$$/fd/3 | cut -c1-7 >&3; readlink /proc/$$/fd/0 >&3");
    // These descriptors are closed only after start, so they were open while the child was
    // spawned.
    close (leaked);
    close (leakedHigh);
    ASSERT_TRUE (helper.process);

    // The expected output has no leaked lines, fd 3 is a socket (its link reads "socket:[...]"),
    // and stdin is /dev/null.
    EXPECT_EQ (helper.readAll(), "socket:\n/dev/null\n");
}

TEST (HelperProcess, ChildStartsWithNoBlockedSignalsAndItsOwnGroup)
{
    sigset_t block, old;
    sigemptyset (&block);
    sigaddset (&block, SIGTERM);
    sigaddset (&block, SIGCHLD);
    // The signal mask is normally inherited across fork and exec, so a child whose SigBlk shows
    // all zeros proves the start code cleared it. The old mask is restored right after.
    pthread_sigmask (SIG_BLOCK, &block, &old);

    // Field 5 of /proc/<pid>/stat is the process group. The split on spaces works here because the
    // command name "sh" has none.
    ShellHelper helper ("grep SigBlk /proc/$$/status >&3; cut -d' ' -f5 /proc/$$/stat >&3");
    pthread_sigmask (SIG_SETMASK, &old, nullptr);
    ASSERT_TRUE (helper.process);

    const auto out = helper.readAll();
    // A group id equal to the child's pid means the child leads its own group.
    EXPECT_EQ (out, "SigBlk:\t0000000000000000\n" + std::to_string (helper.process->getProcessId()) + "\n");
}

TEST (HelperProcess, EnvironmentKeepsTheDisplayAndDropsHostOverrides)
{
    const char* host[] = { "DISPLAY=:5", "XAUTHORITY=/x", "HOME=/h", "LANG=C.UTF-8", "LC_ALL=C",
                           "XDG_RUNTIME_DIR=/run/user/1", "TAVLO_WEBVIEW_ACCELERATION=always",
                           "LD_LIBRARY_PATH=/opt/daw/lib", "LD_PRELOAD=/opt/hook.so", "GTK_PATH=/opt/gtk",
                           "GTK_MODULES=x", "GDK_BACKEND=wayland", "PATH=/opt/daw/bin", "PYTHONPATH=/p",
                           "WEBKIT_FORCE_SANDBOX=0", "DISPLAYX=1", "NOEQUALS", nullptr };
    // The host environment is a null-terminated array. "DISPLAYX=1" must not match DISPLAY, and an
    // entry without '=' is dropped. PATH is replaced with a fixed value, and the loader, GTK,
    // Python and WebKit variables are removed.
    auto env = HelperProcess::cleanedEnvironment (host);
    // Sorting makes the comparison ignore the order of entries.
    std::sort (env.begin(), env.end());

    const std::vector<std::string> expected { "DBUS_SESSION_BUS_ADDRESS=disabled:", "DISPLAY=:5", "HOME=/h",
                                              "LANG=C.UTF-8", "LC_ALL=C", "NO_AT_BRIDGE=1",
                                              "PATH=/usr/local/bin:/usr/bin:/bin",
                                              "TAVLO_WEBVIEW_ACCELERATION=always", "XAUTHORITY=/x",
                                              "XDG_RUNTIME_DIR=/run/user/1" };
    EXPECT_EQ (env, expected);
}

TEST (HelperProcess, SessionBusIsDisabledOnlyWhenThereIsNone)
{
    // A file named "bus" in this folder is enough for the cleaned environment to keep the session
    // bus, as the second case shows. withoutBus names a subfolder that is never created.
    const auto runtime = std::filesystem::temp_directory_path() / ("tavlo-bus-" + std::to_string (::getpid()));
    std::filesystem::create_directories (runtime);
    std::ofstream (runtime / "bus").put ('\n');
    const auto withBus = "XDG_RUNTIME_DIR=" + runtime.string();
    const auto withoutBus = "XDG_RUNTIME_DIR=" + (runtime / "none").string();

    struct Case
    {
        const char* what;
        std::vector<const char*> host;
        bool disabled;
    };
    // Only a non-empty address or an existing bus file keeps the bus. An empty address counts as
    // none. NO_AT_BRIDGE=1 is expected exactly when the bus is disabled.
    const Case cases[] = {
        { "an address given", { "DBUS_SESSION_BUS_ADDRESS=unix:path=/b", withoutBus.c_str() }, false },
        { "the runtime folder's bus", { withBus.c_str() }, false },
        { "an empty address, no bus", { "DBUS_SESSION_BUS_ADDRESS=", withoutBus.c_str() }, true },
        { "no runtime folder at all", { "HOME=/h" }, true },
    };

    for (auto& c : cases)
    {
        // The case's list is copied so the terminating null can be appended.
        auto host = c.host;
        host.push_back (nullptr);
        const auto env = HelperProcess::cleanedEnvironment (host.data());
        const bool disabled = std::find (env.begin(), env.end(), "DBUS_SESSION_BUS_ADDRESS=disabled:") != env.end();
        EXPECT_EQ (disabled, c.disabled) << c.what;
        EXPECT_EQ (std::find (env.begin(), env.end(), "NO_AT_BRIDGE=1") != env.end(), c.disabled) << c.what;
    }

    std::filesystem::remove_all (runtime);
}

TEST (HelperProcess, MissingProgramFailsWithAReason)
{
    std::string error;
    auto p = HelperProcess::start ("/nonexistent/TavloPageHost", {}, {}, &error);
    EXPECT_FALSE (p);
    // The error text must name the program that could not be started.
    EXPECT_NE (error.find ("/nonexistent/TavloPageHost"), std::string::npos) << error;
}

TEST (HelperProcess, StopKillsAChildThatIgnoresUs)
{
    // The script ignores TERM, INT and HUP, and closes fd 3, so neither a signal nor end of file
    // ends it.
    ShellHelper helper ("trap '' TERM INT HUP; exec 3>&-; while :; do sleep 1; done");
    ASSERT_TRUE (helper.process);
    const auto pid = helper.process->getProcessId();

    helper.process->stop (100);

    EXPECT_TRUE (helper.process->getExitStatus().has_value());
    // The exit status is the negated number of the signal that killed the child.
    EXPECT_EQ (*helper.process->getExitStatus(), -SIGKILL);
    EXPECT_FALSE (processExists (pid));
}

TEST (HelperProcess, StopLeavesNothingOfTheChildsGroupBehind)
{
    // The child starts a grandchild that would outlive it, reports its pid, then exits.
    ShellHelper helper ("sleep 60 3>&- & echo $! >&3; exit 0");
    ASSERT_TRUE (helper.process);

    const auto out = helper.readAll();
    // atoi reads the leading digits of the "pid\n" line.
    const auto grandchild = (pid_t) std::atoi (out.c_str());
    ASSERT_GT (grandchild, 0) << out;
    EXPECT_TRUE (processExists (grandchild));

    helper.process->stop (2000);
    // Status 0 is the shell's own exit. The grandchild is checked separately below.
    EXPECT_EQ (helper.process->getExitStatus(), std::optional<int> (0));

    // The grandchild was reparented away from us, so all we can see is that it is gone.
    for (int i = 0; i < 200 && processExists (grandchild); ++i)
        usleep (5000);

    EXPECT_FALSE (processExists (grandchild));
}

TEST (HelperProcess, StopIsPromptForAChildThatEndsOnEndOfFile)
{
    // cat reads fd 3 until end of file and then the script exits 7. Getting 7 back shows the child
    // ended by itself rather than being killed.
    ShellHelper helper ("cat <&3 >/dev/null; exit 7");
    ASSERT_TRUE (helper.process);

    close (helper.fd);
    // Setting fd to -1 stops the destructor from closing the descriptor a second time.
    helper.fd = -1;
    helper.process->stop (5000);

    EXPECT_EQ (helper.process->getExitStatus(), std::optional<int> (7));
}
