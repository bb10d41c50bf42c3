#include "HelperLocator.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace webhost
{

    namespace
    {
        std::string realFolderOf (const char* path)
        {
            if (path == nullptr || *path == 0)
                return {};

            char resolved[PATH_MAX];

            if (::realpath (path, resolved) == nullptr)
                return {};

            std::string s (resolved);
            const auto slash = s.find_last_of ('/');
            return slash == std::string::npos ? std::string() : s.substr (0, slash == 0 ? 1 : slash);
        }

        bool isExecutableFile (const std::string& path)
        {
            struct stat st
            {
            };
            return ::stat (path.c_str(), &st) == 0 && S_ISREG (st.st_mode) && ::access (path.c_str(), X_OK) == 0;
        }
    }

    std::vector<std::string> helperSearchFolders()
    {
        std::vector<std::string> folders;

        auto add = [&folders] (const std::string& f)
        {
            if (! f.empty())
                for (auto& existing : folders)
                    if (existing == f)
                        return;

            if (! f.empty())
                folders.push_back (f);
        };

        // Any function of this module serves as the anchor for dladdr.
        Dl_info info {};

        if (::dladdr (reinterpret_cast<void*> (&helperSearchFolders), &info) != 0)
            add (realFolderOf (info.dli_fname));

        add (realFolderOf ("/proc/self/exe"));
        return folders;
    }

    std::string findHelperExecutable (const std::string& fileName)
    {
        if (fileName.empty() || fileName.find ('/') != std::string::npos)
            return {};

        for (auto& folder : helperSearchFolders())
        {
            auto candidate = folder + (folder == "/" ? "" : "/") + fileName;

            if (isExecutableFile (candidate))
                return candidate;
        }

        return {};
    }

}   // namespace webhost
