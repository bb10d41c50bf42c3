/*
 * These tests check how the helper executable is located: once from the test program itself, and
 * once from a probe shared library loaded with dlopen from a folder of its own. Each ProbeInFolder
 * copies the probe into a fresh folder under the build tree, loads it, looks up its two exported
 * functions, and on destruction closes the handle and removes the folder. place puts one kind of
 * file-system entry at the helper's name before loading, and the table test expects only a regular
 * executable file to be found. folderOf resolves links so that paths are compared as real
 * locations.
 */
#include "HelperLocator.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace webhost;
namespace fs = std::filesystem;

namespace
{
    // realpath resolves links and relative parts; when it fails, the path is used as given.
    // Everything before the last '/' is returned, so "/a/b/c" gives "/a/b". A path with no '/'
    // comes back whole, because substr gets npos.
    std::string folderOf (const std::string& path)
    {
        char resolved[PATH_MAX];
        std::string real = ::realpath (path.c_str(), resolved) != nullptr ? resolved : path;
        return real.substr (0, real.find_last_of ('/'));
    }

    constexpr const char* helperName = "TavloPageHost";

    // A copy of the probe module in a folder of its own, as the plug-in's library sits in
    // its bundle, loaded as a host loads it. The folder is in the build tree: a temporary
    // folder may be mounted without execution.
    class ProbeInFolder
    {
    public:
        // Removing the folder before creating it means leftovers from an earlier run cannot affect
        // a case.
        explicit ProbeInFolder (const std::string& name)
            : folder (fs::path (TAVLO_LOCATOR_PROBE_PATH).parent_path() / "cases" / name)
        {
            fs::remove_all (folder);
            fs::create_directories (folder);
            fs::copy_file (TAVLO_LOCATOR_PROBE_PATH, folder / "probe.so");
        }

        // The handle is closed before the folder holding the loaded file is removed.
        ~ProbeInFolder()
        {
            if (handle != nullptr)
                ::dlclose (handle);

            fs::remove_all (folder);
        }

        // RTLD_NOW resolves every symbol at load, and RTLD_LOCAL keeps the probe's symbols from
        // other modules. Loading counts as a success only if both functions are found.
        bool load()
        {
            handle = ::dlopen ((folder / "probe.so").c_str(), RTLD_NOW | RTLD_LOCAL);
            findFunction = handle != nullptr ? reinterpret_cast<Find> (::dlsym (handle, "tavloProbeFind")) : nullptr;
            folderFunction = handle != nullptr ? reinterpret_cast<Folder> (::dlsym (handle, "tavloProbeFolder")) : nullptr;
            return findFunction != nullptr && folderFunction != nullptr;
        }

        // The buffer starts zeroed, and a false return gives an empty string regardless of what
        // was written.
        std::string find (const char* name) const
        {
            char buf[PATH_MAX] = {};
            return findFunction (name, buf, sizeof (buf)) ? std::string (buf) : std::string();
        }

        // The folder function has no success flag, so the result is whatever it left in the zeroed
        // buffer.
        std::string helperFolder() const
        {
            char buf[PATH_MAX] = {};
            folderFunction (buf, sizeof (buf));
            return buf;
        }

        const fs::path folder;

    private:
        using Find = bool (*) (const char*, char*, std::size_t);
        using Folder = void (*) (char*, std::size_t);
        void* handle = nullptr;
        Find findFunction = nullptr;
        Folder folderFunction = nullptr;
    };

    enum class Entry
    {
        none,
        executable,
        notExecutable,
        folder,
        linkToFolder,
        linkToExecutable,
        namedPipe,
        danglingLink
    };

    // Each Entry value puts a different kind of file-system object at the helper's name.
    // Entry::none leaves the name absent.
    void place (Entry entry, const fs::path& path)
    {
        switch (entry)
        {
            case Entry::none: break;
            case Entry::executable:
            case Entry::notExecutable:
                // The script simply exits, so the executable case is a real runnable file. The two
                // cases differ only in mode: 0755 versus 0644.
                std::ofstream (path) << "#!/bin/sh\nexit 0\n";
                ::chmod (path.c_str(), entry == Entry::executable ? 0755 : 0644);
                break;
            case Entry::folder: fs::create_directory (path); break;
            // The link goes to a folder outside the probe's folder.
            case Entry::linkToFolder: fs::create_directory_symlink ("/usr/bin", path); break;
            // This link points at the real helper elsewhere, which still has to be refused.
            case Entry::linkToExecutable: fs::create_symlink (TAVLO_PAGE_HOST_PATH, path); break;
            // The fifo carries execute bits, yet is not a regular file.
            case Entry::namedPipe: ::mkfifo (path.c_str(), 0755); break;
            // "gone" is never created, so the link dangles.
            case Entry::danglingLink: fs::create_symlink (path.parent_path() / "gone", path); break;
        }
    }
}

TEST (HelperLocator, TheProgramFindsTheHelperBesideItself)
{
    // The tests are built next to TavloPageHost, as the standalone program is shipped.
    EXPECT_EQ (helperFolder(), folderOf ("/proc/self/exe"));
    const auto found = findHelperExecutable (helperName);
    ASSERT_FALSE (found.empty());
    EXPECT_EQ (folderOf (found), folderOf (TAVLO_PAGE_HOST_PATH));
}

TEST (HelperLocator, RefusesPathsAndMissingNames)
{
    // A relative path, an absolute path, an empty name and an unknown name must all yield an empty
    // result.
    EXPECT_EQ (findHelperExecutable ("../TavloPageHost"), "");
    EXPECT_EQ (findHelperExecutable ("/usr/bin/env"), "");
    EXPECT_EQ (findHelperExecutable (""), "");
    EXPECT_EQ (findHelperExecutable ("NoSuchTavloHelper"), "");
}

TEST (HelperLocator, ALoadedLibraryLooksOnlyInItsOwnFolderAndOnlyForARegularExecutable)
{
    // Beside this program lies a real TavloPageHost the library must never be given.
    ASSERT_TRUE (fs::exists (fs::path (folderOf ("/proc/self/exe")) / helperName));

    struct Case
    {
        const char* what;
        Entry entry;
        bool found;
    };
    const Case cases[] = {
        { "nothing in its folder", Entry::none, false },
        { "a regular executable file", Entry::executable, true },
        { "a file that is not executable", Entry::notExecutable, false },
        { "a folder", Entry::folder, false },
        { "a link to a folder", Entry::linkToFolder, false },
        { "a link to an executable elsewhere", Entry::linkToExecutable, false },
        { "a named pipe", Entry::namedPipe, false },
        { "a dangling link", Entry::danglingLink, false },
    };

    int n = 0;

    for (auto& c : cases)
    {
        // A new folder is used for each case, so entries placed for one case never meet those of
        // another.
        ProbeInFolder probe ("case" + std::to_string (n++));
        place (c.entry, probe.folder / helperName);
        ASSERT_TRUE (probe.load()) << c.what << ": " << ::dlerror();

        // The expected folder goes through realpath, because the build tree path may contain
        // links.
        const auto realFolder = folderOf (probe.folder / "probe.so");
        EXPECT_EQ (probe.helperFolder(), realFolder) << c.what;
        EXPECT_EQ (probe.find (helperName), c.found ? realFolder + "/" + helperName : "") << c.what;
    }
}
