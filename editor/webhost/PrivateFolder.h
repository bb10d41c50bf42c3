#pragma once

// A per-user folder for the web engine's profile (cache, local storage). A fixed name in
// the shared temporary folder could be made in advance by another user, or be a symlink
// into someone else's files, so the folder is checked to be ours alone before use.

#include <string>

namespace webhost
{

    // Where a private folder of that name goes: inside $XDG_RUNTIME_DIR when that is an
    // absolute folder that belongs to us and nobody else can enter, otherwise in the
    // temporary folder ($TMPDIR or /tmp) with our user id appended: "<tmp>/<name>-<uid>".
    std::string privateFolderPath (const std::string& name);

    // Makes the folder (mode 0700) if needed and checks that it is a real folder, not a
    // symlink, owned by us; tightens its mode to 0700 if it is ours but open to others.
    // Returns false, with the reason, when it must not be used.
    bool ensurePrivateFolder (const std::string& path, std::string* whyNot = nullptr);

}   // namespace webhost
