#pragma once

// Text the helper builds for and reads from the web view. Plain C++, no GTK.

#include <string>
#include <string_view>

namespace webhost
{

    // A JavaScript string literal (double-quoted) holding exactly the given UTF-8 text, safe to
    // put anywhere in a script: quotes, backslashes, control characters, U+2028/U+2029 and '<'
    // are escaped.
    std::string quoteForScript (std::string_view text);

    // The request path of a URL as the resource provider sees it: from the first "/" after
    // the authority, with the query and without the fragment. "tavlo://app" gives "/".
    std::string requestPathOf (std::string_view url);

    // Only our own scheme, and the blank page used to unload, may be shown.
    bool isAllowedNavigation (std::string_view url);

    // The document-start script that defines window.__JUCE__ (backend.emitEvent,
    // backend.addEventListener, backend.removeEventListener and initialisationData) before
    // any page script runs. initialisationJson is an object of arrays; it is parsed in the
    // page, never spliced in as code.
    std::string bootstrapScript (std::string_view initialisationJson);

    // The script that hands one event from the plug-in to the page's listeners. The page
    // keeps the last event it was handed.
    std::string deliveryScript (std::string_view eventId, std::string_view payloadJson);

    // The short script that hands the page's last event to its listeners once more, freshly
    // parsed; nothing happens when the last event had another id or there was none.
    std::string repeatScript (std::string_view eventId);

}   // namespace webhost
