#include "ProcessScan.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>

namespace webhost
{

    namespace
    {
        struct ProcessStat
        {
            pid_t pid;
            char state;
            pid_t parent, group;
        };

        template <typename Keep>
        std::vector<pid_t> processesWhere (Keep keep)
        {
            std::vector<pid_t> found;

            if (auto* dir = opendir ("/proc"))
            {
                while (auto* e = readdir (dir))
                {
                    const int pid = std::atoi (e->d_name);

                    if (pid <= 0)
                        continue;

                    std::ifstream stat ("/proc/" + std::string (e->d_name) + "/stat");
                    std::string line;
                    std::getline (stat, line);
                    const auto close = line.rfind (')');

                    if (close == std::string::npos)
                        continue;

                    char state = 0;
                    int ppid = 0, pgrp = 0;

                    if (std::sscanf (line.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 && keep (ProcessStat { (pid_t) pid, state, (pid_t) ppid, (pid_t) pgrp }))
                        found.push_back ((pid_t) pid);
                }

                closedir (dir);
            }

            return found;
        }
    }

    std::vector<pid_t> runningMembersOfGroup (pid_t group)
    {
        return processesWhere ([group] (const ProcessStat& p)
                               { return p.group == group && p.state != 'Z' && p.state != 'X'; });
    }

    std::vector<pid_t> childrenOf (pid_t parent)
    {
        return processesWhere ([parent] (const ProcessStat& p)
                               { return p.parent == parent; });
    }

}   // namespace webhost
