#pragma once

// Shows a web page in the plug-in's window on Linux. The page runs in a separate helper
// program (TavloPageHost: GTK 3 + WebKitGTK in a GtkPlug) that this component starts and
// embeds through XEmbed; the two talk over a socket. This side links no GTK or WebKit.
//
// It offers what the editor needs of a browser component: a resource provider that
// serves every page file from memory, initialisation data that the page finds in
// window.__JUCE__.initialisationData before its scripts run, named events both ways
// (window.__JUCE__.backend.emitEvent / addEventListener in the page), and a keep-loaded
// flag. When the helper or the web engine is missing, or the helper dies or names a window
// that is not its own, the view stays empty and shows whatever its parent paints. Nothing
// the helper sends can grow the host's memory without bound or hold its message thread
// for more than a short slice (see FrameChannel and DropCounts).

#include "HelperProcess.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace webhost
{
    class FrameChannel;
    struct Frame;
}

class WebPageView : public juce::Component
{
public:
    // One file served to the page.
    struct Resource
    {
        std::vector<std::byte> data;
        juce::String mimeType;
    };

    // Called on the message thread with the request path (beginning with "/", with any
    // query); nothing means the request fails.
    using ResourceProvider = std::function<std::optional<Resource> (const juce::String&)>;

    // Called on the message thread with the event's object, as parsed from the page's JSON.
    using EventListener = std::function<void (juce::var)>;

    class Options
    {
    public:
        // Gives the page window.__JUCE__ (on by default).
        Options withNativeIntegrationEnabled (bool enabled = true) const;

        // Adds a value under that name; the page sees each name as an array of its values.
        Options withInitialisationData (const juce::String& name, const juce::var& value) const;

        Options withResourceProvider (ResourceProvider provider) const;
        Options withEventListener (const juce::Identifier& eventId, EventListener listener) const;

        // Without it, hiding the view unloads the page and showing it loads it again.
        Options withKeepPageLoadedWhenBrowserIsHidden() const;

        // The web engine's profile (cache, local storage). Without one, nothing is kept.
        Options withUserDataFolder (const juce::File& folder) const;

        // Painted by the page host before the page draws.
        Options withBackgroundColour (juce::Colour colour) const;

        // The helper program to run, instead of the one found beside this module.
        Options withPageHostExecutable (const juce::File& executable) const;

        bool isNativeIntegrationEnabled() const noexcept { return nativeIntegration; }
        const juce::NamedValueSet& getInitialisationData() const noexcept { return initialisationData; }
        const ResourceProvider& getResourceProvider() const noexcept { return resourceProvider; }
        const std::vector<std::pair<juce::Identifier, EventListener>>& getEventListeners() const noexcept { return eventListeners; }
        bool keepsPageLoadedWhenBrowserIsHidden() const noexcept { return keepPageLoaded; }
        const juce::File& getUserDataFolder() const noexcept { return userDataFolder; }
        juce::Colour getBackgroundColour() const noexcept { return backgroundColour; }
        const juce::File& getPageHostExecutable() const noexcept { return pageHostExecutable; }

    private:
        bool nativeIntegration = true;
        juce::NamedValueSet initialisationData;   // name -> array of values
        ResourceProvider resourceProvider;
        std::vector<std::pair<juce::Identifier, EventListener>> eventListeners;
        bool keepPageLoaded = false;
        juce::File userDataFolder;
        juce::Colour backgroundColour { juce::Colours::black };
        juce::File pageHostExecutable;
    };

    // Construct on the message thread. The page host starts when the view is first shown
    // on screen in a native window, and once only.
    explicit WebPageView (const Options& options);

    // Hands the page host to a reaper that ends it off the message thread: returns at once.
    ~WebPageView() override;

    // Loads a page; only URLs under getResourceProviderRoot() are shown.
    void goToURL (const juce::String& url);

    // The URL whose requests go to the resource provider; the root itself asks for "/".
    static juce::String getResourceProviderRoot();

    // Sends the object, as JSON, to the page's listeners of that event, when this view is
    // visible. Events sent before the page has loaded wait for it.
    void emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object);

    // Sees every event offered to the page, whether or not a page host runs: lets tests
    // and diagnostics watch the traffic without a display.
    using EventTap = std::function<void (const juce::Identifier&, const juce::var&)>;
    void setEventTap (EventTap tap) { eventTap = std::move (tap); }

    const Options& getOptions() const noexcept { return options; }

    // True while the helper runs and its connection is open.
    bool isPageHostRunning() const noexcept;

    // The helper's process id (its process group holds WebKit's processes too); -1 when
    // none runs.
    int getPageHostProcessId() const noexcept;

    // What was dropped rather than let a runaway page host grow the host's memory or hold
    // its message thread. The policy is "drop the newest": what comes when its bound is
    // reached is dropped and counted, and nothing already queued is thrown away. Frames
    // from the page host are never dropped: while the view has not taken them, the page
    // host is held back by the socket (see FrameChannel).
    struct DropCounts
    {
        std::size_t eventsToPage = 0;          // not sent while the page host read nothing
        std::size_t resourceReplies = 0;       // requests left unanswered, replies piling up unread
        std::size_t oversizedPageEvents = 0;   // page events larger than any of the page's
        std::size_t refusedWindows = 0;        // windows that failed the check or the embed
    };

    DropCounts getDropCounts() const noexcept;

    // True once the helper's window is embedded in this view.
    bool isShowingPageHostWindow() const noexcept { return embedded != nullptr; }

    // The safe per-user place for the web profile: a folder of that name in
    // $XDG_RUNTIME_DIR, or "<temp>/<name>-<uid>". The page host creates it (mode 0700) and
    // refuses it when it is a symlink or not ours.
    static juce::File defaultUserDataFolder (const juce::String& name);

    // TavloPageHost beside the library holding this code, or beside the executable;
    // a nonexistent file when there is none.
    static juce::File findPageHostExecutable();

    static constexpr const char* pageHostFileName = "TavloPageHost";

    void resized() override;
    void visibilityChanged() override;

private:
    const Options options;
    EventTap eventTap;
    std::optional<webhost::HelperProcess> helper;
    std::unique_ptr<webhost::FrameChannel> channel;
    std::unique_ptr<juce::XEmbedComponent> embedded;
    unsigned long embeddedWindowId = 0;
    juce::String currentURL;
    bool unloadedWhileHidden = false;
    bool pageHostStarted = false;
    DropCounts drops;

    // Calls posted from the channel's thread check this before touching the view.
    std::shared_ptr<WebPageView*> aliveToken;

    class ShownWatcher;
    std::unique_ptr<ShownWatcher> shownWatcher;

    void startPageHostWhenShown();
    void startPageHost();
    void shutDownPageHost();
    void pageHostEnded();
    // Posts handleWaitingFrames() to the message thread, for a view still alive then.
    static void postWaitingFrames (std::weak_ptr<WebPageView*> weak);
    void handleWaitingFrames();
    void handleFrame (const webhost::Frame& frame);
    void embedWindow (unsigned long windowId);
    void releaseEmbeddedWindow();
    void answerResourceRequest (const webhost::Frame& frame);
    void dispatchPageEvent (const webhost::Frame& frame);
    juce::String initialisationJson() const;
    juce::Rectangle<int> embeddedBounds() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebPageView)
};
