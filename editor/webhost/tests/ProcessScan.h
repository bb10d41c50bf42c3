#pragma once

// Test helper: which processes of a process group still run, and which children a
// process has.

#include <sys/types.h>
#include <vector>

namespace webhost
{

    // Members of the group that are alive and not zombies (a container's init may never reap
    // what it inherits, so zombies do not count as left running).
    std::vector<pid_t> runningMembersOfGroup (pid_t group);

    // Children of the process, running or ended and not reaped yet.
    std::vector<pid_t> childrenOf (pid_t parent);

}   // namespace webhost
