#include "ForeignWindowErrorFilter.h"
#include "LoadedX11.h"

#include <algorithm>
#include <dlfcn.h>
#include <mutex>
#include <vector>

namespace webhost
{

    struct TrapRegistry
    {
        static bool catches (ForeignWindowErrorFilter::Trap& t, Display* display, const XErrorEvent& e)
        {
            if (t.display != display || e.serial < t.firstSerial)
                return false;

            ++t.errors;
            return true;
        }
    };

    namespace
    {
        std::mutex lock;
        std::vector<unsigned long> watched;
        std::vector<ForeignWindowErrorFilter::Trap*> traps;
        const LoadedX11* x11 = nullptr;
        XErrorHandler previous = nullptr;    // what ours was put in front of
        XErrorHandler displaced = nullptr;   // one set over ours, put back when the traps close
        bool installed = false;
        thread_local bool forwarding = false;

        int filterError (Display* display, XErrorEvent* event)
        {
            XErrorHandler next = nullptr;

            {
                const std::lock_guard<std::mutex> l (lock);

                for (auto* t : traps)
                    if (TrapRegistry::catches (*t, display, *event))
                        return 0;

                if (std::find (watched.begin(), watched.end(), (unsigned long) event->resourceid) != watched.end())
                    return 0;

                // A handler set over ours may call ours as its predecessor: go on past it then.
                next = (displaced != nullptr && ! forwarding) ? displaced : previous;
            }

            if (next == nullptr || next == &filterError)
                return 0;

            const bool outer = ! forwarding;
            forwarding = true;
            const int result = next (display, event);
            forwarding = ! outer;
            return result;
        }

        // Someone chained a handler on top of ours, so it may call ours later: keep this
        // library loaded for the life of the process rather than leave them a dangling pointer.
        void pinThisLibrary()
        {
            Dl_info info {};

            if (::dladdr (reinterpret_cast<void*> (&filterError), &info) != 0 && info.dli_fname != nullptr)
                ::dlopen (info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        }

        // With the lock held: put ours in place while anything needs it.
        void install()
        {
            if (x11 == nullptr)
                x11 = LoadedX11::get();

            if (x11 == nullptr)
                return;

            if (! installed)
            {
                previous = x11->setErrorHandler (&filterError);
                installed = true;
                return;
            }

            // A trap must see its errors first, even if a handler has been set over ours since.
            if (! traps.empty() && displaced == nullptr)
            {
                const auto current = x11->setErrorHandler (&filterError);

                if (current != &filterError)
                {
                    displaced = current;
                    pinThisLibrary();
                }
            }
        }

        // With the lock held: step aside once nothing needs ours.
        void uninstallIfUnused()
        {
            if (! installed || x11 == nullptr)
                return;

            if (traps.empty() && displaced != nullptr)
            {
                x11->setErrorHandler (displaced);
                displaced = nullptr;
            }

            if (! watched.empty() || ! traps.empty())
                return;

            // Step aside only if ours is still the handler in place.
            const auto current = x11->setErrorHandler (previous);

            if (current != &filterError)
            {
                x11->setErrorHandler (current);
                pinThisLibrary();
                return;
            }

            previous = nullptr;
            installed = false;
        }
    }

    void ForeignWindowErrorFilter::watch (unsigned long windowId)
    {
        const std::lock_guard<std::mutex> l (lock);
        watched.push_back (windowId);
        install();
    }

    void ForeignWindowErrorFilter::forget (unsigned long windowId)
    {
        const std::lock_guard<std::mutex> l (lock);
        const auto it = std::find (watched.begin(), watched.end(), windowId);

        if (it != watched.end())
            watched.erase (it);

        uninstallIfUnused();
    }

    bool ForeignWindowErrorFilter::isWatching (unsigned long windowId)
    {
        const std::lock_guard<std::mutex> l (lock);
        return std::find (watched.begin(), watched.end(), windowId) != watched.end();
    }

    //==============================================================================
    ForeignWindowErrorFilter::Trap::Trap (void* d)
    {
        const auto* x = LoadedX11::get();

        if (x == nullptr || d == nullptr)
            return;   // no X calls can be made: nothing to catch

        display = d;

        // Read outside our lock: Xlib may hold its own while it calls our handler.
        firstSerial = x->nextRequest (static_cast<Display*> (d));

        const std::lock_guard<std::mutex> l (lock);
        traps.push_back (this);
        open = true;
        install();
    }

    ForeignWindowErrorFilter::Trap::~Trap()
    {
        finish();
    }

    int ForeignWindowErrorFilter::Trap::finish()
    {
        if (! open)
            return errors;

        // Every request made since the trap opened is answered before this returns, and
        // its error, if any, has gone through our handler.
        LoadedX11::get()->sync (static_cast<Display*> (display), False);

        const std::lock_guard<std::mutex> l (lock);
        traps.erase (std::find (traps.begin(), traps.end(), this));
        open = false;
        uninstallIfUnused();
        return errors;
    }

}   // namespace webhost
