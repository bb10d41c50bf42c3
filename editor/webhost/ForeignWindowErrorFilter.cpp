#include "ForeignWindowErrorFilter.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <dlfcn.h>
#include <mutex>
#include <vector>

namespace webhost
{

    namespace
    {
        using SetErrorHandler = XErrorHandler (*) (XErrorHandler);

        std::mutex lock;
        std::vector<unsigned long> watched;
        SetErrorHandler setErrorHandler = nullptr;
        XErrorHandler previous = nullptr;
        bool installed = false;

        int filterError (Display* display, XErrorEvent* event)
        {
            XErrorHandler next = nullptr;

            {
                const std::lock_guard<std::mutex> l (lock);

                if (std::find (watched.begin(), watched.end(), (unsigned long) event->resourceid) != watched.end())
                    return 0;

                next = previous;
            }

            return next != nullptr ? next (display, event) : 0;
        }

        SetErrorHandler findSetErrorHandler()
        {
            // Only if something (JUCE, or the host) has loaded libX11 already.
            if (void* x11 = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD))
            {
                auto* fn = reinterpret_cast<SetErrorHandler> (::dlsym (x11, "XSetErrorHandler"));
                ::dlclose (x11);
                return fn;
            }

            return nullptr;
        }

        // Someone chained a handler on top of ours, so it may call ours later: keep this
        // library loaded for the life of the process rather than leave them a dangling pointer.
        void pinThisLibrary()
        {
            Dl_info info {};

            if (::dladdr (reinterpret_cast<void*> (&filterError), &info) != 0 && info.dli_fname != nullptr)
                ::dlopen (info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        }
    }

    void ForeignWindowErrorFilter::watch (unsigned long windowId)
    {
        const std::lock_guard<std::mutex> l (lock);
        watched.push_back (windowId);

        if (installed)
            return;

        if (setErrorHandler == nullptr)
            setErrorHandler = findSetErrorHandler();

        if (setErrorHandler != nullptr)
        {
            previous = setErrorHandler (&filterError);
            installed = true;
        }
    }

    void ForeignWindowErrorFilter::forget (unsigned long windowId)
    {
        const std::lock_guard<std::mutex> l (lock);
        const auto it = std::find (watched.begin(), watched.end(), windowId);

        if (it != watched.end())
            watched.erase (it);

        if (! watched.empty() || ! installed)
            return;

        // Step aside only if ours is still the handler in place.
        const auto current = setErrorHandler (previous);

        if (current != &filterError)
        {
            setErrorHandler (current);
            pinThisLibrary();
            return;
        }

        previous = nullptr;
        installed = false;
    }

    bool ForeignWindowErrorFilter::isWatching (unsigned long windowId)
    {
        const std::lock_guard<std::mutex> l (lock);
        return std::find (watched.begin(), watched.end(), windowId) != watched.end();
    }

}   // namespace webhost
