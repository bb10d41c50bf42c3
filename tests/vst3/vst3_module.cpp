/*
 * Loads a VST3 bundle's Linux shared library the way a host does: dlopen, ModuleEntry with the
 * handle, then GetPluginFactory on demand, with ModuleExit and dlclose in close. The handle and
 * factory pointer are set together in open and cleared together in close. Any failed open leaves
 * the module closed, with its reason in error.
 */
#include "vst3_module.h"

#include <dlfcn.h>
#include <sys/utsname.h>

#include <filesystem>

namespace
{
    using ModuleEntryFunction = bool (PLUGIN_API*) (void*);
    using ModuleExitFunction = bool (PLUGIN_API*)();
}

Vst3Module::~Vst3Module()
{
    close();
}

std::string Vst3Module::libraryPathInBundle (const std::string& bundlePath)
{
    namespace fs = std::filesystem;

    std::error_code ignored;
    // weakly_canonical returns an empty path on error, so the path as given is kept. Example:
    // "/x/Tavlo.vst3" on x86_64 yields "/x/Tavlo.vst3/Contents/x86_64-linux/Tavlo.so".
    auto bundle = fs::weakly_canonical (fs::path (bundlePath), ignored);

    if (bundle.empty())
        bundle = bundlePath;

    utsname machine {};
    uname (&machine);

    return (bundle / "Contents" / (std::string (machine.machine) + "-linux") / (bundle.stem().string() + ".so")).string();
}

bool Vst3Module::open (const std::string& libraryPath)
{
    // Reopening first runs ModuleExit on the library already loaded and unloads it.
    close();
    error.clear();

    handle = dlopen (libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);

    if (handle == nullptr)
    {
        const char* reason = dlerror();
        error = "dlopen failed: " + std::string (reason != nullptr ? reason : libraryPath);
        return false;
    }

    auto entry = reinterpret_cast<ModuleEntryFunction> (symbol ("ModuleEntry"));
    getFactoryFunction = reinterpret_cast<GetFactoryFunction> (symbol ("GetPluginFactory"));

    if (entry == nullptr || getFactoryFunction == nullptr || symbol ("ModuleExit") == nullptr)
    {
        error = "the library lacks ModuleEntry, ModuleExit or GetPluginFactory";
        dlclose (handle);
        handle = nullptr;
        return false;
    }

    // If ModuleEntry fails, the library is unloaded without ModuleExit being called.
    if (! entry (handle))
    {
        error = "ModuleEntry returned false";
        dlclose (handle);
        handle = nullptr;
        return false;
    }

    return true;
}

bool Vst3Module::close()
{
    if (handle == nullptr)
        return true;

    bool ok = true;

    if (auto exitFunction = reinterpret_cast<ModuleExitFunction> (symbol ("ModuleExit")))
    {
        if (! exitFunction())
        {
            error = "ModuleExit returned false";
            ok = false;
        }
    }

    if (dlclose (handle) != 0)
    {
        error = "dlclose failed: " + std::string (dlerror());
        ok = false;
    }

    // Cleared even after a failure, so a second close returns true without doing anything.
    handle = nullptr;
    getFactoryFunction = nullptr;
    return ok;
}

void* Vst3Module::symbol (const char* name) const
{
    return handle != nullptr ? dlsym (handle, name) : nullptr;
}

Steinberg::IPluginFactory* Vst3Module::getFactory() const
{
    return getFactoryFunction != nullptr ? getFactoryFunction() : nullptr;
}
