#pragma once

// Finds the page-host helper program where the build ships it, and nowhere else: beside the
// shared library that holds this code (the plug-in, inside its own bundle) or, when this
// code is part of the running program itself (the standalone), beside that program. A
// plug-in inside a host never looks in the host's folder.

#include <string>

namespace webhost
{

    // The real path of the folder of the binary that holds this code; empty when unknown.
    std::string helperFolder();

    // That folder's file of this name when it is a regular executable file (not a link, a
    // folder or a device), or an empty string.
    std::string findHelperExecutable (const std::string& fileName);

}   // namespace webhost
