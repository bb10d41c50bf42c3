/*
 * Lists processes by reading /proc/<pid>/stat for each numeric /proc entry and parsing the name,
 * state, parent pid and process group. The three public queries pass a different filter to that
 * one scan. Entries that vanish or cannot be parsed are skipped, so each result is a snapshot.
 */
#include "ProcessScan.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>

namespace webhost
{

    namespace
    {
        struct ProcessStat
        {
            pid_t pid = 0;
            std::string name;
            char state = 0;
            int ppid = 0, pgrp = 0;
        };

        // Every process whose stat could be read, live or not.
        template <typename Visit>
        void forEachProcess (Visit visit)
        {
            auto* dir = opendir ("/proc");

            if (dir == nullptr)
                return;

            while (auto* e = readdir (dir))
            {
                // atoi gives 0 for non-numeric entries such as "self", so only pid folders pass.
                const int pid = std::atoi (e->d_name);

                if (pid <= 0)
                    continue;

                // A process that ended after readdir leaves line empty, which the parenthesis
                // check then skips.
                std::ifstream stat ("/proc/" + std::string (e->d_name) + "/stat");
                std::string line;
                std::getline (stat, line);
                const auto open = line.find ('(');
                // The last ')' is used because a process name may itself contain parentheses.
                const auto close = line.rfind (')');

                if (open == std::string::npos || close == std::string::npos || close < open)
                    continue;

                ProcessStat p;
                p.pid = (pid_t) pid;
                p.name = line.substr (open + 1, close - open - 1);

                // After the name come the state, the parent pid and the group, in that order. A
                // process is visited only when all three are read.
                if (std::sscanf (line.c_str() + close + 1, " %c %d %d", &p.state, &p.ppid, &p.pgrp) == 3)
                    visit (p);
            }

            closedir (dir);
        }

        // State Z is a zombie and X is dead. Every other state counts as running.
        bool isRunning (const ProcessStat& p) { return p.state != 'Z' && p.state != 'X'; }
    }

    std::vector<pid_t> runningMembersOfGroup (pid_t group)
    {
        std::vector<pid_t> members;
        forEachProcess ([&] (const ProcessStat& p)
                        {
            if (p.pgrp == group && isRunning (p))
                members.push_back (p.pid); });
        return members;
    }

    std::vector<pid_t> runningChildrenNamed (pid_t parent, const std::string& name)
    {
        std::vector<pid_t> children;
        forEachProcess ([&] (const ProcessStat& p)
                        {
            if (p.ppid == parent && p.name == name && isRunning (p))
                children.push_back (p.pid); });
        return children;
    }

    std::vector<pid_t> childrenOf (pid_t parent)
    {
        std::vector<pid_t> children;
        forEachProcess ([&] (const ProcessStat& p)
                        {
            // Unlike the other queries, this one keeps zombies, so children that ended but were
            // not reaped count too.
            if (p.ppid == parent)
                children.push_back (p.pid); });
        return children;
    }

}   // namespace webhost
