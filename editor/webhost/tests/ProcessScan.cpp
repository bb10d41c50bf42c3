#include "ProcessScan.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>

namespace webhost
{

    std::vector<pid_t> runningMembersOfGroup (pid_t group)
    {
        std::vector<pid_t> members;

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

                if (std::sscanf (line.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 && pgrp == group && state != 'Z' && state != 'X')
                    members.push_back ((pid_t) pid);
            }

            closedir (dir);
        }

        return members;
    }

}   // namespace webhost
