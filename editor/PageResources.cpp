/*
 * Serves the page's embedded files to the web view. serveResource passes the request path's UTF-8
 * bytes to serveRawPath, which strips any query, keeps the last segment and compares it exactly
 * against a fixed table of served names. A match is answered with a copy of that file's bytes and
 * its MIME type. An empty last segment serves index.html, and a name not in the table gets no
 * resource.
 */
#include "editor/TavloEditor.h"

#include "TavloPageFiles.h"
#include "editor/webhost/UntrustedText.h"

namespace
{
    struct PageFile
    {
        const char* servedName;
        const char* data;
        int size;
        const char* mimeType;
    };

    const PageFile kPageFiles[] = {
        { "index.html", TavloPageFiles::index_html, TavloPageFiles::index_htmlSize, "text/html" },
        { "style.css", TavloPageFiles::style_css, TavloPageFiles::style_cssSize, "text/css" },
        { "bridge.js", TavloPageFiles::bridge_js, TavloPageFiles::bridge_jsSize, "text/javascript" },
        { "table.js", TavloPageFiles::table_js, TavloPageFiles::table_jsSize, "text/javascript" },
        { "core.js", TavloPageFiles::core_js, TavloPageFiles::core_jsSize, "text/javascript" },
        { "ui.js", TavloPageFiles::ui_js, TavloPageFiles::ui_jsSize, "text/javascript" },
    };
}

std::optional<WebPageView::Resource> TavloEditor::serveResource (const juce::String& path)
{
    return serveRawPath ({ path.toRawUTF8(), path.getNumBytesAsUTF8() });
}

std::optional<WebPageView::Resource> TavloEditor::serveRawPath (std::string_view path)
{
    // Every served name is ASCII: nothing else can match, and nothing else is looked at.
    if (! webhost::isPrintableAscii (path))
        return std::nullopt;

    // The query goes first, so a "/" inside it cannot pick the name.
    const auto beforeQuery = path.substr (0, path.find ('?'));
    // With no "/", rfind gives npos and npos + 1 wraps to 0, so the whole string is the name;
    // "/assets/ui.js?x=/a" becomes "/assets/ui.js" and then "ui.js".
    auto name = beforeQuery.substr (beforeQuery.rfind ('/') + 1);

    if (name.empty())
        name = "index.html";

    for (const auto& file : kPageFiles)
    {
        if (name == file.servedName)
        {
            const auto* bytes = reinterpret_cast<const std::byte*> (file.data);
            // Each request gets its own vector copied from the embedded bytes.
            return WebPageView::Resource { std::vector<std::byte> (bytes, bytes + file.size), file.mimeType };
        }
    }

    return std::nullopt;
}
