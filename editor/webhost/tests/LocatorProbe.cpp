// Built as a loadable module in a folder of its own, standing in for the plug-in's
// library: the helper must be looked for beside it, not beside the host program.

#include "HelperLocator.h"

#include <cstring>
#include <string>

extern "C" __attribute__ ((visibility ("default"))) std::size_t tavloProbeFirstFolder (char* out, std::size_t size)
{
    const auto folders = webhost::helperSearchFolders();
    const auto first = folders.empty() ? std::string() : folders.front();
    std::strncpy (out, first.c_str(), size);
    return folders.size();
}

extern "C" __attribute__ ((visibility ("default"))) bool tavloProbeFind (const char* name, char* out, std::size_t size)
{
    const auto path = webhost::findHelperExecutable (name);
    std::strncpy (out, path.c_str(), size);
    return ! path.empty();
}
