#pragma once

// The few libX11 functions the page host's window handling calls, looked up in the copy
// of libX11 that the process has already loaded (JUCE's, or the host's): this code links
// no X library and never loads one. Plain C++, included by .cpp files only.

#include <X11/Xlib.h>

namespace webhost
{

    struct LoadedX11
    {
        XErrorHandler (*setErrorHandler) (XErrorHandler) = nullptr;
        int (*sync) (Display*, Bool) = nullptr;
        unsigned long (*nextRequest) (Display*) = nullptr;
        Status (*queryTree) (Display*, Window, Window*, Window*, Window**, unsigned int*) = nullptr;
        Atom (*internAtom) (Display*, const char*, Bool) = nullptr;
        int (*getWindowProperty) (Display*, Window, Atom, long, long, Bool, Atom, Atom*, int*,
                                  unsigned long*, unsigned long*, unsigned char**) = nullptr;
        int (*free) (void*) = nullptr;

        // All of them, or nullptr when libX11 is not loaded (then no X call can have been made).
        static const LoadedX11* get();
    };

}   // namespace webhost
