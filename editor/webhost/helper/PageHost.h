#pragma once

// The helper's window: a GtkPlug holding a WebKit web view whose pages come from the
// plug-in over the socket, and whose events go both ways as frames.

#include "../FrameCodec.h"
#include "../PageHostMessages.h"

#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <string>

namespace webhost
{

    class PageHost
    {
    public:
        // The decoder may already hold frames that arrived with the init message.
        PageHost (int socketFd, InitMessage init, FrameDecoder& decoder);
        ~PageHost();

        // Makes the plug and the web view and tells the plug-in the plug's window id.
        bool create();

        // Runs until the socket closes, the plug-in asks to quit, the plug goes away or the
        // web process keeps dying; returns the helper's exit status.
        int run();

        PageHost (const PageHost&) = delete;
        PageHost& operator= (const PageHost&) = delete;

    private:
        int fd;
        InitMessage init;
        FrameDecoder& decoder;

        GtkWidget* plug = nullptr;
        WebKitWebView* view = nullptr;
        WebKitWebContext* context = nullptr;
        guint socketWatch = 0;
        bool running = false;
        int exitStatus = HelperExit::peerClosed;
        bool embedded = false;
        bool shown = true;   // as the plug-in wants it; applied once embedded

        bool pageLoaded = false;
        std::deque<std::string> pendingScripts;
        std::size_t pendingScriptBytes = 0;

        // The last event handed to the page in full, while the page still holds it.
        bool lastDeliveryKnown = false;
        std::string lastEventId;
        std::string lastPayloadJson;

        // When the web process died lately: a page that keeps killing it is given up on.
        std::deque<std::chrono::steady_clock::time_point> webProcessDeaths;

        std::uint32_t nextRequestId = 0;
        std::map<std::uint32_t, WebKitURISchemeRequest*> pendingRequests;

        bool send (FrameType type, const std::string& body);
        void quit();

        bool handleFrame (const Frame& frame);   // false: stop
        void drainDecoder();
        void navigate (const std::string& url);
        void applyVisibility();
        void emitToPage (const EmitMessage& message);
        void deliverNow (const EmitMessage& message);
        void flushScripts();
        void answer (const ResourceReply& reply);
        void cancelPendingRequests();
        void recoverFromWebProcessDeath();

        static gboolean onSocketReady (gint fd, GIOCondition condition, gpointer self);
        static void onSchemeRequest (WebKitURISchemeRequest* request, gpointer self);
        static void onScriptMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
        static gboolean onDecidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self);
        static void onLoadChanged (WebKitWebView*, WebKitLoadEvent event, gpointer self);
        static void onWebProcessTerminated (WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
        static void onEmbedded (GtkPlug*, gpointer self);
        static void onPlugDestroyed (GtkWidget*, gpointer self);
    };

}   // namespace webhost
