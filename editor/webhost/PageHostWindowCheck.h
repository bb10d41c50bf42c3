#pragma once

// Whether a window id that the page host sent may be embedded: the window exists, is a
// top-level window (as an unembedded GtkPlug is) and not the root, and its _NET_WM_PID
// names the page host's process. GTK sets that property on every top-level window it
// makes, before the page host sends the id (it waits for the server first).
//
// The property is the client's own word. It tells a stale, mistaken or foreign id from
// the helper's own window, which is what keeps a broken page host from making the host's
// embedding calls fail or from pulling another program's window into ours. A page host
// that forged it on purpose would gain nothing: any X client may already reparent, map
// and move every window on its display.
//
// Every X error of the check is trapped. Plain C++; uses the process's libX11, links none.

#include <sys/types.h>

namespace webhost
{

    enum class PageHostWindow
    {
        usable,
        noDisplay,     // libX11 not loaded, or no connection given
        missing,       // no such window (never was, or already gone)
        root,          // the root window itself
        notTopLevel,   // a window inside another
        notThePageHosts
    };

    // display: the X Display* through which the window would be embedded.
    PageHostWindow checkPageHostWindow (void* display, unsigned long windowId, pid_t pageHost);

    const char* describe (PageHostWindow verdict) noexcept;

}   // namespace webhost
