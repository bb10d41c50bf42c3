/*
 * Decides whether an X window id may be embedded by asking the server where the window sits in the
 * tree and reading its _NET_WM_PID property. checkPageHostWindow takes the process's libX11
 * functions from LoadedX11 and opens an error trap on the display before examine sends any
 * request. Only a direct child of the root whose pid property matches the page host gives usable.
 * The trap is finished after examine returns, so an X error from any request turns whatever
 * examine decided into missing. describe turns each verdict into a short text for logs.
 */
#include "PageHostWindowCheck.h"
#include "ForeignWindowErrorFilter.h"
#include "LoadedX11.h"

#include <X11/Xatom.h>

namespace webhost
{

    namespace
    {
        // _NET_WM_PID of the window, or -1 when it has none that reads as one pid.
        long windowPid (const LoadedX11& x, Display* display, Window window)
        {
            // False asks the server to make the atom if it does not know it yet, so the lookup
            // below always has an atom to ask for.
            const auto atom = x.internAtom (display, "_NET_WM_PID", False);
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            long pid = -1;

            // Asks for one 32-bit CARDINAL at offset 0; a failed request, another type, format or
            // item count leaves pid at -1.
            if (x.getWindowProperty (display, window, atom, 0, 1, False, XA_CARDINAL, &type, &format,
                                     &items, &after, &data) == Success &&
                type == XA_CARDINAL && format == 32 && items == 1 && data != nullptr)
            {
                pid = *reinterpret_cast<const long*> (data);   // format 32 comes as a long
            }

            // Xlib can hand back data even when the checks above reject it, so it is freed
            // whenever it is set, not only on success.
            if (data != nullptr)
                x.free (data);

            return pid;
        }

        PageHostWindow examine (const LoadedX11& x, Display* display, Window window, pid_t pageHost)
        {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;

            // Window 0 is None and is never queried; a zero status means the server could not
            // report the window's tree.
            if (window == 0 || x.queryTree (display, window, &root, &parent, &children, &count) == 0)
                return PageHostWindow::missing;

            // Only root and parent are needed; the children list is released at once.
            if (children != nullptr)
                x.free (children);

            if (window == root)
                return PageHostWindow::root;

            // A window that already sits inside another, such as one a window manager has
            // reparented, is refused here.
            if (parent != root)
                return PageHostWindow::notTopLevel;

            // A missing or malformed property gives -1, which never equals a real pid, so such a
            // window ends as notThePageHosts.
            return windowPid (x, display, window) == (long) pageHost ? PageHostWindow::usable
                                                                     : PageHostWindow::notThePageHosts;
        }
    }

    PageHostWindow checkPageHostWindow (void* display, unsigned long windowId, pid_t pageHost)
    {
        const auto* x = LoadedX11::get();

        if (x == nullptr || display == nullptr)
            return PageHostWindow::noDisplay;

        // The trap has to exist before examine's first request, so that every error those requests
        // cause is counted by finish.
        ForeignWindowErrorFilter::Trap trap (display);
        const auto verdict = examine (*x, static_cast<Display*> (display), (Window) windowId, pageHost);

        // A window that went while we looked fails one of the requests, and with it the check.
        return trap.finish() > 0 ? PageHostWindow::missing : verdict;
    }

    const char* describe (PageHostWindow verdict) noexcept
    {
        switch (verdict)
        {
            case PageHostWindow::usable: return "usable";
            case PageHostWindow::noDisplay: return "no X display";
            case PageHostWindow::missing: return "no such window";
            case PageHostWindow::root: return "the root window";
            case PageHostWindow::notTopLevel: return "not a top-level window";
            case PageHostWindow::notThePageHosts: return "not the page host's window";
        }

        // Reached only for a value outside the enum's named cases.
        return "?";
    }

}   // namespace webhost
