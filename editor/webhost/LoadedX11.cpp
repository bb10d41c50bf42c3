#include "LoadedX11.h"

#include <dlfcn.h>
#include <mutex>

namespace webhost
{

    namespace
    {
        template <typename Fn>
        bool find (void* library, const char* name, Fn& fn)
        {
            fn = reinterpret_cast<Fn> (::dlsym (library, name));
            return fn != nullptr;
        }

        bool load (LoadedX11& x)
        {
            // Only if something (JUCE, or the host) has loaded libX11 already.
            void* library = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);

            if (library == nullptr)
                return false;

            const bool all = find (library, "XSetErrorHandler", x.setErrorHandler) && find (library, "XSync", x.sync) && find (library, "XNextRequest", x.nextRequest) && find (library, "XQueryTree", x.queryTree) && find (library, "XInternAtom", x.internAtom) && find (library, "XGetWindowProperty", x.getWindowProperty) && find (library, "XFree", x.free);

            // A loaded libX11 stays loaded while its user does; our handle adds nothing.
            ::dlclose (library);
            return all;
        }
    }

    const LoadedX11* LoadedX11::get()
    {
        // Looked up until found: a process may load libX11 after our first look.
        static std::mutex lock;
        static LoadedX11 functions;
        static bool loaded = false;
        const std::lock_guard<std::mutex> l (lock);

        if (! loaded)
            loaded = load (functions);

        return loaded ? &functions : nullptr;
    }

}   // namespace webhost
