// Built as a loadable module in a folder of its own, standing in for the plug-in's
// library: the helper must be looked for beside it, never beside the host program.

#include "HelperLocator.h"

#include <cstring>
#include <string>

extern "C" __attribute__ ((visibility ("default"))) void tavloProbeFolder (char* out, std::size_t size)
{
    std::strncpy (out, webhost::helperFolder().c_str(), size);
}

extern "C" __attribute__ ((visibility ("default"))) bool tavloProbeFind (const char* name, char* out, std::size_t size)
{
    const auto path = webhost::findHelperExecutable (name);
    std::strncpy (out, path.c_str(), size);
    return ! path.empty();
}
