#pragma once

// Test helper: which processes of a process group still run.

#include <sys/types.h>
#include <vector>

namespace webhost
{

    // Members of the group that are alive and not zombies (a container's init may never reap
    // what it inherits, so zombies do not count as left running).
    std::vector<pid_t> runningMembersOfGroup (pid_t group);

}   // namespace webhost
