#include "OneCpu.h"

#include <cstdlib>
#include <cstring>
#include <sched.h>

namespace webhost
{

    void keepToOneCpu()
    {
        if (const char* v = std::getenv ("TAVLO_WEBVIEW_ANY_CPU"); v != nullptr && std::strcmp (v, "1") == 0)
            return;

        // Where the scheduler put us: allowed, and spread over instances as it spreads them.
        const int cpu = ::sched_getcpu();

        if (cpu < 0 || cpu >= CPU_SETSIZE)
            return;

        cpu_set_t one;
        CPU_ZERO (&one);
        CPU_SET (cpu, &one);
        ::sched_setaffinity (0, sizeof (one), &one);   // on failure the processes just spread
    }

}   // namespace webhost
