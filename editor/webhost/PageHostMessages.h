#pragma once

// The bodies of the frames that the plug-in and the page-host helper exchange.
// Each decode returns nothing when the body is short, long or otherwise malformed.

#include "FrameCodec.h"

#include <cstdint>
#include <optional>
#include <string>

namespace webhost
{

    // The scheme the helper serves from the plug-in's resource provider.
    constexpr const char* kPageScheme = "tavlo";

    // Name of the page's script message handler (window.webkit.messageHandlers.<name>).
    constexpr const char* kScriptHandlerName = "tavlo";

    struct InitMessage
    {
        std::string initialisationJson = "{}";   // object: name -> array of values
        std::string profileFolder;               // website-data folder; empty for none kept
        std::uint32_t backgroundArgb = 0xff000000;
        bool nativeIntegration = true;   // define window.__JUCE__ in the page
    };

    struct ResourceRequest
    {
        std::uint32_t id = 0;
        std::string path;   // begins with "/", with the query if any
    };

    struct ResourceReply
    {
        std::uint32_t id = 0;
        bool found = false;
        std::string mimeType;
        std::string data;
    };

    struct EmitMessage
    {
        std::string eventId;
        std::string payloadJson;
    };

    std::string encodeInit (const InitMessage&);
    std::optional<InitMessage> decodeInit (std::string_view body);

    std::string encodeResourceRequest (const ResourceRequest&);
    std::optional<ResourceRequest> decodeResourceRequest (std::string_view body);

    std::string encodeResourceReply (const ResourceReply&);
    std::optional<ResourceReply> decodeResourceReply (std::string_view body);

    std::string encodeEmit (const EmitMessage&);
    std::optional<EmitMessage> decodeEmit (std::string_view body);

    // Frames whose body is one string: navigate (URL), pageEvent (JSON {eventId, payload}),
    // pageLoaded (URL) and failure (reason).
    std::string encodeText (std::string_view text);
    std::optional<std::string> decodeText (std::string_view body);

    // visibility: one byte, 1 shown, 0 hidden.
    std::string encodeFlag (bool flag);
    std::optional<bool> decodeFlag (std::string_view body);

    std::string encodeWindowId (std::uint64_t xid);
    std::optional<std::uint64_t> decodeWindowId (std::string_view body);

}   // namespace webhost

namespace webhost
{

    // How the helper ends, as its exit status.
    namespace HelperExit
    {
        constexpr int peerClosed = 0;         // the socket closed, or the plug-in asked it to quit
        constexpr int noDisplay = 2;          // GTK could not open the X display
        constexpr int protocolError = 3;      // a frame that is not ours
        constexpr int noInit = 4;             // the plug-in sent nothing in time
        constexpr int setupFailed = 5;        // the web view could not be made
        constexpr int webProcessFailed = 6;   // WebKit's web process kept dying
        constexpr int usage = 64;             // started without its socket
    }

}   // namespace webhost
