#include "HelperLocator.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <link.h>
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

        // The file itself, not what a link names: a link could lead out of the bundle.
        bool isRegularExecutableFile (const std::string& path)
        {
            struct stat st
            {
            };
            return ::lstat (path.c_str(), &st) == 0 && S_ISREG (st.st_mode) && ::access (path.c_str(), X_OK) == 0;
        }
    }

    std::string helperFolder()
    {
        // Any function of this binary serves as the anchor. The running program's own entry
        // has an empty name (dladdr then reports argv[0], which need not be a path at all).
        Dl_info info {};
        link_map* binary = nullptr;

        if (::dladdr1 (reinterpret_cast<void*> (&helperFolder), &info, reinterpret_cast<void**> (&binary), RTLD_DL_LINKMAP) == 0 || binary == nullptr)
            return {};

        if (binary->l_name == nullptr || *binary->l_name == 0)
            return realFolderOf ("/proc/self/exe");

        return realFolderOf (binary->l_name);
    }

    std::string findHelperExecutable (const std::string& fileName)
    {
        if (fileName.empty() || fileName.find ('/') != std::string::npos)
            return {};

        const auto folder = helperFolder();

        if (folder.empty())
            return {};

        auto candidate = folder + (folder == "/" ? "" : "/") + fileName;
        return isRegularExecutableFile (candidate) ? candidate : std::string();
    }

}   // namespace webhost
