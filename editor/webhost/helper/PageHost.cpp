/*
 * Runs the page for the plug-in: create() builds a WebKit context and view inside an unembedded
 * GtkPlug, then sends the plug's window id, and run() handles frames until the socket closes, a
 * quit frame arrives or the plug is destroyed. Frames from the plug-in drive navigation, event
 * delivery, resource replies and visibility. WebKit callbacks send resource requests, page events
 * and load notices back over the same socket. Events for the page queue until a load finishes, and
 * are then evaluated in arrival order. create() must succeed before run() is called, and quit()
 * ends whichever stage is running.
 */
#include "PageHost.h"
#include "PageHostText.h"
#include "../PrivateFolder.h"
#include "../SocketIo.h"

#include <glib-unix.h>
#include <gtk/gtkx.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace webhost
{

    namespace
    {
        // Events that wait for a page to finish loading; beyond this a stuck page loses them.
        constexpr std::size_t kMaxPendingScriptBytes = 16u * 1024u * 1024u;

        // A web process that dies this often within the window is not started again: the page
        // itself (or the machine) kills it, and reloading would only loop.
        constexpr std::size_t kMaxWebProcessDeaths = 3;
        // Deaths older than this are forgotten: deaths at 0 s, 30 s and 50 s make three inside the
        // window and end the page host, while deaths at 0 s and 70 s count as one each, because
        // the first is dropped at 70 s.
        constexpr std::chrono::seconds kWebProcessDeathWindow { 60 };

        // Only the exact strings "always" and "ondemand" are recognised; anything else, including
        // an unset variable, gives NEVER.
        WebKitHardwareAccelerationPolicy accelerationPolicy()
        {
            // Software rendering is the cheap choice under Xvfb and on most desks; the
            // variable lets a user with a working GPU stack choose otherwise.
            const char* v = std::getenv ("TAVLO_WEBVIEW_ACCELERATION");

            if (v != nullptr && std::strcmp (v, "always") == 0)
                return WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;

            if (v != nullptr && std::strcmp (v, "ondemand") == 0)
                return WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND;

            return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
        }

        // Only the exact value "1" turns a flag on, so "true" or "yes" leave it off.
        bool envFlag (const char* name)
        {
            const char* v = std::getenv (name);
            return v != nullptr && std::strcmp (v, "1") == 0;
        }

        // GdkRGBA takes red, green, blue, alpha as fractions: 0x80FF0000 gives red 1.0, green 0,
        // blue 0, alpha 128/255, about 0.502.
        GdkRGBA rgbaOf (std::uint32_t argb)
        {
            return { ((argb >> 16) & 0xff) / 255.0, ((argb >> 8) & 0xff) / 255.0,
                     (argb & 0xff) / 255.0, ((argb >> 24) & 0xff) / 255.0 };
        }

        void paintPlugBackground (GtkWidget* plug, std::uint32_t argb)
        {
            char css[96];
            // The alpha byte is dropped and the low 24 bits become six hex digits, so 0x80FF0000
            // becomes "#ff0000"; the fixed text plus six digits fits the 96-byte buffer.
            std::snprintf (css, sizeof (css), "window { background-color: #%06x; }", (unsigned) (argb & 0xffffff));

            auto* provider = gtk_css_provider_new();
            gtk_css_provider_load_from_data (provider, css, -1, nullptr);
            gtk_style_context_add_provider (gtk_widget_get_style_context (plug), GTK_STYLE_PROVIDER (provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
            // The style context keeps its own reference to the provider, so the local one is
            // released here.
            g_object_unref (provider);
        }

        // whyNot says why a folder that was asked for cannot be used.
        WebKitWebsiteDataManager* makeDataManager (const std::string& folder, std::string& whyNot)
        {
            // An empty folder asks for no profile and leaves whyNot empty; that case and a refused
            // folder both fall through to an ephemeral manager, so nothing is written to disk.
            if (! folder.empty() && ensurePrivateFolder (folder, &whyNot))
            {
                // Data and cache go to separate subfolders of the private folder.
                const auto data = folder + "/data";
                const auto cache = folder + "/cache";
                return webkit_website_data_manager_new ("base-data-directory", data.c_str(),
                                                        "base-cache-directory", cache.c_str(), nullptr);
            }

            return webkit_website_data_manager_new_ephemeral();
        }
    }

    PageHost::PageHost (int socketFd, InitMessage initMessage, FrameDecoder& frameDecoder)
        : fd (socketFd), init (std::move (initMessage)), decoder (frameDecoder)
    {
    }

    // The socket watch is removed first so that no socket callback reaches a host being torn down,
    // and pending scheme requests are finished with an error before the view that issued them is
    // destroyed.
    PageHost::~PageHost()
    {
        if (socketWatch != 0)
            g_source_remove (socketWatch);

        cancelPendingRequests();

        if (plug != nullptr)
        {
            // Handlers are disconnected before gtk_widget_destroy so that onPlugDestroyed and the
            // view's callbacks do not run on this half-destroyed object.
            g_signal_handlers_disconnect_by_data (plug, this);

            if (view != nullptr)
                g_signal_handlers_disconnect_by_data (view, this);

            gtk_widget_destroy (plug);
        }

        // The context goes last because the view inside the plug was built on it.
        if (context != nullptr)
            g_object_unref (context);
    }

    bool PageHost::create()
    {
        std::string whyNot;
        auto* dataManager = makeDataManager (init.profileFolder, whyNot);

        // Told to the plug-in, which keeps the page host's diagnostics; the host's stderr is
        // not ours to write to. The page goes on with nothing kept.
        if (! whyNot.empty())
            send (FrameType::failure, encodeText ("profile folder refused (" + whyNot + "); nothing will be kept"));

        // The context keeps its own reference to the data manager, so the local reference is
        // dropped at once.
        context = webkit_web_context_new_with_website_data_manager (dataManager);
        g_object_unref (dataManager);

        webkit_web_context_set_cache_model (context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        // Every request under kPageScheme reaches onSchemeRequest with this host as its data.
        // Marking the scheme secure gives the page's origin the features browsers keep for secure
        // contexts.
        webkit_web_context_register_uri_scheme (context, kPageScheme, &PageHost::onSchemeRequest, this, nullptr);
        webkit_security_manager_register_uri_scheme_as_secure (webkit_web_context_get_security_manager (context), kPageScheme);

        auto* content = webkit_user_content_manager_new();

        // Without native integration no message handler and no bootstrap script exist, so the page
        // never sees window.__JUCE__ and never sends a pageEvent.
        if (init.nativeIntegration)
        {
            // The detailed signal name limits the callback to messages for this one handler.
            const auto signal = std::string ("script-message-received::") + kScriptHandlerName;
            g_signal_connect (content, signal.c_str(), G_CALLBACK (&PageHost::onScriptMessage), this);
            webkit_user_content_manager_register_script_message_handler (content, kScriptHandlerName);

            const auto source = bootstrapScript (init.initialisationJson);
            // The script is injected into the top frame only, at document start, so the
            // initialisation data is in place before any of the page's own scripts run.
            auto* script = webkit_user_script_new (source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script (content, script);
            webkit_user_script_unref (script);
        }

        auto* settings = webkit_settings_new();
        webkit_settings_set_hardware_acceleration_policy (settings, accelerationPolicy());
        webkit_settings_set_enable_developer_extras (settings, envFlag ("TAVLO_WEBVIEW_INSPECTOR"));
        webkit_settings_set_enable_write_console_messages_to_stdout (settings, envFlag ("TAVLO_WEBVIEW_CONSOLE"));
        webkit_settings_set_javascript_can_open_windows_automatically (settings, FALSE);

        // The view takes its own references to the content manager and settings, which is why both
        // are released right after.
        view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW,
                                              "web-context", context,
                                              "user-content-manager", content,
                                              "settings", settings,
                                              nullptr));
        g_object_unref (content);
        g_object_unref (settings);

        // A false return makes main exit with setupFailed.
        if (view == nullptr)
            return false;

        const auto background = rgbaOf (init.backgroundArgb);
        webkit_web_view_set_background_color (view, &background);

        g_signal_connect (view, "decide-policy", G_CALLBACK (&PageHost::onDecidePolicy), this);
        g_signal_connect (view, "load-changed", G_CALLBACK (&PageHost::onLoadChanged), this);
        g_signal_connect (view, "web-process-terminated", G_CALLBACK (&PageHost::onWebProcessTerminated), this);

        // A zero socket id makes a plug that no one embeds yet; the embedder uses the id sent at
        // the end of create().
        plug = gtk_plug_new (0);
        paintPlugBackground (plug, init.backgroundArgb);
        gtk_container_add (GTK_CONTAINER (plug), GTK_WIDGET (view));
        g_signal_connect (plug, "embedded", G_CALLBACK (&PageHost::onEmbedded), this);
        g_signal_connect (plug, "destroy", G_CALLBACK (&PageHost::onPlugDestroyed), this);

        // Shown only once embedded: shown before, it would appear as a window of its own.
        gtk_widget_realize (plug);

        // The plug-in checks the window (that it exists and names us in _NET_WM_PID) the
        // moment the id arrives: the server must have made it, with its properties, first.
        gdk_display_sync (gtk_widget_get_display (plug));
        // If the id cannot be sent, the plug-in is gone or the body is too large, and create()
        // fails.
        return send (FrameType::windowId, encodeWindowId ((std::uint64_t) gtk_plug_get_id (GTK_PLUG (plug))));
    }

    // Frames already buffered in the decoder while the init message was read are handled first,
    // because the socket watch fires only on new input. A quit among them returns before gtk_main
    // is entered.
    int PageHost::run()
    {
        running = true;
        drainDecoder();

        if (! running)
            return exitStatus;

        // HUP and ERR are watched as well, so a closed socket wakes the loop and ends it.
        socketWatch = g_unix_fd_add (fd, (GIOCondition) (G_IO_IN | G_IO_HUP | G_IO_ERR), &PageHost::onSocketReady, this);
        gtk_main();
        socketWatch = 0;   // removed by returning G_SOURCE_REMOVE, or left to the destructor
        return exitStatus;
    }

    // Repeated calls do nothing. The level check covers calls made from run()'s first drain, when
    // no main loop is running yet.
    void PageHost::quit()
    {
        if (running)
        {
            running = false;

            if (gtk_main_level() > 0)
                gtk_main_quit();
        }
    }

    bool PageHost::send (FrameType type, const std::string& body)
    {
        // An oversized body is not sent, but the connection stays open; the caller only sees
        // false.
        if (body.size() >= kMaxFrameBytes)
            return false;   // the plug-in would refuse it and drop the connection

        // A failed write means the plug-in's end is gone, so the host shuts down.
        if (! sendAll (fd, encodeFrame (type, body)))
        {
            quit();
            return false;
        }

        return true;
    }

    //==============================================================================
    void PageHost::drainDecoder()
    {
        // The loop re-checks running on every pass, so frames that follow a quit are left
        // unhandled.
        while (running)
        {
            auto frame = decoder.next();

            if (! frame)
                break;

            if (! handleFrame (*frame))
                quit();
        }

        // A failed decoder cannot resynchronise the stream, so the host ends instead of guessing
        // where the next frame starts.
        if (decoder.hasFailed())
        {
            std::fprintf (stderr, "TavloPageHost: malformed frame from the plug-in\n");
            quit();
        }
    }

    gboolean PageHost::onSocketReady (gint, GIOCondition, gpointer self)
    {
        auto& host = *static_cast<PageHost*> (self);
        // Frames that arrived together with the close are still handled before the close ends the
        // host.
        const auto result = readAvailable (host.fd, host.decoder);
        host.drainDecoder();

        if (result == ReadResult::closed || result == ReadResult::error)
            host.quit();

        if (! host.running)
        {
            // Cleared because returning G_SOURCE_REMOVE removes the source; the destructor must
            // not remove it a second time.
            host.socketWatch = 0;
            return G_SOURCE_REMOVE;
        }

        return G_SOURCE_CONTINUE;
    }

    bool PageHost::handleFrame (const Frame& frame)
    {
        switch (frame.type)
        {
            case FrameType::navigate:
                if (auto url = decodeText (frame.body))
                    navigate (*url);
                return true;

            // Queued events belonged to the old page and are discarded before the blank page
            // loads.
            case FrameType::unload:
                pendingScripts.clear();
                pendingScriptBytes = 0;
                navigate ("about:blank");
                return true;

            case FrameType::emitEvent:
                if (auto message = decodeEmit (frame.body))
                    emitToPage (*message);
                return true;

            case FrameType::resourceReply:
                if (auto reply = decodeResourceReply (frame.body))
                    answer (*reply);
                return true;

            case FrameType::visibility:
                if (auto flag = decodeFlag (frame.body))
                {
                    shown = *flag;
                    applyVisibility();
                }
                return true;

            // A false return makes drainDecoder call quit().
            case FrameType::quit:
                return false;

            default:
                return true;   // nothing else is meant for us; ignore it
        }
    }

    // Disallowed URLs are ignored without notice. Clearing pageLoaded makes later events queue
    // until the next load finishes.
    void PageHost::navigate (const std::string& url)
    {
        if (view == nullptr || ! isAllowedNavigation (url))
            return;

        pageLoaded = false;
        lastDeliveryKnown = false;
        webkit_web_view_load_uri (view, url.c_str());
    }

    void PageHost::emitToPage (const EmitMessage& message)
    {
        if (view == nullptr)
            return;

        // Events go straight to the page only when it has loaded and nothing is waiting; once
        // anything waits, new events queue behind it so order is kept.
        if (pageLoaded && pendingScripts.empty())
        {
            deliverNow (message);
            return;
        }

        auto script = deliveryScript (message.eventId, message.payloadJson);

        // The newest event is the one dropped: with 15.9 MiB queued, a 200 KiB script is refused,
        // while a later 50 KiB one may still fit.
        if (pendingScriptBytes + script.size() > kMaxPendingScriptBytes)
            return;

        pendingScriptBytes += script.size();
        pendingScripts.push_back (std::move (script));
    }

    void PageHost::deliverNow (const EmitMessage& message)
    {
        // An event equal, byte for byte, to the last one goes as a short script that hands
        // the page's copy over again: a page at rest gets the same tick 30 times a second,
        // and a script beyond a few kilobytes costs WebKit a shared-memory transfer, with
        // its unmapping in both processes, and a parse each time.
        const bool repeat = lastDeliveryKnown && message.eventId == lastEventId && message.payloadJson == lastPayloadJson;
        // deliveryScript carries the full payload, while repeatScript names only the event, so
        // that the page hands over the copy it already holds.
        const auto script = repeat ? repeatScript (message.eventId) : deliveryScript (message.eventId, message.payloadJson);

        webkit_web_view_evaluate_javascript (view, script.data(), (gssize) script.size(),
                                             nullptr, nullptr, nullptr, nullptr, nullptr);

        // A repeat already matches the stored event, so nothing needs updating.
        if (! repeat)
        {
            lastEventId = message.eventId;
            lastPayloadJson = message.payloadJson;
            lastDeliveryKnown = true;
        }
    }

    void PageHost::flushScripts()
    {
        // The page's last event will be the last queued script, whose payload is not recorded, so
        // the next delivery is always sent in full.
        lastDeliveryKnown = false;   // the page's last event is now one of these

        while (view != nullptr && pageLoaded && ! pendingScripts.empty())
        {
            const auto& script = pendingScripts.front();
            webkit_web_view_evaluate_javascript (view, script.data(), (gssize) script.size(),
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
            // Bytes are counted down as each script goes, so the bound in emitToPage stays
            // accurate.
            pendingScriptBytes -= script.size();
            pendingScripts.pop_front();
        }
    }

    //==============================================================================
    void PageHost::onSchemeRequest (WebKitURISchemeRequest* request, gpointer self)
    {
        auto& host = *static_cast<PageHost*> (self);
        // Ids start at 1 and only grow. The extra reference keeps the request alive until answer()
        // or cancelPendingRequests() finishes it.
        const auto id = ++host.nextRequestId;
        host.pendingRequests[id] = WEBKIT_URI_SCHEME_REQUEST (g_object_ref (request));

        const ResourceRequest message { id, requestPathOf (webkit_uri_scheme_request_get_uri (request)) };
        // If this send fails the host quits, and the request stays pending until the destructor
        // cancels it.
        host.send (FrameType::resourceRequest, encodeResourceRequest (message));
    }

    void PageHost::answer (const ResourceReply& reply)
    {
        // Unknown ids, whether already answered or never issued, are ignored, so a duplicate reply
        // does no harm.
        const auto it = pendingRequests.find (reply.id);

        if (it == pendingRequests.end())
            return;

        auto* request = it->second;
        pendingRequests.erase (it);

        if (reply.found)
        {
            // g_bytes_new copies the reply's data, so the response does not depend on the reply
            // outliving this call.
            auto* bytes = g_bytes_new (reply.data.data(), reply.data.size());
            auto* stream = g_memory_input_stream_new_from_bytes (bytes);
            auto* response = webkit_uri_scheme_response_new (stream, (gint64) reply.data.size());
            webkit_uri_scheme_response_set_content_type (response, reply.mimeType.c_str());
            webkit_uri_scheme_response_set_status (response, 200, "OK");
            webkit_uri_scheme_request_finish_with_response (request, response);
            g_object_unref (response);
            g_object_unref (stream);
            g_bytes_unref (bytes);
        }
        else
        {
            // A reply marked not found fails the page's request with a not-found error rather than
            // an empty body.
            auto* error = g_error_new_literal (G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
            webkit_uri_scheme_request_finish_error (request, error);
            g_error_free (error);
        }

        // Releases the reference taken in onSchemeRequest.
        g_object_unref (request);
    }

    void PageHost::cancelPendingRequests()
    {
        // Each waiting request is finished with a cancelled error, so none is left open when the
        // view goes away.
        for (auto& [id, request] : pendingRequests)
        {
            auto* error = g_error_new_literal (G_IO_ERROR, G_IO_ERROR_CANCELLED, "Closed");
            webkit_uri_scheme_request_finish_error (request, error);
            g_error_free (error);
            g_object_unref (request);
        }

        pendingRequests.clear();
    }

    void PageHost::onScriptMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self)
    {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        auto* value = webkit_javascript_result_get_js_value (result);
        G_GNUC_END_IGNORE_DEPRECATIONS

        if (value == nullptr || ! jsc_value_is_string (value))
            return;

        // The page posts its events as JSON text and non-string messages are ignored. The string
        // returned by jsc_value_to_string is a fresh allocation, released with g_free.
        char* json = jsc_value_to_string (value);
        static_cast<PageHost*> (self)->send (FrameType::pageEvent, encodeText (json));
        g_free (json);
    }

    gboolean PageHost::onDecidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
    {
        // The page can never open a new window.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        {
            webkit_policy_decision_ignore (decision);
            return TRUE;
        }

        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        {
            auto* action = webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
            const char* uri = webkit_uri_request_get_uri (webkit_navigation_action_get_request (action));

            // Links, redirects and scripted navigations pass the same isAllowedNavigation check as
            // navigate frames, so the page cannot leave the allowed URLs.
            if (uri == nullptr || ! isAllowedNavigation (uri))
            {
                webkit_policy_decision_ignore (decision);
                return TRUE;
            }
        }

        // FALSE leaves every other decision to WebKit's default handling.
        return FALSE;
    }

    void PageHost::onLoadChanged (WebKitWebView* webView, WebKitLoadEvent event, gpointer self)
    {
        auto& host = *static_cast<PageHost*> (self);

        if (event == WEBKIT_LOAD_STARTED)
        {
            host.pageLoaded = false;
            host.lastDeliveryKnown = false;   // a new document holds no event yet
        }
        else if (event == WEBKIT_LOAD_FINISHED)
        {
            host.pageLoaded = true;
            // Queued events are evaluated in the order they came before the plug-in hears that the
            // page has loaded.
            host.flushScripts();

            const char* uri = webkit_web_view_get_uri (webView);
            // Sends the URL actually loaded, or an empty text when the view has none.
            host.send (FrameType::pageLoaded, encodeText (uri != nullptr ? uri : ""));
        }
    }

    void PageHost::onWebProcessTerminated (WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self)
    {
        static_cast<PageHost*> (self)->recoverFromWebProcessDeath();
    }

    void PageHost::recoverFromWebProcessDeath()
    {
        // Whatever the dead document held is gone; events from now on wait for the new one.
        pageLoaded = false;
        lastDeliveryKnown = false;

        const auto now = std::chrono::steady_clock::now();

        // Deaths older than the window are dropped from the front, oldest first, before the new
        // one is counted.
        while (! webProcessDeaths.empty() && now - webProcessDeaths.front() > kWebProcessDeathWindow)
            webProcessDeaths.pop_front();

        webProcessDeaths.push_back (now);

        // The third death inside the window ends the host: for example, deaths at 0 s, 20 s and 40
        // s reach three.
        if (webProcessDeaths.size() >= kMaxWebProcessDeaths)
        {
            // Ending closes the socket: the plug-in drops the window and the view stays empty,
            // as for a page host that could not start.
            exitStatus = HelperExit::webProcessFailed;
            quit();
            return;
        }

        // Loading again starts a new web process. The page says "ready" once more, and the
        // plug-in answers with the current state, as at the first load.
        if (view != nullptr)
            webkit_web_view_reload (view);
    }

    // Visibility frames that arrive before the embed only record shown; it is applied here once
    // the plug sits in the plug-in's window.
    void PageHost::onEmbedded (GtkPlug*, gpointer self)
    {
        auto& host = *static_cast<PageHost*> (self);
        host.embedded = true;
        host.applyVisibility();
    }

    void PageHost::applyVisibility()
    {
        // Mapping the plug sets its XEmbed "mapped" flag, which the embedder follows.
        if (plug == nullptr || ! embedded)
            return;

        // show_all also shows the view inside the plug.
        if (shown)
            gtk_widget_show_all (plug);
        else
            gtk_widget_hide (plug);
    }

    // Destroying the plug also destroys the view inside it, so both pointers are cleared before
    // quitting, and the destructor skips them.
    void PageHost::onPlugDestroyed (GtkWidget*, gpointer self)
    {
        auto& host = *static_cast<PageHost*> (self);
        host.plug = nullptr;
        host.view = nullptr;
        host.quit();
    }

}   // namespace webhost
