/*
 * Tests the private-folder rules: a new folder is made with mode 0700 and an existing one owned by
 * us is tightened to it. Symlinks, files, relative or empty paths and folders of another user are
 * refused. privateFolderPath picks XDG_RUNTIME_DIR only when it is an absolute, private folder,
 * and falls back to TMPDIR, then /tmp, with the user id appended.
 */
#include "PrivateFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace webhost;

namespace
{
    // Each test works inside its own fresh folder under /tmp, which TearDown removes with
    // everything in it.
    class PrivateFolderTest : public ::testing::Test
    {
    protected:
        std::string base;

        void SetUp() override
        {
            char pattern[] = "/tmp/tavlo-folder-test-XXXXXX";
            // A failed assertion here ends the test before its body runs.
            ASSERT_NE (mkdtemp (pattern), nullptr);
            base = pattern;
        }

        void TearDown() override
        {
            std::system (("rm -rf '" + base + "'").c_str());
        }

        // lstat reports a symlink as itself rather than its target. The mask keeps the permission
        // bits with setuid, setgid and sticky, and a failed lstat yields 0.
        static mode_t modeOf (const std::string& p)
        {
            struct stat st
            {
            };
            lstat (p.c_str(), &st);
            return st.st_mode & 07777;
        }
    };

    // Sets or, with a null value, unsets a variable for one scope, then puts back the old value or
    // its absence.
    struct ScopedEnv
    {
        std::string name;
        std::string old;
        bool had;

        ScopedEnv (const char* n, const char* value) : name (n)
        {
            const char* o = std::getenv (n);
            had = o != nullptr;
            old = had ? o : "";

            if (value != nullptr)
                setenv (n, value, 1);
            else
                unsetenv (n);
        }

        ~ScopedEnv()
        {
            if (had)
                setenv (name.c_str(), old.c_str(), 1);
            else
                unsetenv (name.c_str());
        }
    };
}

TEST_F (PrivateFolderTest, NewFolderIsMadeForUsAlone)
{
    const auto p = base + "/Tavlo.webview";
    ASSERT_TRUE (ensurePrivateFolder (p));
    // A second call on the folder that now exists must also succeed.
    EXPECT_EQ (modeOf (p), 0700u);
    EXPECT_TRUE (ensurePrivateFolder (p));   // and again, now that it exists
}

TEST_F (PrivateFolderTest, OurOpenFolderIsTightened)
{
    const auto p = base + "/open";
    ASSERT_EQ (mkdir (p.c_str(), 0777), 0);
    // chmod repeats the mode because the process umask may have removed bits from what mkdir was
    // given.
    chmod (p.c_str(), 0777);

    ASSERT_TRUE (ensurePrivateFolder (p));
    EXPECT_EQ (modeOf (p), 0700u);
}

TEST_F (PrivateFolderTest, SymlinksFilesAndRelativePathsAreRefused)
{
    const auto target = base + "/elsewhere";
    const auto link = base + "/link";
    const auto file = base + "/file";
    ASSERT_EQ (mkdir (target.c_str(), 0700), 0);
    ASSERT_EQ (symlink (target.c_str(), link.c_str()), 0);
    // An empty regular file is created and its descriptor closed at once.
    close (open (file.c_str(), O_CREAT | O_WRONLY, 0600));

    std::string why;
    EXPECT_FALSE (ensurePrivateFolder (link, &why));
    EXPECT_NE (why.find ("not a real folder"), std::string::npos) << why;
    EXPECT_FALSE (ensurePrivateFolder (file));
    EXPECT_FALSE (ensurePrivateFolder ("relative/Tavlo.webview"));
    EXPECT_FALSE (ensurePrivateFolder (""));
}

TEST_F (PrivateFolderTest, FolderOfAnotherUserIsRefused)
{
    // Only root can hand a folder to another owner with chown.
    if (geteuid() != 0)
        GTEST_SKIP() << "making another user's folder needs root";

    const auto p = base + "/theirs";
    ASSERT_EQ (mkdir (p.c_str(), 0700), 0);
    ASSERT_EQ (chown (p.c_str(), 65534, 65534), 0);

    std::string why;
    EXPECT_FALSE (ensurePrivateFolder (p, &why));
    EXPECT_NE (why.find ("another user"), std::string::npos) << why;
    // The refused folder keeps its mode, so refusal changes nothing.
    EXPECT_EQ (modeOf (p), 0700u);
}

// A runtime folder with mode 0700 is used directly. One with mode 0755 or a relative path falls
// back to TMPDIR plus "-" and the uid, and with both variables unset the fallback is /tmp.
TEST_F (PrivateFolderTest, PathPrefersAPrivateRuntimeFolder)
{
    const auto runtime = base + "/run";
    const auto openRuntime = base + "/open-run";
    ASSERT_EQ (mkdir (runtime.c_str(), 0700), 0);
    ASSERT_EQ (mkdir (openRuntime.c_str(), 0755), 0);
    chmod (openRuntime.c_str(), 0755);

    const auto uid = std::to_string (geteuid());
    // TMPDIR points at the test folder for all sub-cases, and each inner ScopedEnv restores
    // XDG_RUNTIME_DIR when its block ends.
    ScopedEnv tmp ("TMPDIR", base.c_str());

    {
        ScopedEnv r ("XDG_RUNTIME_DIR", runtime.c_str());
        EXPECT_EQ (privateFolderPath ("Tavlo.webview"), runtime + "/Tavlo.webview");
    }
    {
        ScopedEnv r ("XDG_RUNTIME_DIR", openRuntime.c_str());
        EXPECT_EQ (privateFolderPath ("Tavlo.webview"), base + "/Tavlo.webview-" + uid);
    }
    {
        ScopedEnv r ("XDG_RUNTIME_DIR", "relative");
        EXPECT_EQ (privateFolderPath ("Tavlo.webview"), base + "/Tavlo.webview-" + uid);
    }
    {
        ScopedEnv r ("XDG_RUNTIME_DIR", nullptr);
        ScopedEnv t ("TMPDIR", nullptr);
        EXPECT_EQ (privateFolderPath ("Tavlo.webview"), "/tmp/Tavlo.webview-" + uid);
    }
}
