#pragma once

// The checks of the editor programs that run on a (virtual) desk: each prints its outcome
// at once, so that a case that ends the process still shows how far it got.

#include <cstdio>

namespace desk
{

    inline int failures = 0;

    inline void check (bool ok, const char* what)
    {
        std::printf ("%s: %s\n", ok ? "ok" : "FAIL", what);
        std::fflush (stdout);
        failures += ok ? 0 : 1;
    }

}   // namespace desk
