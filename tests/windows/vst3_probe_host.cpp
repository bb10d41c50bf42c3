// A Windows host's first steps with the VST3 module, through the SDK's interface
// headers only: LoadLibrary, InitDll, GetPluginFactory, the class information of
// both entries, ExitDll. Checks each class identifier byte for byte in the
// COM-compatible layout the SDK uses on Windows, and that the Linux entry points
// are absent. Prints one line per check; exits 1 if any fails.
//
//     vst3_probe_host <Tavlo.vst3\Contents\x86_64-win\Tavlo.vst3>

#include <windows.h>

#include <pluginterfaces/base/ipluginbase.h>

#include <cstdio>
#include <cstring>
#include <string>

using namespace Steinberg;

namespace
{
    using Uid = unsigned char[16];

    // {l1, l2, 'Ostv', 'Tvl1'}: l1 least significant byte first, l2 as its upper and
    // then its lower half, each least significant byte first, the codes in reading order.
    struct ExpectedClass
    {
        const char* label;
        Uid cid;
        const char* category;
    };

    const ExpectedClass expectedClasses[] = {
        { "component",
          { 0x01, 0xEF, 0xCD, 0xAB, 0x82, 0x91, 0xEB, 0xFA, 'O', 's', 't', 'v', 'T', 'v', 'l', '1' },
          "Audio Module Class" },
        { "controller",
          { 0x01, 0xEF, 0xCD, 0xAB, 0x34, 0x12, 0xCD, 0xAB, 'O', 's', 't', 'v', 'T', 'v', 'l', '1' },
          "Component Controller Class" },
    };

    int failures = 0;

    void check (bool ok, const std::string& what)
    {
        std::printf ("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
        failures += ok ? 0 : 1;
    }

    std::string hex (const void* bytes)
    {
        std::string text;
        char byte[4];

        for (int i = 0; i < 16; ++i)
        {
            std::snprintf (byte, sizeof byte, "%02X ", static_cast<const unsigned char*> (bytes)[i]);
            text += byte;
        }

        return text;
    }

    template <typename Proc>
    Proc entryPoint (HMODULE module, const char* name)
    {
        return reinterpret_cast<Proc> (reinterpret_cast<void*> (GetProcAddress (module, name)));
    }

    void checkClasses (IPluginFactory& factory)
    {
        check (factory.countClasses() == 2, "the factory lists two classes");

        void* unicode = nullptr;
        const bool hasUnicode = factory.queryInterface (IPluginFactory3_iid, &unicode) == kResultOk && unicode != nullptr;
        check (hasUnicode, "the factory offers IPluginFactory3");

        for (int index = 0; index < 2; ++index)
        {
            const auto& expected = expectedClasses[index];
            const std::string label = expected.label;

            PClassInfo info {};
            check (factory.getClassInfo (index, &info) == kResultOk, label + ": class information");
            check (std::memcmp (info.cid, expected.cid, 16) == 0,
                   label + ": identifier " + hex (info.cid) + "(expected " + hex (expected.cid) + ")");
            check (std::strcmp (info.category, expected.category) == 0, label + ": category \"" + info.category + "\"");
            check (std::strcmp (info.name, "Tavlo") == 0, label + ": name \"" + info.name + "\"");

            if (hasUnicode)
            {
                PClassInfoW wide {};
                check (static_cast<IPluginFactory3*> (unicode)->getClassInfoUnicode (index, &wide) == kResultOk && std::memcmp (wide.cid, expected.cid, 16) == 0,
                       label + ": the same identifier in the Unicode class information");
            }
        }

        // Windows' own E_INVALIDARG, which COM_COMPATIBLE builds of the SDK answer.
        check (factory.getClassInfo (0, nullptr) == static_cast<tresult> (0x80070057L),
               "a missing destination is refused as an invalid argument (0x80070057)");

        if (hasUnicode)
            static_cast<IPluginFactory3*> (unicode)->release();
    }
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: vst3_probe_host <module>\n");
        return 2;
    }

    HMODULE module = LoadLibraryA (argv[1]);

    if (module == nullptr)
    {
        std::printf ("FAIL: LoadLibrary %s (error %lu)\n", argv[1], GetLastError());
        return 1;
    }

    using EntryFunction = bool (PLUGIN_API*)();
    using FactoryFunction = IPluginFactory*(PLUGIN_API*) ();

    const auto initDll = entryPoint<EntryFunction> (module, "InitDll");
    const auto exitDll = entryPoint<EntryFunction> (module, "ExitDll");
    const auto getFactory = entryPoint<FactoryFunction> (module, "GetPluginFactory");

    check (initDll != nullptr && exitDll != nullptr && getFactory != nullptr,
           "exports InitDll, ExitDll and GetPluginFactory");
    check (GetProcAddress (module, "ModuleEntry") == nullptr && GetProcAddress (module, "ModuleExit") == nullptr,
           "no ModuleEntry or ModuleExit (the Linux entry points)");

    if (initDll != nullptr && exitDll != nullptr && getFactory != nullptr)
    {
        check (initDll(), "InitDll returns true");

        if (IPluginFactory* factory = getFactory())
        {
            checkClasses (*factory);
            factory->release();
        }
        else
        {
            check (false, "GetPluginFactory returns a factory");
        }

        check (exitDll(), "ExitDll returns true");
    }

    check (FreeLibrary (module) != 0, "FreeLibrary");
    std::printf ("%d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
