/*
 * Builds the JavaScript the helper runs in the web view and reads the URLs the view reports. Every
 * piece of outside text that goes into a generated script passes through quoteForScript.
 * bootstrapScript installs window.__JUCE__ once per document, with a hidden __deliver function
 * that keeps the last event it was handed. That lets deliveryScript send an event with its JSON
 * while repeatScript replays it by id alone. requestPathOf reduces a URL to the path the resource
 * provider looks up, and isAllowedNavigation limits navigation to the page scheme and about:blank.
 */
#include "PageHostText.h"
#include "../PageHostMessages.h"

#include <cctype>
#include <cstdio>

namespace webhost
{

    std::string quoteForScript (std::string_view text)
    {
        std::string out;
        // A size hint of about an eighth extra for escapes plus the two quotes; for example, 800
        // bytes of text reserves 902. The string still grows if more escapes are needed.
        out.reserve (text.size() + text.size() / 8 + 2);
        out.push_back ('"');

        for (std::size_t i = 0; i < text.size(); ++i)
        {
            // The byte is read as unsigned so that bytes from 0x80 up compare as 0x80 to 0xff and
            // not as negative values, which both the control range and the U+2028 test depend on.
            const auto c = (unsigned char) text[i];

            switch (c)
            {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                // Escaping '<' keeps sequences such as "</script>" or "<!--" from ever appearing
                // literally in the output.
                case '<': out += "\\x3c"; break;
                default:
                    // Any other control byte, and DEL, becomes a two-digit hex escape; for
                    // example, 0x01 becomes \x01. The 8-byte buffer holds the four characters and
                    // the terminator.
                    if (c < 0x20 || c == 0x7f)
                    {
                        char buf[8];
                        std::snprintf (buf, sizeof (buf), "\\x%02x", c);
                        out += buf;
                    }
                    // U+2028 and U+2029 (E2 80 A8/A9) end a line inside older script parsers.
                    else if (c == 0xe2 && i + 2 < text.size() && (unsigned char) text[i + 1] == 0x80 && ((unsigned char) text[i + 2] == 0xa8 || (unsigned char) text[i + 2] == 0xa9))
                    {
                        // The whole three-byte sequence is replaced, and its two continuation
                        // bytes are skipped. The i + 2 bound means a truncated E2 80 at the end of
                        // the text is copied through raw.
                        out += (unsigned char) text[i + 2] == 0xa8 ? "\\u2028" : "\\u2029";
                        i += 2;
                    }
                    else
                    {
                        // All other bytes pass through unchanged, including the rest of multi-byte
                        // UTF-8, so valid UTF-8 input stays valid.
                        out.push_back ((char) c);
                    }
            }
        }

        out.push_back ('"');
        return out;
    }

    std::string requestPathOf (std::string_view url)
    {
        // The fragment is cut first, so that neither a "://" nor a '/' inside it can be mistaken
        // for part of the URL.
        const auto hash = url.find ('#');

        if (hash != std::string_view::npos)
            url = url.substr (0, hash);

        auto rest = url;
        const auto schemeEnd = url.find ("://");

        if (schemeEnd != std::string_view::npos)
        {
            rest = url.substr (schemeEnd + 3);
            const auto pathStart = rest.find_first_of ("/?");

            if (pathStart == std::string_view::npos)
                return "/";

            rest = rest.substr (pathStart);
        }
        else
        {
            // Without "://", everything after the first colon is the path, so "about:blank" gives
            // "/blank". Text with no colon at all is used whole.
            const auto colon = url.find (':');
            rest = colon == std::string_view::npos ? url : url.substr (colon + 1);
        }

        std::string path (rest);

        // An empty remainder becomes "/" here.
        if (path.empty() || path[0] != '/')
            path.insert (0, "/");

        return path;
    }

