/*
 * Names and prepares a folder that only the effective user may enter. privateFolderPath only
 * builds the path: it prefers $XDG_RUNTIME_DIR when that is a private folder of ours, and
 * otherwise uses the temporary folder with the euid appended. ensurePrivateFolder makes the folder
 * if it is absent, then judges the object it actually opened rather than the name, and tightens
 * its mode where it can. Each refusal gives back "<path>: <reason>" through refuse.
 */
#include "PrivateFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace webhost
{

    namespace
    {
        bool isPrivateFolderOfOurs (const char* path)
        {
            struct stat st
            {
            };
            // lstat makes a symlink fail S_ISDIR; the 077 mask rejects any group or other
            // permission bit.
            return path != nullptr && path[0] == '/' && ::lstat (path, &st) == 0 && S_ISDIR (st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
        }

        std::string joined (std::string folder, const std::string& child)
        {
            // Strips trailing slashes but keeps a lone "/": "/a/b//" with "x" gives "/a/b/x", and
            // "/" with "x" gives "/x".
            while (folder.size() > 1 && folder.back() == '/')
                folder.pop_back();

            return folder + (folder == "/" ? "" : "/") + child;
        }

        // Always returns false, so that callers can return its result directly.
        bool refuse (std::string* whyNot, const std::string& path, const char* reason)
        {
            if (whyNot != nullptr)
                *whyNot = path + ": " + reason;

            return false;
        }
    }

    std::string privateFolderPath (const std::string& name)
    {
        const char* runtime = std::getenv ("XDG_RUNTIME_DIR");

        if (isPrivateFolderOfOurs (runtime))
            return joined (runtime, name);

        const char* tmp = std::getenv ("TMPDIR");
        // A relative or unset TMPDIR falls back to /tmp.
        const std::string base = (tmp != nullptr && tmp[0] == '/') ? tmp : "/tmp";
        // For example, name "web" with euid 1000 gives "/tmp/web-1000".
        return joined (base, name + "-" + std::to_string ((unsigned long) ::geteuid()));
    }

    bool ensurePrivateFolder (const std::string& path, std::string* whyNot)
    {
        if (path.empty() || path[0] != '/')
            return refuse (whyNot, path, "not an absolute path");

        // EEXIST is accepted because an existing folder goes through the same checks below as a
        // new one.
        if (::mkdir (path.c_str(), 0700) != 0 && errno != EEXIST)
            return refuse (whyNot, path, std::strerror (errno));

        // Open without following a symlink, then judge what was opened, not the name.
        const int fd = ::open (path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

        // O_NOFOLLOW on a symlink fails with ELOOP, and O_DIRECTORY on something else fails with
        // ENOTDIR; both are reported as not a real folder.
        if (fd < 0)
            return refuse (whyNot, path, errno == ELOOP || errno == ENOTDIR ? "not a real folder" : std::strerror (errno));

        struct stat st
        {
        };
        bool ok = ::fstat (fd, &st) == 0 && S_ISDIR (st.st_mode);

        if (! ok)
        {
            ::close (fd);
            return refuse (whyNot, path, "not a real folder");
        }

        if (st.st_uid != ::geteuid())
        {
            ::close (fd);
            return refuse (whyNot, path, "belongs to another user");
        }

        // Runs only once ownership is confirmed, and uses fchmod on the descriptor so the object
        // that was checked is the one changed.
        if ((st.st_mode & 077) != 0 && ::fchmod (fd, 0700) != 0)
        {
            ::close (fd);
            return refuse (whyNot, path, "cannot make it private");
        }

        ::close (fd);
        return true;
    }

}   // namespace webhost
