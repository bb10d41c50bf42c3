// A helper that ends late: it ignores the polite signals and end-of-file, and a process of
// its own, outside its process group, traces it, so that once killed it is held back from
// its parent until the tracer lets go, holdMs after the start. That is how a helper that
// takes long to die looks to the plug-in. Prints the tracer's pid on fd 3 once it traces
// (0 when tracing is not allowed here). Usage: TavloLateEndingHelper <holdMs>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <unistd.h>

int main (int argc, char** argv)
{
    const int holdMs = argc > 1 ? std::atoi (argv[1]) : 3000;

    for (int s : { SIGTERM, SIGINT, SIGHUP, SIGPIPE })
        std::signal (s, SIG_IGN);

    ::prctl (PR_SET_PTRACER, PR_SET_PTRACER_ANY);   // where Yama asks for leave

    int ready[2];

    if (::pipe (ready) != 0)
        return 1;

    const pid_t helper = ::getpid();
    const pid_t tracer = ::fork();

    if (tracer == 0)
    {
        ::setsid();   // out of the helper's group, which the plug-in kills as one
        char traced = ::ptrace (PTRACE_SEIZE, helper, nullptr, nullptr) == 0 ? 1 : 0;
        [[maybe_unused]] auto written = ::write (ready[1], &traced, 1);
        ::usleep ((useconds_t) holdMs * 1000u);
        ::_exit (0);   // the tracer's end hands the helper back to its parent
    }

    char traced = 0;

    if (tracer < 0 || ::read (ready[0], &traced, 1) != 1)
        traced = 0;

    const auto line = std::to_string (traced != 0 ? tracer : 0) + "\n";
    [[maybe_unused]] auto written = ::write (3, line.data(), line.size());

    for (;;)
        ::pause();
}
