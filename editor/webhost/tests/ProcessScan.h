#pragma once

// Test helpers: which processes of a process group, or children of a process, still
// run, and which children a process has.

#include <string>
#include <sys/types.h>
#include <vector>

namespace webhost
{

    // Members of the group that are alive and not zombies (a container's init may never reap
    // what it inherits, so zombies do not count as left running).
    std::vector<pid_t> runningMembersOfGroup (pid_t group);

    // Running children of parent whose process name (as in /proc, cut to 15 characters) is name.
    std::vector<pid_t> runningChildrenNamed (pid_t parent, const std::string& name);

    // Children of the process, running or ended and not reaped yet.
    std::vector<pid_t> childrenOf (pid_t parent);

    // WebKit's web process as the process list names it.
    constexpr const char* kWebProcessName = "WebKitWebProces";

}   // namespace webhost
