#include "HelperLocator.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <string>

using namespace webhost;

namespace
{
    std::string folderOf (const std::string& path)
    {
        char resolved[PATH_MAX];
        std::string real = ::realpath (path.c_str(), resolved) != nullptr ? resolved : path;
        return real.substr (0, real.find_last_of ('/'));
    }
}

TEST (HelperLocator, FindsTheHelperBesideThisProgram)
{
    // The tests are built next to TavloPageHost, as the standalone program is shipped.
    const auto found = findHelperExecutable ("TavloPageHost");
    ASSERT_FALSE (found.empty());
    EXPECT_EQ (folderOf (found), folderOf (TAVLO_PAGE_HOST_PATH));
}

TEST (HelperLocator, RefusesPathsAndMissingNames)
{
    EXPECT_EQ (findHelperExecutable ("../TavloPageHost"), "");
    EXPECT_EQ (findHelperExecutable ("/usr/bin/env"), "");
    EXPECT_EQ (findHelperExecutable (""), "");
    EXPECT_EQ (findHelperExecutable ("NoSuchTavloHelper"), "");
}

TEST (HelperLocator, InsideALoadedLibraryLooksBesideTheLibraryFirst)
{
    void* probe = dlopen (TAVLO_LOCATOR_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (probe, nullptr) << dlerror();

    using FirstFolder = std::size_t (*) (char*, std::size_t);
    using Find = bool (*) (const char*, char*, std::size_t);
    auto firstFolder = reinterpret_cast<FirstFolder> (dlsym (probe, "tavloProbeFirstFolder"));
    auto find = reinterpret_cast<Find> (dlsym (probe, "tavloProbeFind"));
    ASSERT_NE (firstFolder, nullptr);
    ASSERT_NE (find, nullptr);

    char buf[PATH_MAX] = {};
    EXPECT_EQ (firstFolder (buf, sizeof (buf)), 2u);   // the library's folder, then ours
    EXPECT_EQ (std::string (buf), folderOf (TAVLO_LOCATOR_PROBE_PATH));

    // Anything executable beside the library is found there; the module itself will do.
    const std::string probePath = TAVLO_LOCATOR_PROBE_PATH;
    const auto probeName = probePath.substr (probePath.find_last_of ('/') + 1);
    ASSERT_TRUE (find (probeName.c_str(), buf, sizeof (buf)));
    EXPECT_EQ (folderOf (buf), folderOf (TAVLO_LOCATOR_PROBE_PATH));

    dlclose (probe);
}
