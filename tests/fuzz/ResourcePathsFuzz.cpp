// Resource request paths as the page-host helper sends them, taken the way the web
// view takes them to the editor's resource lookup. Only the page's own files are ever
// served: whatever is served is one of the six files, byte for byte, and it is the
// file that the path's last segment before any query names ("index.html" for none).
#include "FuzzChecks.h"
#include "FuzzEntry.h"

#include "editor/TavloEditor.h"

#include <string_view>

using namespace tavlo_fuzz;

namespace
{
    constexpr const char* kPageFileNames[] = { "index.html", "style.css", "bridge.js", "table.js", "core.js", "ui.js" };

    // Worked out on the raw bytes, independently of the editor's string handling.
    std::string_view namedFile (std::string_view path)
    {
        auto name = path.substr (0, path.find ('?'));
        const auto slash = name.rfind ('/');
        if (slash != std::string_view::npos)
            name.remove_prefix (slash + 1);
        return name.empty() ? std::string_view ("index.html") : name;
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    initialiseJuce();
    const std::string_view path (reinterpret_cast<const char*> (data), size);
    const auto served = TavloEditor::serveRawPath (path);

    if (! served)
        return 0;

    const auto name = namedFile (path);
    bool isPageFile = false;

    for (const auto* file : kPageFileNames)
        isPageFile = isPageFile || name == file;

    check (isPageFile, "served a file that the path does not name");

    // Byte for byte the file that a clean request for the name gets.
    const auto expected = TavloEditor::serveResource (juce::String (std::string (name)));
    check (expected && expected->data == served->data && expected->mimeType == served->mimeType,
           "served bytes that are not the named page file");
    return 0;
}
