#include "module_environment.h"

#include <cstdio>
#include <cstdlib>
#include <string>

// Usage: vst3_identity_tests [gtest options] <path to Tavlo.vst3>
// The bundle may also come from the environment variable TAVLO_VST3_BUNDLE.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    std::string bundle;

    if (argc > 1)
        bundle = argv[1];
    else if (const char* fromEnvironment = std::getenv ("TAVLO_VST3_BUNDLE"))
        bundle = fromEnvironment;

    if (bundle.empty())
    {
        std::fprintf (stderr, "usage: %s <Tavlo.vst3 bundle> (or set TAVLO_VST3_BUNDLE)\n", argv[0]);
        return 2;
    }

    // Loaded here rather than in the environment's SetUp: GoogleTest would skip
    // every test after a failed SetUp and still report success.
    const auto library = Vst3Module::libraryPathInBundle (bundle);

    if (! ModuleEnvironment::get().open (library))
    {
        std::fprintf (stderr, "cannot load %s: %s\n", library.c_str(), ModuleEnvironment::get().lastError().c_str());
        return 1;
    }

    ::testing::AddGlobalTestEnvironment (new ModuleEnvironment());
    return RUN_ALL_TESTS();
}
