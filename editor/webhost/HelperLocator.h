#pragma once

// Finds the page-host helper program where the build ships it: beside the shared library
// that holds this code (the plug-in inside its bundle) or beside the running executable
// (the standalone program).

#include <string>
#include <vector>

namespace webhost
{

    // The folders looked in, in order: that of the module holding this code, then that of
    // /proc/self/exe. Real paths, without duplicates.
    std::vector<std::string> helperSearchFolders();

    // The first executable file of that name in those folders, or an empty string.
    std::string findHelperExecutable (const std::string& fileName);

}   // namespace webhost