    bool isAllowedNavigation (std::string_view url)
    {
        // This comparison is exact and case-sensitive, unlike the scheme test below.
        if (url == "about:blank")
            return true;

        const std::string_view scheme (kPageScheme);

        // The length check comes first, so reading the character just past the scheme is always in
        // range; that character must be the colon.
        if (url.size() <= scheme.size() || url[scheme.size()] != ':')
            return false;

        // Only the URL's letters are folded to lower case before each is compared with
        // kPageScheme.
        for (std::size_t i = 0; i < scheme.size(); ++i)
            if (std::tolower ((unsigned char) url[i]) != scheme[i])
                return false;

        return true;
    }

    std::string bootstrapScript (std::string_view initialisationJson)
    {
        std::string s;
        s += "(function () {\n"
             "  'use strict';\n"
             "  if (window.__JUCE__ !== undefined) return;\n"
             "  var handler = window.webkit.messageHandlers.";
        // The handler name is spliced in as code, as a property name, unlike the initialisation
        // data.
        s += kScriptHandlerName;
        // In the page, a call to __deliver with JSON stores it as the last event and then
        // dispatches it. A call without JSON replays the stored one only when the ids match.
        // Listeners are copied with Array.from before the calls, so removing one during a call
        // does not disturb the loop. A throwing listener is logged and the others still run.
        s += ";\n"
             "  var listeners = new Map();\n"
             "  var nextId = 0;\n"
             "  var backend = {\n"
             "    emitEvent: function (eventId, object) {\n"
             "      handler.postMessage(JSON.stringify({ eventId: String(eventId), payload: object }));\n"
             "    },\n"
             "    addEventListener: function (eventId, fn) {\n"
             "      var key = String(eventId);\n"
             "      if (!listeners.has(key)) listeners.set(key, new Map());\n"
             "      var id = ++nextId;\n"
             "      listeners.get(key).set(id, fn);\n"
             "      return [key, id];\n"
             "    },\n"
             "    removeEventListener: function (token) {\n"
             "      if (Array.isArray(token) && listeners.has(token[0])) listeners.get(token[0]).delete(token[1]);\n"
             "    }\n"
             "  };\n"
             "  var last = null;\n"
             "  Object.defineProperty(backend, '__deliver', {\n"
             "    value: function (eventId, json) {\n"
             "      if (json === undefined) {\n"
             "        if (last === null || last.eventId !== eventId) return;\n"
             "        json = last.json;\n"
             "      } else {\n"
             "        last = { eventId: eventId, json: json };\n"
             "      }\n"
             "      var set = listeners.get(eventId);\n"
             "      if (set === undefined || set.size === 0) return;\n"
             "      var payload = JSON.parse(json);\n"
             "      Array.from(set.values()).forEach(function (fn) {\n"
             "        try { fn(payload); } catch (e) { console.error(e); }\n"
             "      });\n"
             "    }\n"
             "  });\n"
             "  var data = JSON.parse(";
        s += quoteForScript (initialisationJson);
        // Because __JUCE__ is non-writable and non-configurable, the guard at the top makes a
        // second injection into the same document do nothing.
        s += ");\n"
             "  Object.defineProperty(window, '__JUCE__', {\n"
             "    value: { backend: backend, initialisationData: data },\n"
             "    writable: false, configurable: false, enumerable: false\n"
             "  });\n"
             "})();\n";
        return s;
    }

    std::string deliveryScript (std::string_view eventId, std::string_view payloadJson)
    {
        std::string s;
        // About a sixteenth extra is reserved for escapes, plus room for the fixed text.
        s.reserve (payloadJson.size() + payloadJson.size() / 16 + 80);
        // The "window.__JUCE__ &&" guard makes this a no-op in a page where the bootstrap never
        // ran.
        s += "window.__JUCE__ && window.__JUCE__.backend.__deliver(";
        s += quoteForScript (eventId);
        s += ", ";
        s += quoteForScript (payloadJson);
        s += ");";
        return s;
    }

    std::string repeatScript (std::string_view eventId)
    {
        std::string s;
        // Leaving out the second argument makes json undefined in __deliver, which takes the
        // replay path.
        s += "window.__JUCE__ && window.__JUCE__.backend.__deliver(";
        s += quoteForScript (eventId);
        s += ");";
        return s;
    }

}   // namespace webhost
