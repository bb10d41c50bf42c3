#pragma once

#include "vst3_sdk.h"

#include <string>

// A VST3 bundle's shared library loaded the way a Linux host loads it:
// dlopen, ModuleEntry with the library handle, then GetPluginFactory as often
// as needed; ModuleExit and dlclose on close().
class Vst3Module
{
public:
    using GetFactoryFunction = Steinberg::IPluginFactory*(PLUGIN_API*) ();

    Vst3Module() = default;
    ~Vst3Module();

    Vst3Module (const Vst3Module&) = delete;
    Vst3Module& operator= (const Vst3Module&) = delete;

    // The library inside a bundle: Contents/<machine>-linux/<bundle stem>.so
    static std::string libraryPathInBundle (const std::string& bundlePath);

    // Loads the library and calls ModuleEntry; on failure says why in lastError().
    bool open (const std::string& libraryPath);

    // Calls ModuleExit and unloads; false (and lastError()) if either fails.
    bool close();

    bool isOpen() const noexcept { return handle != nullptr; }
    void* symbol (const char* name) const;
    const std::string& lastError() const { return error; }

    // A new reference to the module's factory: the caller releases it.
    Steinberg::IPluginFactory* getFactory() const;

private:
    void* handle = nullptr;
    GetFactoryFunction getFactoryFunction = nullptr;
    std::string error;
};
